/*
 * Answers the hub's HTTP requests: it takes record lines from stations, serves searches over what
 * is stored, hands out the dashboard's files and streams newly stored lines to feed clients.
 * handleRequest picks the answer by path and method, checks a token where one is needed and passes
 * the request on. The handlers refuse a bad request before they ask the database, and turn
 * DatabaseUnavailable into a 503. ingest and feed meet in feed_, the list of open sockets: feed
 * adds a socket, publish writes the fresh lines to it, and heartbeat writes to it on a timer.
 */
#include "hub/hub_server.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtGlobal>
#include <algorithm>
#include <utility>

namespace romwell::hub {
namespace {

using Status = QHttpServerResponder::StatusCode;
using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

// A feed client that reads slower than the lines come is let go beyond this much unsent.
constexpr qint64 kFeedBacklogBytes = 8 << 20;

// Writes one whole response. The order is fixed by HTTP: status line, headers, then the body.
// Content-Length is counted from `body`, so `extra` must not repeat a header that is already
// written here.
void reply(QHttpServerResponder& responder, Status status, const QByteArray& body,
           const QByteArray& type = "application/json", const Headers& extra = {}) {
  responder.writeStatusLine(status);
  responder.writeHeader("Content-Type", type);
  responder.writeHeader("Content-Length", QByteArray::number(body.size()));
  responder.writeHeader("Cache-Control", "no-store");
  responder.writeHeader("X-Content-Type-Options", "nosniff");
  for (const auto& [key, value] : extra) responder.writeHeader(key, value);
  responder.writeBody(body);
}

QByteArray json(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
QByteArray json(const QJsonArray& array) {
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Error answers share one form, {"error": "..."}, so a client can read the fault the same way
// whatever the status.
void fail(QHttpServerResponder& responder, Status status, const QString& error,
          const Headers& extra = {}) {
  reply(responder, status, json(QJsonObject{{"error", error}}), "application/json", extra);
}

// `what` completes the sentence "the database cannot ... now", so pass a verb phrase such as "be
// read". The Retry-After header marks the fault as passing: the client may send the same request
// again.
void unavailable(QHttpServerResponder& responder, const char* what) {
  fail(responder, Status::ServiceUnavailable,
       QStringLiteral("the database cannot %1 now").arg(QLatin1String(what)),
       {{"Retry-After", QByteArray::number(kRetryAfterSeconds)}});
}

// The token of "Authorization: Bearer TOKEN"; empty when there is none.
QByteArray bearer(const QHttpServerRequest& request) {
  const QByteArray value = request.value("Authorization").trimmed();
  // The seven characters include the space after the scheme, which is compared without regard to
  // case: "bearer abc" gives "abc". A bare "Bearer" has six characters left after trimming and
  // counts as no token.
  if (value.size() < 7 || value.left(7).toLower() != "bearer ") return {};
  return value.mid(7).trimmed();
}

void unauthorized(QHttpServerResponder& responder) {
  fail(responder, Status::Unauthorized, "a missing or unknown token",
       {{"WWW-Authenticate", "Bearer realm=\"romwell-hub\""}});
}

// The query's keys, each once; false (with the fault answered) on a key not in `known` or
// given twice.
bool read_query(const QHttpServerRequest& request, QHttpServerResponder& responder,
                std::initializer_list<const char*> known, std::map<QString, QString>& out) {
  const QUrlQuery query = request.query();
  for (const auto& [key, value] :
       query.queryItems(QUrl::FullyDecoded)) {
    const bool ok = std::any_of(known.begin(), known.end(),
                                [&](const char* k) { return key == QLatin1String(k); });
    // A misspelt filter is refused rather than ignored; otherwise a search for "unitid=7" would
    // return units as if no filter had been given.
    if (!ok) {
      fail(responder, Status::BadRequest, "unknown parameter \"" + key + "\"");
      return false;
    }
    if (out.count(key)) {
      fail(responder, Status::BadRequest, "parameter \"" + key + "\" given twice");
      return false;
    }
    out[key] = value;
  }
  return true;
}

// A time parameter read into the record's form; false (answered) when it is no time.
bool read_time(QHttpServerResponder& responder, const std::map<QString, QString>& query, const char* key, QString& out) {
  // An absent parameter is no fault: `out` stays as the caller had it, which is empty for both
  // callers, and nothing is answered.
  const auto at = query.find(QLatin1String(key));
  if (at == query.end()) return true;
  out = normalise_time(at->second);
  if (out.isEmpty()) {
    fail(responder, Status::BadRequest,
         QStringLiteral("\"%1\" is not an ISO 8601 time").arg(QLatin1String(key)));
    return false;
  }
  return true;
}

// A cell of CSV: quoted when it must be; a text a spreadsheet would take for a formula is
// given a leading apostrophe, so opening an export runs nothing a station sent.
QByteArray csv_cell(const QJsonValue& value) {
  QString text;
  if (value.isNull() || value.isUndefined()) return {};
  if (value.isDouble()) return QByteArray::number(value.toInteger());
  text = value.toString();
  // Only the first character decides: "=1+1" becomes "'=1+1", while "a=1" stays as it is. A
  // negative JSON number does not come here, as numbers have returned above.
  if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front())) text.prepend('\'');
  QByteArray out = text.toUtf8();
  // The apostrophe is among the characters that force quotes, so a text defused above is also
  // quoted: "=1+1" ends as "\"'=1+1\"". Quotes inside are doubled before the outer pair is added;
  // the other way round, the outer pair would be doubled too.
  if (out.contains(',') || out.contains('"') || out.contains('\n') || out.contains('\r') ||
      out.contains('\'')) {
    out.replace("\"", "\"\"");
    out = '"' + out + '"';
  }
  return out;
}

// The dashboard's files (a Qt resource compiled into the hub), by the path they are served at.
struct PageFile {
  const char* path;
  const char* resource;
  const char* type;
};
// The request path is compared with these entries as a whole and is not used to build a resource
// name, so nothing but these four files can be reached. A new dashboard file needs an entry here
// as well as in the Qt resource.
constexpr PageFile kPageFiles[] = {
    {"/", ":/dashboard/index.html", "text/html; charset=utf-8"},
    {"/dashboard/dashboard.css", ":/dashboard/dashboard.css", "text/css; charset=utf-8"},
    {"/dashboard/dashboard.js", ":/dashboard/dashboard.js", "text/javascript; charset=utf-8"},
    {"/dashboard/icon.svg", ":/dashboard/romwell.svg", "image/svg+xml"},
};

// What the page may load and run: its own files and its own hub's API, nothing inline, no
// other origin, no framing.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

const PageFile* page_file(const QString& path) {
  for (const PageFile& file : kPageFiles) {
    if (path == QLatin1String(file.path)) return &file;
  }
  return nullptr;
}

// The page's own headers go out only with a file that was found; if the resource cannot be opened,
// the answer is the usual JSON error with status 500.
void serve_page_file(QHttpServerResponder& responder, const PageFile& file) {
  QFile resource(QLatin1String(file.resource));
  if (!resource.open(QIODevice::ReadOnly)) {
    fail(responder, Status::InternalServerError,
         QStringLiteral("the dashboard's file %1 is missing from this build")
             .arg(QLatin1String(file.path)));
    return;
  }
  reply(responder, Status::Ok, resource.readAll(), file.type,
        {{"Content-Security-Policy", kPagePolicy},
         {"Referrer-Policy", "no-referrer"},
         {"X-Frame-Options", "DENY"}});
}

}  // namespace

// Builds the table with one row per unit, in the order given, and CRLF line ends. `columns` drives
// both the header and the cells, so the two stay aligned; a key missing from a unit gives an empty
// cell. With no units the result is the header alone.
QByteArray units_csv(const QJsonArray& units) {
  static const char* const columns[] = {"run",   "unit_id", "station", "port", "outcome",
                                        "started", "ended", "file",    "size", "sum",
                                        "sha256"};
  QByteArray out;
  for (const char* c : columns) out += (out.isEmpty() ? "" : ",") + QByteArray(c);
  out += ",uploads\r\n";
  for (const QJsonValue& unit : units) {
    const QJsonObject u = unit.toObject();
    QByteArray row;
    bool first = true;
    for (const char* c : columns) {
      if (!first) row += ',';
      first = false;
      row += csv_cell(u.value(QLatin1String(c)));
    }
    // The uploads are given as a count, not as a list: a unit with three entries gets 3, and one
    // without the key gets 0, since a missing value reads as an empty array.
    row += ',' + QByteArray::number(u.value("uploads").toArray().size());
    out += row + "\r\n";
  }
  return out;
}

// `readers` may be null, which means that reads need no token. The heartbeat starts here and runs
// every 15 seconds, whether or not there are feed clients.
HubServer::HubServer(HubDatabase& database, const TokenFile& writers, const TokenFile* readers,
                     QObject* parent)
    : QAbstractHttpServer(parent), database_(database), writers_(writers), readers_(readers) {
  heartbeat_.setInterval(15000);
  connect(&heartbeat_, &QTimer::timeout, this, &HubServer::heartbeat);
  heartbeat_.start();
}

// Counts the live sockets only. A closed client's entry turns null by itself once its socket is
// destroyed, but stays in feed_ until the next client joins, so feed_.size() may be larger.
int HubServer::feedClients() const {
  return static_cast<int>(std::count_if(feed_.begin(), feed_.end(),
                                        [](const QPointer<QTcpSocket>& s) { return !s.isNull(); }));
}

// The base class calls this when handleRequest returns false. handleRequest answers unknown paths
// itself and returns true throughout, so this is the fallback for a branch that would decline a
// request.
void HubServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  QHttpServerResponder responder = makeResponder(request, socket);
  fail(responder, Status::NotFound, "no such resource: " + request.url().path());
}

// Checks run from the open to the guarded: health, the posting of lines (ingest checks its own
// token), the page's files, then the read paths. An unknown path gets its 404 before any token is
// asked for, and a wrong method its 405 before the reader's token is looked at. True means that
// the request has been answered.
bool HubServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  QHttpServerResponder responder = makeResponder(request, socket);
  const QString path = request.url().path();
  const bool get = request.method() == QHttpServerRequest::Method::Get;
  const bool post = request.method() == QHttpServerRequest::Method::Post;
  // Returns true when the method fits; otherwise it has already sent the 405 with the Allow
  // header, and the caller must not answer again.
  const auto only = [&](bool allowed, const char* method) {
    if (allowed) return true;
    fail(responder, Status::MethodNotAllowed,
         QStringLiteral("%1 takes %2 only").arg(path, QLatin1String(method)),
         {{"Allow", method}});
    return false;
  };
  if (path == "/api/v1/health") {
    if (!only(get, "GET")) return true;
    try {
      const int version = database_.schemaVersion();
      reply(responder, Status::Ok, json(QJsonObject{{"ok", true}, {"schema", version}}));
    } catch (const DatabaseUnavailable&) {
      unavailable(responder, "be reached");
    }
    return true;
  }
  if (path == "/api/v1/lines") {
    if (only(post, "POST")) ingest(request, responder);
    return true;
  }
  if (const PageFile* file = page_file(path)) {
    // The page holds no data: it is served without a token, and asks for one when the API
    // does.
    if (only(get, "GET")) serve_page_file(responder, *file);
    return true;
  }
  // This list and the dispatch below belong together. The dispatch ends in a plain else that opens
  // a feed, so a path added here without a branch of its own there would be answered as an event
  // stream.
  const bool read = path == "/api/v1/units" || path == "/api/units" ||
                    path.startsWith("/api/v1/runs/") || path == "/api/v1/stations" ||
                    path == "/api/v1/stats" || path == "/api/v1/events";
  if (!read) {
    fail(responder, Status::NotFound, "no such resource: " + path);
    return true;
  }
  if (!only(get, "GET")) return true;
  // Writers and readers are separate sets: a station's token opens no read unless it is also in
  // the readers' file.
  if (readers_ && !readers_->match(bearer(request))) {
    unauthorized(responder);
    return true;
  }
  if (path == "/api/v1/units" || path == "/api/units") {
    units(request, responder);
  } else if (path.startsWith("/api/v1/runs/")) {
    // sizeof counts the closing NUL, hence the -1: the prefix is 13 characters long, and
    // "/api/v1/runs/abc" leaves "abc".
    runRecord(path.mid(static_cast<qsizetype>(sizeof("/api/v1/runs/") - 1)), responder);
  } else if (path == "/api/v1/stations") {
    stations(request, responder);
  } else if (path == "/api/v1/stats") {
    stats(request, responder);
  } else {
    feed(request, responder);
  }
  return true;
}

// The token is matched before the body is checked, and the name it yields, not anything in the
// body, is the station the lines are stored under.
void HubServer::ingest(const QHttpServerRequest& request, QHttpServerResponder& responder) {
  const std::optional<QString> station = writers_.match(bearer(request));
  if (!station) {
    unauthorized(responder);
    return;
  }
  const QByteArray body = request.body();
  CheckedBody checked = check_body(body);
  if (checked.fault != BodyFault::None) {
    // Size has its own status, 413, so that a sender can tell a batch to be split from one that is
    // malformed and gets 400.
    const bool large = checked.fault == BodyFault::TooLarge;
    qWarning("romwell-hub: refused a request of station %s: %s", qUtf8Printable(*station),
             checked.error.c_str());
    fail(responder, large ? Status::PayloadTooLarge : Status::BadRequest,
         QString::fromStdString(checked.error));
    return;
  }
  try {
    // The order matters: store first, then answer, then publish. A throw from store leaves the
    // feed untouched and yields the 503 below, so feed clients see no line that the database did
    // not take. The station's answer does not wait for the feed.
    StoreResult result = database_.store(*station, checked.items);
    reply(responder, Status::Ok,
          json(QJsonObject{{"stored", result.stored}, {"duplicates", result.duplicates}}));
    publish(result.storedLines);
  } catch (const DatabaseUnavailable& fault) {
    qWarning("romwell-hub: could not store %zu lines of station %s: %s", checked.items.size(),
             qUtf8Printable(*station), fault.what());
    unavailable(responder, "store lines");
  }
}

void HubServer::units(const QHttpServerRequest& request, QHttpServerResponder& responder) {
  std::map<QString, QString> q;
  if (!read_query(request, responder,
                  {"unit_id", "run", "sha256", "station", "from", "to", "limit", "format"}, q)) {
    return;
  }
  UnitQuery query;
  // operator[] gives an empty string for a key that was not sent, so an absent filter and an empty
  // one reach the database alike.
  query.unitId = q["unit_id"];
  query.run = q["run"];
  query.sha256 = q["sha256"].toLower();
  query.station = q["station"];
  if (!read_time(responder, q, "from", query.from) ||
      !read_time(responder, q, "to", query.to)) {
    return;
  }
  // Without "limit" the default of UnitQuery holds. The text must be a number as a whole: "50"
  // passes, while "50x", "0" and "100001" are refused.
  if (q.count("limit")) {
    bool ok = false;
    query.limit = q["limit"].toInt(&ok);
    if (!ok || query.limit < 1 || query.limit > 100000) {
      fail(responder, Status::BadRequest, "\"limit\" is not a number from 1 to 100000");
      return;
    }
  }
  const QString format = q.count("format") ? q["format"] : QStringLiteral("json");
  if (format != "json" && format != "csv") {
    fail(responder, Status::BadRequest, "\"format\" is neither json nor csv");
    return;
  }
  try {
    const QJsonArray units = database_.units(query);
    if (format == "csv") {
      reply(responder, Status::Ok, units_csv(units), "text/csv; charset=utf-8",
            {{"Content-Disposition", "attachment; filename=\"units.csv\""}});
    } else {
      reply(responder, Status::Ok, json(units));
    }
  } catch (const DatabaseUnavailable&) {
    unavailable(responder, "be read");
  }
}

// The stored record goes out byte for byte as the JSON body, without being parsed again. Query
// parameters on this path are not looked at, unlike those of the other reads.
void HubServer::runRecord(const QString& run, QHttpServerResponder& responder) {
  try {
    const std::optional<QByteArray> record = database_.runRecord(run);
    if (!record) {
      fail(responder, Status::NotFound, "no run " + run);
      return;
    }
    reply(responder, Status::Ok, *record);
  } catch (const DatabaseUnavailable&) {
    unavailable(responder, "be read");
  }
}

void HubServer::stations(const QHttpServerRequest& request, QHttpServerResponder& responder) {
  std::map<QString, QString> q;
  // The empty list of known keys means that any parameter at all is answered with a 400.
  if (!read_query(request, responder, {}, q)) return;
  try {
    reply(responder, Status::Ok, json(database_.stations()));
  } catch (const DatabaseUnavailable&) {
    unavailable(responder, "be read");
  }
}

void HubServer::stats(const QHttpServerRequest& request, QHttpServerResponder& responder) {
  std::map<QString, QString> q;
  if (!read_query(request, responder, {"from", "to"}, q)) return;
  QString from, to;
  if (!read_time(responder, q, "from", from) || !read_time(responder, q, "to", to)) {
    return;
  }
  try {
    reply(responder, Status::Ok, json(database_.stats(from, to)));
  } catch (const DatabaseUnavailable&) {
    unavailable(responder, "be read");
  }
}

// Starts a response that does not end: there is no Content-Length, and the socket is kept so that
// publish and heartbeat can write further events to it directly. This is why it does not go
// through reply.
void HubServer::feed(const QHttpServerRequest& request, QHttpServerResponder& responder) {
  std::map<QString, QString> q;
  if (!read_query(request, responder, {}, q)) return;
  responder.writeStatusLine(Status::Ok);
  responder.writeHeader("Content-Type", "text/event-stream");
  responder.writeHeader("Cache-Control", "no-store");
  responder.writeHeader("X-Accel-Buffering", "no");
  responder.writeHeader("X-Content-Type-Options", "nosniff");
  // In an event stream a line that begins with a colon is a comment, which clients skip. It gives
  // the client a first piece of body at once, before any line is stored.
  responder.writeBody(": romwell-hub live feed\n\n");
  // Closed clients are cleared out here, when a new one joins, so reconnecting clients do not make
  // the list grow without end.
  feed_.erase(std::remove_if(feed_.begin(), feed_.end(),
                             [](const QPointer<QTcpSocket>& s) { return s.isNull(); }),
              feed_.end());
  feed_.emplace_back(responder.socket());
}

// The text is built once and written to each client. A line must hold no line break: "data:"
// covers one line, and the blank line after it ends the event.
void HubServer::publish(const std::vector<QByteArray>& lines) {
  if (lines.empty() || feed_.empty()) return;
  QByteArray events;
  for (const QByteArray& line : lines) events += "event: line\ndata: " + line + "\n\n";
  for (QPointer<QTcpSocket>& socket : feed_) {
    if (socket.isNull()) continue;
    // The limit is 8 << 20 = 8388608 bytes and is tested before the write, so one more batch may
    // go on top of it. A client let go here has to connect again, and the feed does not repeat
    // what it missed.
    if (socket->bytesToWrite() > kFeedBacklogBytes) {
      qWarning("romwell-hub: a feed client falls behind; it is let go");
      socket->abort();
      continue;
    }
    socket->write(events);
  }
}

// Sends a comment that clients skip, so that a connection carries some traffic even when no lines
// are stored and is less likely to be closed as idle on the way.
void HubServer::heartbeat() {
  for (QPointer<QTcpSocket>& socket : feed_) {
    if (!socket.isNull()) socket->write(": keep-alive\n\n");
  }
}

}  // namespace romwell::hub
