/*
 * Starts throwaway servers for the tests, talks to the hub over HTTP or HTTPS, and builds the JSON
 * lines the tests post. One PostgreSQL server is shared by the whole test process and started on
 * first use, and each Hub runs romwell-hub as a child process. A Hub keeps its folder, database,
 * tokens file and port across kill() and start(), so a restarted hub finds its data and its
 * clients find it. The line builders return plain JSON objects, and body_of() wraps them with the
 * stream and sequence number that identify each at the hub.
 */
#include "hub_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "harness/unit_process.h"

namespace romwell::hubtest {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binding to port 0 makes the kernel pick an unused port, which getsockname reads back. The socket
// is closed before returning so that the server started next can bind the number.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// --- PostgreSQL -------------------------------------------------------------------------------

PgServer::PgServer() {
  // With an error_code a missing directory yields no entries instead of throwing, and the empty
  // binDir_ below then reports it. If several versions are installed, the last one visited is
  // used.
  std::error_code none;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", none)) {
    if (fs::exists(entry.path() / "bin" / "postgres")) binDir_ = entry.path() / "bin";
  }
  if (binDir_.empty()) {
    failure_ = "no PostgreSQL under /usr/lib/postgresql (the package postgresql)";
    return;
  }
  // PostgreSQL refuses to run as root, so initdb, the server and psql then all run as an
  // unprivileged user.
  if (::geteuid() == 0) {
    runAs_ = itest::unprivileged_user();
    if (!runAs_) {
      failure_ = "running as root and no unprivileged user to run PostgreSQL as";
      return;
    }
  }
  data_ = folder_.path() / "data";
  {
    // The inner block closes the stream, so the password is written out before initdb reads the
    // file.
    std::ofstream(passwordFile()) << kPassword << "\n";
  }
  if (runAs_) {
    // That user must own the folder, since initdb creates the data directory in it and the server
    // puts its socket there. Nothing else exists yet, so these two need no recursion.
    if (::chown(folder_.path().c_str(), runAs_->uid, runAs_->gid) != 0 ||
        ::chown(passwordFile().c_str(), runAs_->uid, runAs_->gid) != 0) {
      failure_ = "cannot give the folder to the unprivileged user";
      return;
    }
  }
  itest::CollectedRun init({.program = bin("initdb"),
                            .args = {"-D", data_.string(), "-U", "hub", "--auth-local=trust",
                                     "--auth-host=scram-sha-256",
                                     "--pwfile=" + passwordFile().string(), "-E", "UTF8",
                                     "--no-sync", "--locale=C"},
                            .folder = folder_.path(),
                            .runAs = runAs_});
  if (init.finish(120s).status != 0) {
    failure_ = "initdb failed: " + init.err() + init.out();
    return;
  }
  port_ = free_port();
  // The constructor reports trouble through failure_ and doesn't throw, so callers check failure()
  // before using the server.
  if (!start()) failure_ = "postgres did not start: " + itest::read_file(folder_.path() / "pg.err");
}

fs::path PgServer::bin(const char* program) const { return binDir_ / program; }

// Returns once a trivial statement succeeds, or false after 60 seconds. The socket directory must
// be the folder, because sql() looks for the server there.
bool PgServer::start() {
  server_ = std::make_unique<ChildProcess>(itest::Launch{
      .program = bin("postgres"),
      .args = {"-D", data_.string(), "-p", std::to_string(port_), "-c",
               "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=" + folder_.path().string(),
               "-c", "fsync=off", "-c", "max_connections=200"},
      .folder = folder_.path(),
      .stderrFile = folder_.path() / "pg.err",
      .runAs = runAs_});
  return itest::wait_for([&] { return sql("postgres", "SELECT 1"); }, 60s);
}

void PgServer::stop() {
  // SIGINT is PostgreSQL's fast shutdown: it ends open sessions, where SIGTERM would wait for
  // clients to leave.
  if (server_) server_->stop(SIGINT, 30s);
  server_.reset();
}

PgServer::~PgServer() { stop(); }

// Runs the statement through psql and tells only whether it succeeded. A host that starts with a
// slash is taken as a socket directory, which selects the passwordless local login.
bool PgServer::sql(const std::string& database, const std::string& statement) {
  itest::CollectedRun psql({.program = bin("psql"),
                            .args = {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", folder_.path().string(), "-p",
                                     std::to_string(port_), "-U", "hub", "-d", database, "-c",
                                     statement},
                            .folder = folder_.path(),
                            .runAs = runAs_});
  return psql.finish(60s).status == 0;
}

// The name goes in unquoted, so PostgreSQL folds it to lower case while the returned address keeps
// it as given: pass lower-case names made of letters, digits and underscores.
std::string PgServer::create(const std::string& name) {
  if (!sql("postgres", "CREATE DATABASE " + name)) {
    throw std::runtime_error("cannot create the database " + name);
  }
  // The address carries no password; Hub::start() hands the hub the password file instead.
  return "postgresql://hub@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

// The first call starts the server and later calls share it, including a failure, which isn't
// retried. It stops when the process exits.
PgServer& postgres() {
  static PgServer server;
  return server;
}

// --- HTTP -------------------------------------------------------------------------------------

Response http(int port, const std::string& method, const std::string& path, const QByteArray& body,
              const std::string& token) {
  // This is what the caller gets, untouched, if the hub can't be reached or closes without sending
  // a complete header.
  Response response;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The limit applies to each send or recv, not to the whole exchange; a silent hub makes recv
  // fail, which ends the read loop.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return response;
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  if (method == "POST") {
    request += "Content-Type: application/x-ndjson\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n";
  }
  request += "Connection: close\r\n\r\n";
  request.append(body.constData(), static_cast<std::size_t>(body.size()));
  std::size_t sent = 0;
  while (sent < request.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the hub has closed would raise SIGPIPE and end
    // the test program.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the hub may answer (413) before it has read everything
    sent += static_cast<std::size_t>(n);
  }
  std::string in;
  char buffer[65536];
  std::size_t header_end = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    // The 4 is the length of the blank line's "\r\n\r\n". Stopping at the announced length avoids
    // waiting for the hub to close.
    if (header_end != std::string::npos && in.size() >= header_end + 4 + length) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    in.append(buffer, static_cast<std::size_t>(n));
    // The header may arrive in several pieces, so the whole input is searched each time, and
    // parsed once when its end is in.
    if (header_end == std::string::npos) {
      header_end = in.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      std::size_t at = in.find("\r\n") + 2;
      // In "HTTP/1.1 200 OK" the status code starts at offset 9.
      response.status = std::stoi(in.substr(9, 3));
      while (at < header_end) {
        const std::size_t end = in.find("\r\n", at);
        const std::string line = in.substr(at, end - at);
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        // Header names are case-insensitive; lower case lets "Content-Length" be found as
        // "content-length".
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        response.headers[name] = value;
        at = end + 2;
      }
      // A reply without this header is taken to have an empty body.
      length = response.headers.count("content-length")
                   ? std::stoul(response.headers["content-length"])
                   : 0;
    }
  }
  ::close(fd);
  if (header_end != std::string::npos) {
    response.body = QByteArray::fromStdString(in.substr(header_end + 4, length));
  }
  return response;
}

// --- the hub ----------------------------------------------------------------------------------

int https_status(int port, const std::string& path, const std::string& ca) {
  itest::CollectedRun curl({.program = "/usr/bin/curl",
                            .args = {"--silent", "--output", "/dev/null", "--write-out",
                                     "%{http_code}", "--max-time", "20", "--cacert", ca,
                                     "https://127.0.0.1:" + std::to_string(port) + path}});
  const itest::ProgramRun& run = curl.finish(30s);
  // curl fails on a refused connection or an untrusted certificate, giving 0. An HTTP error such
  // as 503 is still a successful run for curl, so its code is returned.
  return run.status == 0 ? std::atoi(run.out.c_str()) : 0;
}

Hub::Hub(std::string db, std::vector<std::string> extra, std::string shellPrefix, std::string ca)
    : db_(std::move(db)),
      extra_(std::move(extra)),
      shellPrefix_(std::move(shellPrefix)),
      ca_(std::move(ca)) {
  if (db_.empty()) db_ = folder_.file("hub.sqlite");
  // sha256("tok-st1"), sha256("tok-st2")
  const auto line = [](const char* name, const char* token) {
    return std::string(name) + " " +
           QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex().toStdString() + "\n";
  };
  folder_.write("tokens", "# the test's stations\n" + line("st1", "tok-st1") +
                              line("st2", "tok-st2"));
  // Chosen once and kept for every start(), so a station given this hub's URL reaches it again
  // after a restart.
  port_ = free_port();
  // The result isn't kept, so a test first asks for /api/v1/health and shows errors() if that
  // fails.
  start();
}

Hub::~Hub() { kill(); }

// Call kill() before starting again: the old child is replaced only after the new one has been
// launched, and both would want the same port.
bool Hub::start() {
  std::vector<std::string> args = {"--db", db_, "--listen", "127.0.0.1:" + std::to_string(port_),
                                   "--tokens", folder_.file("tokens")};
  // Only a PostgreSQL address may reach postgres(), since that call would start the server for an
  // SQLite test too.
  if (db_.rfind("postgresql://", 0) == 0) {
    args.insert(args.end(), {"--db-password-file", postgres().passwordFile().string()});
  }
  args.insert(args.end(), extra_.begin(), extra_.end());
  itest::Launch launch{.program = itest::bin_dir() / "romwell-hub",
                       .args = args,
                       .folder = folder_.path(),
                       .stderrFile = folder_.path() / "hub.err"};
  // The prefix must end with its own separator, such as a semicolon. exec replaces the shell with
  // the hub, so the signal from kill() reaches the hub itself.
  if (!shellPrefix_.empty()) {
    // Run through the shell for what it sets up first (a file-size limit).
    std::string command = shellPrefix_ + " exec '" + launch.program.string() + "'";
    // Arguments are wrapped in single quotes, so none may contain one.
    for (const std::string& a : args) command += " '" + a + "'";
    launch.program = "/bin/bash";
    launch.args = {"-c", command};
  }
  child_ = std::make_unique<ChildProcess>(launch);
  return itest::wait_for(
      [&] {
        // A hub given a certificate doesn't answer plain HTTP, so it has to be polled over HTTPS.
        return ca_.empty() ? http(port_, "GET", "/api/v1/health").status == 200
                           : https_status(port_, "/api/v1/health", ca_) == 200;
      },
      30s);
}

void Hub::kill() {
  // SIGKILL leaves the hub no chance to finish anything, so a restart sees just what had reached
  // its database.
  if (child_) child_->stop(SIGKILL);
  child_.reset();
}

std::string Hub::errors() const { return itest::read_file(folder_.path() / "hub.err"); }

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

void BackendTest::SetUp() {
  // Leaving before postgres() is called lets the SQLite variants run without PostgreSQL installed.
  if (GetParam() != Backend::Postgres) return;
  ASSERT_EQ(postgres().failure(), "");
  // Process id and counter give each test its own database, for example t4242_1 and then t4242_2.
  static int count = 0;
  db_ = postgres().create("t" + std::to_string(::getpid()) + "_" + std::to_string(++count));
}

// -1 marks a reply without the number, so an error answer can't pass for a count of 0.
int stored(const Response& r) { return r.json().object().value("stored").toInt(-1); }
int duplicates(const Response& r) { return r.json().object().value("duplicates").toInt(-1); }

// --- lines ------------------------------------------------------------------------------------

std::string run_id(int count, const std::string& stream) {
  // Count 7 of stream "s" gives "s-0007"; counts above 9999 just grow longer, and the buffer holds
  // any int.
  char number[16];
  std::snprintf(number, sizeof number, "%04d", count);
  return stream + "-" + number;
}

std::string sha_of(const std::string& seed) {
  return QCryptographicHash::hash(QByteArray::fromStdString(seed), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

std::string later(const std::string& time, int seconds) {
  return QDateTime::fromString(q(time), Qt::ISODateWithMs)
      .addSecs(seconds)
      .toUTC()
      .toString("yyyy-MM-ddTHH:mm:ss.zzzZ")
      .toStdString();
}
}  // namespace

QJsonObject start_line(const std::string& time) {
  return {{"event", "start"},  {"schema", 1},         {"tool", "romwell-run"},
          {"version", "1.01"}, {"script", "flash.sld"}, {"script_sha256", QJsonValue::Null},
          {"settings", "LoaderDefault.ini"}, {"host", "line3"},
          {"ports", QJsonArray{"COM3", "COM4"}}, {"t", 0.0004}, {"time", q(time)}};
}

QJsonObject unit_start_line(const std::string& run, const std::string& unit,
                            const std::string& unitId, const std::string& time) {
  return {{"event", "unit_start"}, {"run", q(run)}, {"unit", q(unit)}, {"device", "/dev/ttyUSB0"},
          {"unit_id", q(unitId)}, {"t", 1.2}, {"time", q(time)}};
}

// "ok" follows from the counts: 10 of 12 blocks sent gives false. Sizes, sums and speed stay fixed
// whatever the counts.
QJsonObject upload_line(const std::string& run, const std::string& unit, const std::string& sha,
                        const std::string& time, int blocks, int sent) {
  return {{"event", "upload"}, {"run", q(run)}, {"unit", q(unit)}, {"file", "fw.bin"},
          {"size", 12345}, {"sum", "3f2a"}, {"sent_size", 12345}, {"sent_sum", "3f2a"},
          {"sha256", q(sha)}, {"address", "0x8000"}, {"version", "V1"}, {"blocks", blocks},
          {"blocks_sent", sent}, {"seconds", 3.3}, {"bytes_per_second", 3741},
          {"line_rate_fraction", 0.97}, {"ok", blocks == sent}, {"t", 6.1}, {"time", q(time)}};
}

// Only "completed" gives exit 0; any other outcome gives 1.
QJsonObject end_line(const std::string& run, const std::string& unit, const std::string& outcome,
                     const std::string& time) {
  return {{"event", "end"}, {"run", q(run)}, {"unit", q(unit)}, {"outcome", q(outcome)},
          {"exit", outcome == "completed" ? 0 : 1}, {"seconds", 5.1}, {"t", 6.3},
          {"time", q(time)}};
}

// Lines are numbered consecutively: three lines with firstSeq 5 get 5, 6 and 7. Building a body
// again with the same arguments repeats the same stream and seq pairs, which is how to send
// duplicates.
QByteArray body_of(const std::vector<QJsonObject>& lines, long long firstSeq,
                   const std::string& stream) {
  QByteArray body;
  long long seq = firstSeq;
  for (const QJsonObject& line : lines) {
    const QJsonObject item{{"stream", q(stream)}, {"seq", seq++}, {"line", line}};
    // The compact form has no line breaks, which keeps each item on one line as newline-delimited
    // JSON needs.
    body += QJsonDocument(item).toJson(QJsonDocument::Compact) + "\n";
  }
  return body;
}

// The upload is stamped 5 seconds after the start and the end 6 seconds after. The outcome changes
// only the end line; the upload line is the same for a failed run.
std::vector<QJsonObject> unit_run(int count, const std::string& unitId, const std::string& sha,
                                  const std::string& startTime, const std::string& outcome,
                                  const std::string& unit) {
  const std::string run = run_id(count);
  return {unit_start_line(run, unit, unitId, startTime),
          upload_line(run, unit, sha, later(startTime, 5)),
          end_line(run, unit, outcome, later(startTime, 6))};
}

}  // namespace romwell::hubtest
