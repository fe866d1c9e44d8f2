// The sender: posts the spool's items to the hub, oldest first, on the thread it lives in (never
// a unit's). One request at a time, at most kMaxItems items and kMaxBody bytes; a line that
// arrives while it is idle is sent after a short gathering pause, so a burst of lines goes in one
// request. What the hub acknowledged leaves the spool; anything else stays, and is tried again
// after a pause that doubles from 1 s to 30 s (or the hub's Retry-After). A 400 or 413 of many
// items is tried again in halves until the one item at fault is found, which goes aside into
// the rejected file: one bad line never blocks the rest.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "spool/hub_config.h"
#include "spool/hub_notice.h"
#include "spool/spool.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace romwell::spool {

inline constexpr int kMaxItems = 1000;
inline constexpr std::int64_t kMaxBody = std::int64_t{1} << 20;
inline constexpr std::chrono::milliseconds kRequestTimeout{10'000};
inline constexpr std::chrono::milliseconds kFirstRetry{1'000};
inline constexpr std::chrono::milliseconds kLastRetry{30'000};
inline constexpr std::chrono::milliseconds kGather{200};
inline constexpr std::chrono::milliseconds kRescan{30'000};
// The longest Retry-After taken as the hub gives it.
inline constexpr std::chrono::seconds kMaxRetryAfter{300};

class HubSender : public QObject {
 public:
  // `notify` is called on this object's thread; `idle` each time nothing is left to send or,
  // while the program ends, when an attempt has failed (nothing more is tried then).
  HubSender(Spool& spool, HubConfig config, std::function<void(Notice)> notify,
            std::function<void()> idle);
  ~HubSender() override;

  // On the sender's thread: makes its network access and timers, and sends what is there.
  void start();
  // A line arrived while the sender was idle.
  void wake();
  // The program ends: what is waiting is sent now, and a failure ends the trying.
  void flushNow();
  // Drops the request in flight (its items stay in the spool).
  void stop();

 private:
  enum class Failure { None, Unreachable, TokenRefused, HubBusy };
  void sendNext();
  void answered(QNetworkReply* reply);
  void failed(Failure kind, const std::string& why, std::optional<std::chrono::seconds> after);
  void rejected(int status, const QByteArray& answer);
  void caughtUp();
  std::string kept() const;

  Spool& spool_;
  HubConfig config_;
  QUrl url_;
  QByteArray authorization_;
  std::function<void(Notice)> notify_;
  std::function<void()> idle_;
  QNetworkAccessManager* network_ = nullptr;
  QTimer* retry_ = nullptr;
  QTimer* gather_ = nullptr;
  QTimer* rescan_ = nullptr;
  QNetworkReply* inFlight_ = nullptr;
  std::optional<Spool::Batch> batch_;
  int limit_ = kMaxItems;  // fewer after a 400 or 413, to find the item at fault
  std::chrono::milliseconds backoff_ = kFirstRetry;
  Failure failing_ = Failure::None;  // the outage said, until caught up
  bool rejectSaid_ = false;
  bool ending_ = false;
};

}  // namespace romwell::spool
