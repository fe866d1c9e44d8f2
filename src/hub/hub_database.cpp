/*
 * Stores the lines that stations send and the tables of stations, ports, runs and uploads derived
 * from them, in SQLite or PostgreSQL. Construction opens the connection and brings the schema up
 * to date; the later reads and writes go through withRetry, which reopens a failed connection and
 * tries once more. Storing lets the key of stream and seq decide which lines are new, and only
 * those change runs, uploads and ports, in the same transaction. Times are text and are compared
 * as text, so their format has to sort in time order.
 */
#include "hub/hub_database.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>
#include <map>
#include <utility>

namespace romwell::hub {
namespace {

using namespace run::record_line;
using Kind = DatabaseAddress::Kind;

// The key two hubs starting at once on one PostgreSQL take before migrating ("romw").
constexpr qint64 kMigrationLock = 0x726f6d77;

// A failed statement: the database's own words, for the log and the 503's reason.
struct SqlFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The fallback keeps a fault from reaching the log with no words at all.
QString sql_error(const QSqlError& error) {
  QString text = error.text().trimmed();
  return text.isEmpty() ? QStringLiteral("database error") : text;
}

// The schema's steps, in order; step N brings the schema to version N. %ID% is the
// backend's self-counting key.
const std::vector<std::vector<const char*>>& migrations() {
  // A database at version N skips the first N steps, so an edit to an existing step does not reach
  // databases that have passed it. A schema change needs a new step at the end.
  static const std::vector<std::vector<const char*>> steps = {
      {
          "CREATE TABLE stations (name TEXT PRIMARY KEY, host TEXT, first_seen TEXT NOT NULL,"
          " last_seen TEXT NOT NULL)",
          "CREATE TABLE ports (station TEXT NOT NULL, port TEXT NOT NULL, state TEXT NOT NULL,"
          " verdict TEXT, outcome TEXT, unit_id TEXT, run TEXT, progress DOUBLE PRECISION,"
          " time TEXT NOT NULL, PRIMARY KEY (station, port))",
          "CREATE TABLE runs (run TEXT PRIMARY KEY, stream TEXT NOT NULL, station TEXT NOT NULL,"
          " port TEXT, unit_id TEXT, outcome TEXT, started TEXT NOT NULL, ended TEXT)",
          "CREATE INDEX runs_unit_id ON runs (unit_id, started)",
          "CREATE INDEX runs_started ON runs (started)",
          "CREATE INDEX runs_station ON runs (station, started)",
          "CREATE INDEX runs_ended ON runs (ended)",
          "CREATE TABLE uploads (stream TEXT NOT NULL, seq BIGINT NOT NULL, run TEXT NOT NULL,"
          " file TEXT NOT NULL, size BIGINT NOT NULL, sum TEXT NOT NULL, sha256 TEXT,"
          " ok BOOLEAN NOT NULL, time TEXT NOT NULL, PRIMARY KEY (stream, seq))",
          "CREATE INDEX uploads_run ON uploads (run)",
          "CREATE INDEX uploads_sha256 ON uploads (sha256)",
          "CREATE TABLE events (id %ID%, stream TEXT NOT NULL, seq BIGINT NOT NULL,"
          " station TEXT NOT NULL, run TEXT, event TEXT NOT NULL, t DOUBLE PRECISION NOT NULL,"
          " time TEXT NOT NULL, line TEXT NOT NULL, UNIQUE (stream, seq))",
          "CREATE INDEX events_run ON events (run)",
      },
  };
  return steps;
}

// Same fixed-width UTC form as normalise_time gives, so the two sort together as text.
QString now_text() {
  return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// A missing value becomes a null that still has the string type, which is bound as SQL NULL.
QVariant text_or_null(const std::optional<std::string>& value) {
  return value ? QVariant(QString::fromStdString(*value)) : QVariant(QMetaType(QMetaType::QString));
}

// Only a null string becomes NULL; an empty one that is not null is stored as empty text.
QVariant text_or_null(const QString& value) {
  return value.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(value);
}

// Counterpart of text_or_null: NULL becomes a null string, so a row read and written back
// unchanged keeps its NULLs.
QString string_of(const QVariant& value) { return value.isNull() ? QString() : value.toString(); }

// One run's row as the request leaves it.
struct RunRow {
  // The order matters: store() fills the row from its SELECT by position.
  QString stream, station, port, unitId, outcome, started, ended;
};

// One port's row as the request leaves it.
struct PortRow {
  // `time` is that of the newest line applied; while it is empty, any line is accepted. As in
  // RunRow, the order of the fields is used when a row is filled by position.
  QString state, verdict, outcome, unitId, run, time;
  std::optional<double> progress;
};

// What a stored line tells of its port; false when it tells nothing new (an older line).
void apply_to_port(PortRow& row, const run::StampedLine& line) {
  const QString time = QString::fromStdString(line.stamp.time);
  // Only strictly older lines are dropped. Lines with an equal time are applied in the order of
  // the request, so the last of them wins.
  if (!row.time.isEmpty() && time < row.time) return;
  row.time = time;
  std::visit(
      [&](const auto& l) {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, UnitStart>) {
          row.state = "loading";
          // A new unit replaces everything known of the one before: without an id or a run in the
          // line, the old values are removed, not kept. clear() makes a string null, so verdict
          // and outcome go back to NULL.
          row.unitId = l.unitId ? QString::fromStdString(*l.unitId) : QString();
          row.run = line.stamp.run ? QString::fromStdString(*line.stamp.run) : QString();
          row.verdict.clear();
          row.outcome.clear();
          row.progress = 0.0;
        } else if constexpr (std::is_same_v<L, Port>) {
          // A port that was found keeps its state; if it had none, the last step below makes it
          // idle.
          if (!l.found) row.state = "no unit";
        } else if constexpr (std::is_same_v<L, PortLost>) {
          row.state = "lost";
        } else if constexpr (std::is_same_v<L, Upload>) {
          // The test avoids a division by zero. 30 of 120 blocks give 0.25; a line without blocks
          // leaves the earlier progress.
          if (l.blocks > 0) row.progress = static_cast<double>(l.blocksSent) / l.blocks;
        } else if constexpr (std::is_same_v<L, End>) {
          row.state = "done";
          row.outcome = QString::fromLatin1(outcome_word(l.outcome));
          // Any outcome other than Completed counts as failed. The run's row keeps the exact word.
          row.verdict = l.outcome == Outcome::Completed ? "passed" : "failed";
        } else if constexpr (std::is_same_v<L, Start>) {
          row.state = "idle";
        } else if constexpr (std::is_same_v<L, Station>) {
          row.state = "stopped";
        }
        // The state column takes no NULL, and a port first heard of through, for example, an
        // upload line has no state yet.
        if (row.state.isEmpty()) row.state = "idle";
      },
      line.line);
}

// The ports a line is about: its unit, or a start's or a station line's list.
std::vector<QString> ports_of(const run::StampedLine& line) {
  std::vector<QString> out;
  std::visit(
      [&](const auto& l) {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, Start>) {
          for (const std::string& p : l.ports) out.push_back(QString::fromStdString(p));
        } else if constexpr (std::is_same_v<L, Station>) {
          for (const StationPort& p : l.ports) out.push_back(QString::fromStdString(p.unit));
        } else {
          // A line that names no unit is about no port and gives an empty list.
          if (l.unit) out.push_back(QString::fromStdString(*l.unit));
        }
      },
      line.line);
  return out;
}

// Unlike apply_to_port, this does not compare times: lines take effect in the order they come in.
void apply_to_run(RunRow& row, const Item& item) {
  const run::StampedLine& line = item.line;
  const QString time = QString::fromStdString(line.stamp.time);
  // A provisional start from the first line seen of the run; a UnitStart line replaces it with its
  // own time.
  if (row.started.isEmpty()) row.started = time;
  if (row.stream.isEmpty()) row.stream = QString::fromStdString(item.stream);
  std::visit(
      [&](const auto& l) {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, UnitStart>) {
          row.started = time;
          if (l.unitId) row.unitId = QString::fromStdString(*l.unitId);
          if (l.unit) row.port = QString::fromStdString(*l.unit);
        } else if constexpr (std::is_same_v<L, End>) {
          row.outcome = QString::fromLatin1(outcome_word(l.outcome));
          row.ended = time;
          // The port of an End or other line only fills a gap, whereas UnitStart sets it outright.
          if (l.unit && row.port.isEmpty()) row.port = QString::fromStdString(*l.unit);
        } else if constexpr (!std::is_same_v<L, Start> && !std::is_same_v<L, Station>) {
          if (l.unit && row.port.isEmpty()) row.port = QString::fromStdString(*l.unit);
        }
      },
      line.line);
}

}  // namespace

// The number of steps is the version, so adding a step raises it without a second constant to keep
// in line.
int hub_schema_version() { return static_cast<int>(migrations().size()); }

// Text without a scheme is taken as a SQLite file name. On failure `error` holds the reason and
// nothing is returned; on success `error` is left as it was.
std::optional<DatabaseAddress> parse_database_address(const QString& text, std::string& error) {
  DatabaseAddress address;
  if (text.isEmpty()) {
    error = "no database named";
    return std::nullopt;
  }
  if (!text.startsWith("postgresql://") && !text.startsWith("postgres://")) {
    if (text.contains("://")) {
      error = "not a database: " + text.toStdString() +
              " (a SQLite file, or postgresql://USER@HOST:PORT/DB)";
      return std::nullopt;
    }
    address.file = text;
    return address;
  }
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) {
    error = "not a PostgreSQL address (postgresql://USER@HOST:PORT/DB)";
    return std::nullopt;
  }
  if (!url.password().isEmpty()) {
    error = "the PostgreSQL address holds a password: give it in --db-password-file, "
            "PGPASSWORD or ~/.pgpass, never on the command line";
    return std::nullopt;
  }
  if (url.hasQuery() || url.hasFragment()) {
    error = "the PostgreSQL address takes no options (postgresql://USER@HOST:PORT/DB)";
    return std::nullopt;
  }
  address.kind = Kind::Postgres;
  address.user = url.userName();
  address.host = url.host();
  // 5432 is used when the address gives no port.
  address.port = url.port(5432);
  // Drops the leading slash: "/lab" gives lab. "/a/b" gives a/b, which the next test refuses, as
  // it does a missing path.
  address.database = url.path().mid(1);
  if (address.database.isEmpty() || address.database.contains('/')) {
    error = "the PostgreSQL address names no database (postgresql://USER@HOST:PORT/DB)";
    return std::nullopt;
  }
  return address;
}

// Brings a time to UTC text with milliseconds: "2024-05-01T10:00:00+02:00" becomes
// "2024-05-01T08:00:00.000Z". A date alone means midnight UTC. Unreadable text gives the same
// empty result as empty text, so a caller that must tell them apart has to look at its input.
QString normalise_time(const QString& text) {
  if (text.isEmpty()) return {};
  QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid()) {
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid()) return {};
    time = QDateTime(date, QTime(0, 0), Qt::UTC);
  }
  // A time without an offset is read as UTC. setTimeSpec keeps the clock's digits and changes only
  // their meaning, so the result does not depend on the machine's time zone.
  if (time.timeSpec() == Qt::LocalTime) time.setTimeSpec(Qt::UTC);
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

HubDatabase::HubDatabase(DatabaseAddress address, QString connectionName)
    : address_(std::move(address)), name_(std::move(connectionName)) {
  // SqlFault is private to this code, so it leaves as DatabaseUnavailable. DatabaseRefused passes
  // through unchanged.
  try {
    open();
    migrate();
  } catch (const SqlFault& fault) {
    close();
    throw DatabaseUnavailable(fault.what());
  }
}

HubDatabase::~HubDatabase() {
  close();
  // The connection must be out of use before its name is removed, so close() comes first and no
  // QSqlDatabase copy is held here.
  QSqlDatabase::removeDatabase(name_);
}

// The false keeps Qt from opening the connection by itself, which would bypass the error handling
// and the SQLite modes set in open().
QSqlDatabase HubDatabase::connection() { return QSqlDatabase::database(name_, false); }

// The connection stays registered under its name with its settings; clearing `open_` makes
// withRetry open it again.
void HubDatabase::close() {
  if (QSqlDatabase::contains(name_)) QSqlDatabase::database(name_, false).close();
  open_ = false;
}

namespace {

// For fixed statements without values. Anything that carries data goes through prepared(), which
// binds it.
QSqlQuery run_sql(QSqlDatabase& db, const QString& text) {
  QSqlQuery query(db);
  if (!query.exec(text)) throw SqlFault(sql_error(query.lastError()).toStdString());
  return query;
}

QSqlQuery prepared(QSqlDatabase& db, const QString& text, const QVariantList& values) {
  QSqlQuery query(db);
  // Results are read once from first to last, so the driver need not keep the rows already passed.
  // This has to be set before the statement runs.
  query.setForwardOnly(true);
  if (!query.prepare(text)) throw SqlFault(sql_error(query.lastError()).toStdString());
  // Values are bound by position, so their order must be that of the question marks in the text.
  for (const QVariant& v : values) query.addBindValue(v);
  if (!query.exec()) throw SqlFault(sql_error(query.lastError()).toStdString());
  return query;
}

// "(?,?,...),(?,?,...)": `count` rows of `columns` values.
QString rows(int count, int columns) {
  // Even a count of 0 yields one row, so callers skip the statement when they have nothing to
  // write.
  QString row = "(?";
  for (int i = 1; i < columns; ++i) row += ",?";
  row += ")";
  QString out = row;
  for (int i = 1; i < count; ++i) out += "," + row;
  return out;
}

// Calls `read` with "?,?,..." and the keys of `map`, in parts of at most 500 keys.
template <class Map, class Read>
void for_each_part(const Map& map, Read read) {
  QVariantList keys;
  const auto flush = [&] {
    // An empty map, or one whose size is a multiple of 500, ends here with nothing left, so `read`
    // is not called with an empty list.
    if (keys.isEmpty()) return;
    QString in = "?";
    for (qsizetype i = 1; i < keys.size(); ++i) in += ",?";
    read(in, keys);
    keys.clear();
  };
  for (const auto& entry : map) {
    keys << entry.first;
    if (keys.size() == 500) flush();
  }
  // Passes on the remainder: 1200 keys are read as 500, 500 and 200.
  flush();
}

}  // namespace

void HubDatabase::open() {
  // Registration and settings are needed once; a reopen after a fault finds the name and goes
  // straight to opening.
  if (!QSqlDatabase::contains(name_)) {
    const bool pg = address_.kind == Kind::Postgres;
    QSqlDatabase db = QSqlDatabase::addDatabase(pg ? "QPSQL" : "QSQLITE", name_);
    // A missing driver is not cured by trying again, so this is DatabaseRefused, which withRetry
    // does not catch.
    if (!db.isValid()) {
      throw DatabaseRefused(std::string("Qt's ") + (pg ? "PostgreSQL" : "SQLite") +
                            " driver is not installed (libqt6sql6-" + (pg ? "psql" : "sqlite") +
                            ")");
    }
    if (pg) {
      db.setHostName(address_.host);
      db.setPort(address_.port);
      db.setDatabaseName(address_.database);
      if (!address_.user.isEmpty()) db.setUserName(address_.user);
      if (!address_.password.isEmpty()) db.setPassword(address_.password);
      // Limits an attempt to connect to five seconds, so an unreachable server does not hold the
      // caller for long.
      db.setConnectOptions("connect_timeout=5;application_name=romwell-hub");
    } else {
      const QFileInfo file(address_.file);
      // SQLite creates the file but not its folder. If the folder cannot be made, the open below
      // reports the failure.
      QDir().mkpath(file.absolutePath());
      db.setDatabaseName(address_.file);
      // Waits up to ten seconds for a lock held by another connection before a statement fails as
      // busy.
      db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=10000");
    }
  }
  QSqlDatabase db = QSqlDatabase::database(name_, false);
  if (!db.open()) throw SqlFault(sql_error(db.lastError()).toStdString());
  if (address_.kind == Kind::Sqlite) {
    // WAL: readers do not wait for the writer; FULL: a line acknowledged is on the disk
    // (the station drops what the hub acknowledged).
    QSqlQuery mode = run_sql(db, "PRAGMA journal_mode=WAL");
    if (!mode.next() || mode.value(0).toString().toLower() != "wal") {
      throw SqlFault("the SQLite file cannot be put in WAL mode");
    }
    // This setting belongs to the connection, not to the file, so it is made again at each open.
    run_sql(db, "PRAGMA synchronous=FULL");
  }
  // Set last: a failure in any step above leaves it false, and the next attempt goes through all
  // of them again.
  open_ = true;
}

void HubDatabase::migrate() {
  QSqlDatabase db = connection();
  const bool pg = address_.kind == Kind::Postgres;
  // Waits until another hub's migration is over. The lock belongs to the session, not to a
  // transaction, so it outlasts the COMMITs below and has to be released explicitly.
  if (pg) prepared(db, "SELECT pg_advisory_lock(?)", {kMigrationLock});
  // Errors are ignored here because it also runs after a fault, when the connection may be gone
  // and the first error is the one to report.
  const auto unlock = [&] {
    if (pg) {
      QSqlQuery q(db);
      q.prepare("SELECT pg_advisory_unlock(?)");
      q.addBindValue(kMigrationLock);
      q.exec();
    }
  };
  try {
    run_sql(db, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    const int known = hub_schema_version();
    for (int step = 1; step <= known; ++step) {
      // IMMEDIATE takes SQLite's write lock before the version is read, so two hubs cannot both
      // see the old version and run the same step. On PostgreSQL the advisory lock does this.
      run_sql(db, pg ? "BEGIN" : "BEGIN IMMEDIATE");
      try {
        // Each step adds a row, so the highest one is the current version; an empty table counts
        // as 0.
        QSqlQuery current = run_sql(db, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
        const int version = current.next() ? current.value(0).toInt() : 0;
        // Ends the read before the transaction is rolled back or goes on to change tables.
        current.finish();
        if (version > known) {
          run_sql(db, "ROLLBACK");
          // The handlers below catch only SqlFault, so this exit has to roll back and unlock for
          // itself.
          unlock();
          throw DatabaseRefused("the database's schema is version " + std::to_string(version) +
                                ", newer than this hub's " + std::to_string(known));
        }
        // At version 1 with two steps known, step 1 ends here and step 2 runs.
        if (version >= step) {
          run_sql(db, "ROLLBACK");
          continue;
        }
        for (const char* statement : migrations()[static_cast<std::size_t>(step - 1)]) {
          QString text = QString::fromLatin1(statement);
          text.replace("%ID%", pg ? "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"
                                  : "INTEGER PRIMARY KEY");
          run_sql(db, text);
        }
        // Recorded in the same transaction as the step's tables, so a failure leaves neither the
        // tables nor the version row.
        prepared(db, "INSERT INTO schema_version (version) VALUES (?)", {step});
        run_sql(db, "COMMIT");
      } catch (const SqlFault&) {
        // The result is ignored so that the original fault is the one passed on.
        QSqlQuery(db).exec("ROLLBACK");
        throw;
      }
    }
  } catch (const SqlFault&) {
    unlock();
    throw;
  }
  unlock();
}

template <class Work>
auto HubDatabase::withRetry(Work work) {
  // Overwritten by each failure, so what is thrown in the end is the text of the latest one.
  std::string first;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      // Reopens the connection but does not migrate again; that happens only in the constructor.
      if (!open_) open();
      QSqlDatabase db = connection();
      // `work` may run twice, so it has to build its result from scratch and leave no open
      // transaction behind when it throws SqlFault.
      return work(db);
    } catch (const SqlFault& fault) {
      // A server restarted under the hub leaves a connection that fails: open it again.
      first = fault.what();
      // Any SqlFault leads here, not only a lost connection, so a statement that is itself wrong
      // is also tried twice.
      close();
    }
  }
  throw DatabaseUnavailable(first);
}

int HubDatabase::schemaVersion() {
  return withRetry([](QSqlDatabase& db) {
    QSqlQuery q = run_sql(db, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
    return q.next() ? q.value(0).toInt() : 0;
  });
}

// Writes the raw lines, works out which are new, and folds those into the rows of runs and ports,
// which are read first and written back at the end. `items` must hold at least one line, since the
// first INSERT needs a row after VALUES. The order of the items matters, because later lines
// override earlier ones.
StoreResult HubDatabase::store(const QString& station, const std::vector<Item>& items) {
  const bool pg = address_.kind == Kind::Postgres;
  return withRetry([&](QSqlDatabase& db) {
    StoreResult result;
    // IMMEDIATE takes SQLite's write lock at once, so no other writer can change the rows between
    // reading them and writing them back.
    run_sql(db, pg ? "BEGIN" : "BEGIN IMMEDIATE");
    try {
      // Every line in one statement; the database tells which of them were new.
      QString text =
          "INSERT INTO events (stream, seq, station, run, event, t, time, line) VALUES ";
      QVariantList values;
      values.reserve(static_cast<qsizetype>(items.size()) * 8);
      for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        text += i ? ",(?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?)";
        // Eight values, in the order of the columns named above. The JSON is kept as received in
        // the item, and runRecord() later returns it in that form.
        values << QString::fromStdString(item.stream) << QVariant::fromValue<qint64>(item.seq)
               << station << text_or_null(item.line.stamp.run)
               << QString::fromLatin1(run::event_name(item.line.line)) << item.line.stamp.t
               << QString::fromStdString(item.line.stamp.time) << QString::fromUtf8(item.json);
      }
      // RETURNING gives only the rows really inserted; a row skipped by the conflict rule does not
      // appear.
      text += " ON CONFLICT (stream, seq) DO NOTHING RETURNING stream, seq";
      QSqlQuery insert = prepared(db, text, values);
      // Each key counts once. If a request holds A1, A1 and A2 and A2 was stored earlier, the set
      // holds only A1: the first item is stored and the other two are duplicates.
      QSet<QPair<QString, qint64>> fresh;
      while (insert.next()) fresh.insert({insert.value(0).toString(), insert.value(1).toLongLong()});
      insert.finish();

      // Points into `items`, which outlives this work.
      std::vector<const Item*> stored;
      for (const Item& item : items) {
        // A key twice in one request: the first is stored, the second a duplicate.
        if (fresh.remove({QString::fromStdString(item.stream), item.seq})) {
          stored.push_back(&item);
        } else {
          ++result.duplicates;
        }
      }
      result.stored = static_cast<int>(stored.size());

      const QString now = now_text();
      // Stays NULL unless a new Start line names the host; with several, the last one counts.
      // COALESCE below then keeps the stored host instead of erasing it.
      QVariant host = QVariant(QMetaType(QMetaType::QString));
      for (const Item* item : stored) {
        if (const auto* start = std::get_if<Start>(&item->line.line)) {
          host = QString::fromStdString(start->host);
        }
      }
      // Runs even when all lines were duplicates, so last_seen tells when the station last sent
      // anything. first_seen is missing from the update and keeps its first value.
      prepared(db,
               "INSERT INTO stations (name, host, first_seen, last_seen) VALUES (?,?,?,?)"
               " ON CONFLICT (name) DO UPDATE SET last_seen = excluded.last_seen,"
               " host = COALESCE(excluded.host, stations.host)",
               {station, host, now, now});

      // The runs, uploads and ports the new lines tell of, each folded over the request: the
      // rows as they are read in one statement a table, written back in one.
      std::map<QString, RunRow> runs;
      std::map<QString, PortRow> ports;
      QVariantList uploadValues;
      int uploadRows = 0;
      for (const Item* item : stored) {
        const run::StampedLine& line = item->line;
        // Puts an empty row under each key first. The reads below fill in those the database
        // knows, and the rest stay empty as new ones.
        if (line.stamp.run) runs.try_emplace(QString::fromStdString(*line.stamp.run));
        for (const QString& port : ports_of(line)) ports.try_emplace(port);
      }
      for_each_part(runs, [&](const QString& in, const QVariantList& keys) {
        QSqlQuery q = prepared(db,
                               "SELECT run, stream, station, port, unit_id, outcome, started,"
                               " ended FROM runs WHERE run IN (" + in + ")",
                               keys);
        while (q.next()) {
          // Columns 1 to 7 in the order of RunRow's fields; the run itself is the key.
          runs[q.value(0).toString()] = {string_of(q.value(1)), string_of(q.value(2)),
                                         string_of(q.value(3)), string_of(q.value(4)),
                                         string_of(q.value(5)), string_of(q.value(6)),
                                         string_of(q.value(7))};
        }
      });
      // Takes its own copy of the keys, because the station goes in front for the first question
      // mark and must not end up in the caller's list.
      for_each_part(ports, [&](const QString& in, QVariantList keys) {
        keys.prepend(station);
        QSqlQuery q = prepared(db,
                               "SELECT port, state, verdict, outcome, unit_id, run, progress, time"
                               " FROM ports WHERE station = ? AND port IN (" + in + ")",
                               keys);
        while (q.next()) {
          PortRow& row = ports[q.value(0).toString()];
          // Column 7 comes before column 6 here, since `time` precedes `progress` in PortRow.
          row = {string_of(q.value(1)), string_of(q.value(2)), string_of(q.value(3)),
                 string_of(q.value(4)), string_of(q.value(5)), string_of(q.value(7)),
                 std::nullopt};
          if (!q.value(6).isNull()) row.progress = q.value(6).toDouble();
        }
      });
      // Starts only after all rows are read: apply_to_port compares with the stored time, and
      // apply_to_run fills only gaps in some fields.
      for (const Item* item : stored) {
        const run::StampedLine& line = item->line;
        if (line.stamp.run) {
          const QString id = QString::fromStdString(*line.stamp.run);
          RunRow& row = runs[id];
          // The station that first reports a run stays its station.
          if (row.station.isEmpty()) row.station = station;
          apply_to_run(row, *item);
          // An upload line without a run gets no row here, as the run column takes no NULL. It is
          // still kept in events and still moves its port's progress.
          if (const auto* upload = std::get_if<Upload>(&line.line)) {
            ++uploadRows;
            // Nine values in the column order of the INSERT below. The sum becomes lower-case
            // hexadecimal padded to four digits: 31 is stored as "001f".
            uploadValues << QString::fromStdString(item->stream)
                         << QVariant::fromValue<qint64>(item->seq) << id
                         << QString::fromStdString(upload->file)
                         << QVariant::fromValue<qint64>(upload->size)
                         << QStringLiteral("%1").arg(upload->sum, 4, 16, QLatin1Char('0'))
                         << text_or_null(upload->sha256) << upload->ok
                         << QString::fromStdString(line.stamp.time);
          }
        }
        // Outside the test for a run, because start and station lines can concern ports without
        // belonging to one.
        for (const QString& port : ports_of(line)) apply_to_port(ports[port], line);
      }
      if (uploadRows) {
        prepared(db,
                 "INSERT INTO uploads (stream, seq, run, file, size, sum, sha256, ok, time)"
                 " VALUES " + rows(uploadRows, 9) + " ON CONFLICT (stream, seq) DO NOTHING",
                 uploadValues);
      }
      QVariantList runValues;
      for (const auto& [id, row] : runs) {
        runValues << id << row.stream << row.station << text_or_null(row.port)
                  << text_or_null(row.unitId) << text_or_null(row.outcome) << row.started
                  << text_or_null(row.ended);
      }
      if (!runs.empty()) {
        // Stream and station are not updated, so they stay as first stored. The map holds each run
        // once, which PostgreSQL requires: one such statement may not update the same row twice.
        prepared(db,
                 "INSERT INTO runs (run, stream, station, port, unit_id, outcome, started, ended)"
                 " VALUES " + rows(static_cast<int>(runs.size()), 8) +
                     " ON CONFLICT (run) DO UPDATE SET"
                     " port = excluded.port, unit_id = excluded.unit_id,"
                     " outcome = excluded.outcome, started = excluded.started,"
                     " ended = excluded.ended",
                 runValues);
      }
      QVariantList portValues;
      int portRows = 0;
      for (const auto& [port, row] : ports) {
        // Rows without a time are left out. `portRows` counts only the others, so the placeholders
        // match the values bound.
        if (row.time.isEmpty()) continue;
        ++portRows;
        portValues << station << port << row.state << text_or_null(row.verdict)
                   << text_or_null(row.outcome) << text_or_null(row.unitId) << text_or_null(row.run)
                   << (row.progress ? QVariant(*row.progress) : QVariant(QMetaType(QMetaType::Double)))
                   << row.time;
      }
      if (portRows) {
        prepared(db,
                 "INSERT INTO ports (station, port, state, verdict, outcome, unit_id, run,"
                 " progress, time) VALUES " + rows(portRows, 9) + " ON CONFLICT (station, port)"
                 " DO UPDATE SET state = excluded.state, verdict = excluded.verdict,"
                 " outcome = excluded.outcome, unit_id = excluded.unit_id, run = excluded.run,"
                 " progress = excluded.progress, time = excluded.time",
                 portValues);
      }
      // The feed's lines are built only after this, so none is announced that was not committed.
      // If the COMMIT took effect but its answer was lost, the second attempt finds the lines
      // present and counts them as duplicates.
      run_sql(db, "COMMIT");
      // The feed's items: the line with its station and key. The station's name and the
      // stream are words of a known alphabet, the line is JSON made by the check.
      for (const Item* item : stored) {
        result.storedLines.push_back("{\"station\":\"" + station.toUtf8() + "\",\"stream\":\"" +
                                     QByteArray::fromStdString(item->stream) + "\",\"seq\":" +
                                     QByteArray::number(item->seq) + ",\"line\":" + item->json +
                                     "}");
      }
    } catch (const SqlFault&) {
      // Ends the transaction before withRetry runs the work again; its own failure is ignored in
      // favour of the first fault.
      QSqlQuery(db).exec("ROLLBACK");
      throw;
    }
    return result;
  });
}

// Lists runs, newest first, each with its uploads. The runs are read first and their uploads
// fetched separately, so the limit counts runs and not uploads.
QJsonArray HubDatabase::units(const UnitQuery& query) {
  return withRetry([&](QSqlDatabase& db) {
    // The condition that is always true lets each filter be added with AND, whichever comes first.
    QString text =
        "SELECT run, unit_id, station, port, outcome, started, ended FROM runs WHERE 1 = 1";
    QVariantList values;
    // An empty filter is left out. The condition is fixed text from this function, and only the
    // value, which is bound, comes from the query.
    const auto narrow = [&](const QString& value, const char* condition) {
      if (value.isEmpty()) return;
      text += QLatin1String(" AND ") + QLatin1String(condition);
      values << value;
    };
    narrow(query.unitId, "unit_id = ?");
    narrow(query.run, "run = ?");
    narrow(query.station, "station = ?");
    // Both bounds are inclusive and compared as text, so they need the same form as the stored
    // times.
    narrow(query.from, "started >= ?");
    narrow(query.to, "started <= ?");
    // A subquery rather than a join, so a run with several uploads of the same content is listed
    // once.
    narrow(query.sha256, "run IN (SELECT run FROM uploads WHERE sha256 = ?)");
    // The run as second key gives runs with the same start a fixed order, so the limit cuts at a
    // definite place.
    text += " ORDER BY started DESC, run DESC LIMIT ?";
    values << query.limit;
    QSqlQuery q = prepared(db, text, values);
    QJsonArray out;
    std::map<QString, qsizetype> at;
    QVariantList runs;
    while (q.next()) {
      QJsonObject unit;
      const auto put = [&](const char* key, int column) {
        const QVariant v = q.value(column);
        unit.insert(key, v.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(v.toString()));
      };
      put("run", 0);
      put("unit_id", 1);
      put("station", 2);
      put("port", 3);
      put("outcome", 4);
      put("started", 5);
      put("ended", 6);
      at[q.value(0).toString()] = out.size();
      runs << q.value(0).toString();
      out.append(unit);
    }
    q.finish();
    std::map<QString, QJsonArray> uploads;
    // The runs' uploads in a few statements of bounded size.
    for (qsizetype first = 0; first < runs.size(); first += 500) {
      const QVariantList part = runs.mid(first, 500);
      QString in = "?";
      for (qsizetype i = 1; i < part.size(); ++i) in += ",?";
      QSqlQuery u = prepared(db,
                             "SELECT run, file, size, sum, sha256, ok FROM uploads WHERE run IN (" +
                                 in + ") ORDER BY stream, seq",
                             part);
      while (u.next()) {
        QJsonObject upload{{"file", u.value(1).toString()},
                           {"size", u.value(2).toLongLong()},
                           {"sum", u.value(3).toString()},
                           {"sha256", u.value(4).isNull() ? QJsonValue(QJsonValue::Null)
                                                          : QJsonValue(u.value(4).toString())},
                           {"ok", u.value(5).toBool()}};
        // Rows arrive ordered by stream and seq, so within a stream each list is in the order of
        // the uploads.
        uploads[u.value(0).toString()].append(upload);
      }
    }
    for (qsizetype i = 0; i < out.size(); ++i) {
      QJsonObject unit = out[i].toObject();
      // The lookup gives an empty array for a run without uploads.
      const QJsonArray all = uploads[unit.value("run").toString()];
      // The last upload also stands for the unit as a whole: its file, size and sums are copied to
      // the unit, or set to null when there is none.
      const QJsonObject last = all.isEmpty() ? QJsonObject() : all.last().toObject();
      for (const char* key : {"file", "size", "sum", "sha256"}) {
        unit.insert(key, last.contains(key) ? last.value(key) : QJsonValue(QJsonValue::Null));
      }
      unit.insert("uploads", all);
      // `unit` is a copy, so it has to be put back into the array.
      out[i] = unit;
    }
    return out;
  });
}

// Joins the stored lines into one JSON array without parsing them. The result relies on each
// stored line being a complete JSON value.
std::optional<QByteArray> HubDatabase::runRecord(const QString& run) {
  return withRetry([&](QSqlDatabase& db) -> std::optional<QByteArray> {
    QSqlQuery q = prepared(db, "SELECT line FROM events WHERE run = ? ORDER BY stream, seq", {run});
    QByteArray out = "[";
    bool any = false;
    while (q.next()) {
      if (any) out += ',';
      out += q.value(0).toString().toUtf8();
      any = true;
    }
    // A run with no lines gives nothing rather than "[]", so a caller can tell an unknown run.
    if (!any) return std::nullopt;
    return out + "]";
  });
}

// Reads all ports first and groups them by station, then attaches each group to its station. Two
// statements do the work, however many stations there are.
QJsonArray HubDatabase::stations() {
  return withRetry([&](QSqlDatabase& db) {
    std::map<QString, QJsonArray> ports;
    QSqlQuery p = prepared(db,
                           "SELECT station, port, state, verdict, outcome, unit_id, run, progress,"
                           " time FROM ports ORDER BY station, port",
                           {});
    while (p.next()) {
      const auto value = [&](int column) {
        const QVariant v = p.value(column);
        // NULL stays null in the JSON, so a port without a verdict differs from one whose text is
        // empty.
        return v.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(v.toString());
      };
      QJsonObject port{{"port", value(1)},   {"state", value(2)},  {"verdict", value(3)},
                       {"outcome", value(4)}, {"unit_id", value(5)}, {"run", value(6)},
                       {"progress", p.value(7).isNull() ? QJsonValue(QJsonValue::Null)
                                                        : QJsonValue(p.value(7).toDouble())},
                       {"time", value(8)}};
      ports[p.value(0).toString()].append(port);
    }
    p.finish();
    QJsonArray out;
    QSqlQuery s = prepared(db, "SELECT name, host, first_seen, last_seen FROM stations ORDER BY name",
                           {});
    while (s.next()) {
      const QString name = s.value(0).toString();
      // A station with no ports gets an empty array, as the lookup creates one.
      out.append(QJsonObject{
          {"station", name},
          {"host", s.value(1).isNull() ? QJsonValue(QJsonValue::Null)
                                       : QJsonValue(s.value(1).toString())},
          {"first_seen", s.value(2).toString()},
          {"last_seen", s.value(3).toString()},
          {"ports", ports[name]}});
    }
    return out;
  });
}

// Counts ended runs by the hour in which they ended; runs still under way are left out. The word
// 'completed' in the SQL has to equal what outcome_word gives for Completed, since that is what
// the column holds.
QJsonObject HubDatabase::stats(const QString& from, const QString& to) {
  return withRetry([&](QSqlDatabase& db) {
    QString text =
        "SELECT substr(ended, 1, 13), SUM(CASE WHEN outcome = 'completed' THEN 1 ELSE 0 END),"
        " COUNT(*) FROM runs WHERE ended IS NOT NULL";
    QVariantList values;
    // Either bound may be missing. Both are inclusive and compared as text with the end time.
    if (!from.isEmpty()) {
      text += " AND ended >= ?";
      values << from;
    }
    if (!to.isEmpty()) {
      text += " AND ended <= ?";
      values << to;
    }
    // The first 13 characters reach to the hour: "2024-05-01T10:42:07.000Z" falls under
    // "2024-05-01T10", shown below as "2024-05-01T10:00:00Z". An hour in which no run ended has no
    // entry.
    text += " GROUP BY substr(ended, 1, 13) ORDER BY 1";
    QSqlQuery q = prepared(db, text, values);
    QJsonArray hours;
    qint64 passed = 0;
    qint64 all = 0;
    // With no runs there is no rate, so it is null and not 0.
    const auto rate = [](qint64 p, qint64 n) {
      return n ? QJsonValue(static_cast<double>(p) / static_cast<double>(n))
               : QJsonValue(QJsonValue::Null);
    };
    while (q.next()) {
      const qint64 p = q.value(1).toLongLong();
      const qint64 n = q.value(2).toLongLong();
      // The overall rate comes from these sums, not from the hourly rates: 1 of 1 and 0 of 3 give
      // 0.25, where the mean of the rates would be 0.5.
      passed += p;
      all += n;
      hours.append(QJsonObject{{"hour", q.value(0).toString() + ":00:00Z"},
                               {"passed", p},
                               {"failed", n - p},
                               {"pass_rate", rate(p, n)}});
    }
    return QJsonObject{{"from", from.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(from)},
                       {"to", to.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(to)},
                       {"passed", passed},
                       {"failed", all - passed},
                       {"pass_rate", rate(passed, all)},
                       {"hours", hours}};
  });
}

}  // namespace romwell::hub
