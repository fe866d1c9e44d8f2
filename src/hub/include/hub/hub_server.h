// The hub's HTTP side on Qt HTTP Server: the stations' ingest (POST /api/v1/lines), the read
// API, the live feed (server-sent events) and the health check. docs/HUB.md is its reference.
#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QByteArray>
#include <QPointer>
#include <QTimer>
#include <vector>

#include "hub/hub_database.h"
#include "hub/token_file.h"

class QTcpSocket;

namespace romwell::hub {

// What the hub answers 503 with: when to try again, in seconds.
inline constexpr int kRetryAfterSeconds = 5;

class HubServer : public QAbstractHttpServer {
  Q_OBJECT
 public:
  // `readers` null: reads need no token (the hub listens on loopback only).
  HubServer(HubDatabase& database, const TokenFile& writers, const TokenFile* readers,
            QObject* parent = nullptr);

  // The clients of the live feed now.
  int feedClients() const;

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  void ingest(const QHttpServerRequest& request, QHttpServerResponder& responder);
  void units(const QHttpServerRequest& request, QHttpServerResponder& responder);
  void runRecord(const QString& run, QHttpServerResponder& responder);
  void stations(const QHttpServerRequest& request, QHttpServerResponder& responder);
  void stats(const QHttpServerRequest& request, QHttpServerResponder& responder);
  void feed(const QHttpServerRequest& request, QHttpServerResponder& responder);
  void publish(const std::vector<QByteArray>& lines);
  void heartbeat();

  HubDatabase& database_;
  const TokenFile& writers_;
  const TokenFile* readers_;
  std::vector<QPointer<QTcpSocket>> feed_;
  QTimer heartbeat_;
};

// The units' search answered as CSV: a header line, then one row a run (RFC 4180).
QByteArray units_csv(const QJsonArray& units);

}  // namespace romwell::hub
