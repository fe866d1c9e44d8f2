// The hub's database: the schema (made and migrated by the hub), storing a station's request
// whole or not at all, and the searches of the read API. SQLite (one file, WAL) or PostgreSQL
// (several hubs on one server: the hubs keep nothing of their own). Every value goes in as a
// bound parameter. A database that fails is opened again and the work tried once more; what
// still fails is a DatabaseUnavailable, which the HTTP side answers with 503.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hub/line_check.h"

class QSqlDatabase;

namespace romwell::hub {

// Where the database is: a SQLite file, or postgresql://USER@HOST:PORT/DB.
struct DatabaseAddress {
  enum class Kind { Sqlite, Postgres };
  Kind kind = Kind::Sqlite;
  QString file;        // SQLite
  QString user;        // PostgreSQL
  QString host;
  int port = 5432;
  QString database;
  // Read from --db-password-file; empty: libpq's own ways (PGPASSWORD, ~/.pgpass).
  QString password;
};

// Reads --db's value. A PostgreSQL address that holds a password is refused (a password on a
// command line is seen by every user of the machine).
std::optional<DatabaseAddress> parse_database_address(const QString& text, std::string& error);

// The database cannot do the work now (down, full, read-only); `what` says why.
class DatabaseUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The database's schema cannot be used by this hub (newer than it knows), or the address is
// wrong: the hub does not start.
class DatabaseRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The schema version this hub makes and reads.
int hub_schema_version();

struct StoreResult {
  int stored = 0;
  int duplicates = 0;
  // The lines stored, in order, for the feed: {"station":..,"stream":..,"seq":N,"line":{..}}
  std::vector<QByteArray> storedLines;
};

// A search of the units' runs; a field left empty does not narrow it.
struct UnitQuery {
  QString unitId;
  QString run;
  QString sha256;
  QString station;
  QString from;        // a time of the record's form (normalise_time), inclusive
  QString to;          // inclusive
  int limit = 100;
};

// An ISO 8601 time as the record writes it (UTC, milliseconds); a time without a zone is
// UTC, a date alone its midnight. Empty when `text` is no time.
QString normalise_time(const QString& text);

class HubDatabase {
 public:
  // Opens the database and brings its schema up to date; throws DatabaseUnavailable when it
  // cannot be reached and DatabaseRefused when its schema is newer than this hub's.
  HubDatabase(DatabaseAddress address, QString connectionName);
  ~HubDatabase();
  HubDatabase(const HubDatabase&) = delete;
  HubDatabase& operator=(const HubDatabase&) = delete;

  int schemaVersion();
  // Stores the items of one request for `station` in one transaction.
  StoreResult store(const QString& station, const std::vector<Item>& items);

  QJsonArray units(const UnitQuery& query);
  // The run's lines in their order, as a JSON array's text; nothing when no line names it.
  std::optional<QByteArray> runRecord(const QString& run);
  QJsonArray stations();
  QJsonObject stats(const QString& from, const QString& to);

  bool isPostgres() const { return address_.kind == DatabaseAddress::Kind::Postgres; }
  // The connection, for the benchmark's filling and the tests (the schema's tables).
  QSqlDatabase connection();

 private:
  void open();
  void close();
  void migrate();
  // Runs `work` on an open connection; on a failure the connection is opened again and
  // `work` runs once more; a second failure is a DatabaseUnavailable.
  template <class Work>
  auto withRetry(Work work);

  DatabaseAddress address_;
  QString name_;
  bool open_ = false;
};

}  // namespace romwell::hub
