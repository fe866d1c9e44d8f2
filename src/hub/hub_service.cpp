/*
 * Turns the command line and an optional configuration file into options, and runs the hub with
 * them until a signal ends it. parse_hub_options says what to do: show a text, hash a token or
 * run; run_hub then checks the options against each other, opens the database, loads the token
 * files, sets up TLS and listens, in that order, so a fault is reported before any request is
 * taken. Signals pass through a pipe into the Qt event loop, where SIGHUP reloads the tokens and
 * the others quit.
 */
#include "hub/hub_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QUuid>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <unistd.h>

#include "cli/option_table.h"
#include "hub/hub_database.h"
#include "hub/hub_server.h"
#include "hub/token_file.h"

namespace romwell::hub {
namespace {

// One table feeds the parser, the help text and the completion table. An option with a value also
// needs an entry in the `values` map of parse_hub_options, and one in read_hub_config if the file
// may set it; otherwise it is accepted and has no effect.
constexpr cli::Option kOptions[] = {
    {"", "db", "DB", R"(the database: a SQLite file (default
$XDG_DATA_HOME/romwell/hub.sqlite), or
postgresql://USER@HOST:PORT/DB; its password comes from
--db-password-file, PGPASSWORD or ~/.pgpass, never from the address)",
     cli::Offer::Files},
    {"", "db-password-file", "FILE", "the PostgreSQL password: the file's first line",
     cli::Offer::Files},
    {"", "listen", "HOST:PORT", R"(where to take requests (default 127.0.0.1:8470; port 0: one
the system picks, printed at start))"},
    {"", "tokens", "FILE", R"(the stations' tokens: lines NAME SHA256HEX (the station's
name, the SHA-256 of its token); read again when it changes
or on SIGHUP)",
     cli::Offer::Files},
    {"", "read-tokens", "FILE", R"(the readers' tokens (same form), needed for the read API and
the feed; without it reads need none, which is allowed only
when the hub listens on loopback)",
     cli::Offer::Files},
    {"", "cert", "FILE", R"(serve HTTPS with this PEM certificate (and --key), followed
by the intermediate certificates that signed it, if any)",
     cli::Offer::Files},
    {"", "key", "FILE", "the PEM private key of --cert", cli::Offer::Files},
    {"", "config", "FILE", R"(read the options the command line leaves out from FILE:
KEY=VALUE lines, DB, DB_PASSWORD_FILE, LISTEN, TOKENS,
READ_TOKENS, CERT, KEY)",
     cli::Offer::Files},
    {"", "hash-token", "NAME", R"(print the tokens file's line for NAME and the token read
from standard input, and exit)"},
    {"h", "help", "", "show this text and exit"},
    {"V", "version", "", "print the version and exit"},
};

constexpr cli::Program kProgram{"romwell-hub", kOptions, cli::Offer::Nothing, 24};

const char kUsage[] = R"(Usage: romwell-hub [OPTION]...
Collects the records of Romwell's stations into one database and serves them: the
stations post their record lines (POST /api/v1/lines, with a station's token), readers
search the units' runs, a run's record, the stations' ports and the pass rate, and follow
the lines as they are stored (GET /api/v1/events). The API is described in HUB.md of the
documentation.

)";

const char kAfterOptions[] = R"(
Signals: SIGHUP reads the token files again; SIGTERM and SIGINT end the hub.

Exit status: 0 when ended by a signal (or after --help, --version, --hash-token), 1 when
it cannot start (the database, the address, the certificate), 2 for bad arguments.

Example: a station's token, its line for the tokens file:
  head -c 32 /dev/urandom | base64 > station-3.token
  romwell-hub --hash-token station-3 < station-3.token >> /etc/romwell/hub-tokens
)";

QString option_value(const QCommandLineParser& parser, std::string_view name) {
  return parser.value(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

// Messages go to standard error, which keeps standard output for the one line that tells where the
// hub listens.
void say(const QString& text) {
  const QByteArray bytes = ("romwell-hub: " + text + "\n").toUtf8();
  std::fwrite(bytes.data(), 1, static_cast<std::size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

// HOST:PORT, [IPv6]:PORT; "localhost" is 127.0.0.1, "*" every address.
bool parse_listen(const QString& text, QHostAddress& host, quint16& port, std::string& error) {
  // The last colon divides host from port, as an IPv6 address has colons of its own: "[::1]:8470"
  // gives "[::1]" and 8470, and the brackets are then taken off. A text without a host, such as
  // ":8470", is refused.
  const qsizetype colon = text.lastIndexOf(':');
  bool ok = false;
  const uint number = colon > 0 ? text.mid(colon + 1).toUInt(&ok) : 0;
  QString name = colon > 0 ? text.left(colon) : QString();
  if (name.startsWith('[') && name.endsWith(']')) name = name.mid(1, name.size() - 2);
  // The range is checked on the wider type, because the later cast to quint16 would quietly turn
  // 65537 into 1.
  if (!ok || number > 65535) {
    error = "--listen " + text.toStdString() + ": not HOST:PORT";
    return false;
  }
  if (name == "localhost") {
    host = QHostAddress(QHostAddress::LocalHost);
  } else if (name == "*") {
    host = QHostAddress(QHostAddress::Any);
  } else if (!host.setAddress(name)) {
    error = "--listen " + text.toStdString() + ": " + name.toStdString() +
            " is not an IP address (or localhost, or *)";
    return false;
  }
  port = static_cast<quint16>(number);
  return true;
}

// The way from the signal handler to the event loop: on_signal writes to [1], and the notifier in
// run_hub reads from [0]. It is global because a signal handler can be given no context.
int signal_pipe[2] = {-1, -1};

// A handler may interrupt the program anywhere, so it calls only write, which is allowed there;
// reloading files or quitting Qt is not. The signal's number travels as a single byte.
void on_signal(int number) {
  const char byte = static_cast<char>(number);
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
}

bool read_first_line(const QString& path, QString& out, std::string& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = "cannot read " + path.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  // At most 4096 bytes are read. Only the line end is cut, "\r\n" included; spaces stay, since
  // they may belong to a password. An empty file gives an empty text and still counts as read.
  QByteArray line = file.readLine(4096);
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  out = QString::fromUtf8(line);
  return true;
}

}  // namespace

std::string hub_usage() { return kUsage + cli::options_help(kProgram) + kAfterOptions; }
std::string hub_version() { return std::string("romwell-hub ") + ROMWELL_VERSION + "\n"; }
std::string hub_completion_table() { return cli::completion_table(kProgram); }

// The switches that only print are looked at before any value, so --help works even next to an
// empty --db. The configuration file comes last, when the fields from the command line are already
// filled and can take precedence. `error` is set when the result is Bad.
HubParse parse_hub_options(const QStringList& arguments, HubOptions& options, std::string& error) {
  QCommandLineParser parser;
  // With this mode "-db FILE" is read as --db instead of as the single letters d and b.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOptions(cli::parser_options(kProgram));
  if (!parser.parse(arguments)) {
    error = parser.errorText().toStdString();
    return HubParse::Bad;
  }
  if (!parser.positionalArguments().isEmpty()) {
    error = "unexpected argument " + parser.positionalArguments().first().toStdString();
    return HubParse::Bad;
  }
  if (parser.isSet(QString::fromLatin1(cli::kCompletionTable.data(),
                                       static_cast<qsizetype>(cli::kCompletionTable.size())))) {
    return HubParse::CompletionTable;
  }
  if (parser.isSet("help")) return HubParse::Help;
  if (parser.isSet("version")) return HubParse::Version;
  const std::map<std::string_view, QString*> values = {
      {"db", &options.db},           {"db-password-file", &options.dbPasswordFile},
      {"listen", &options.listen},   {"tokens", &options.tokens},
      {"read-tokens", &options.readTokens}, {"cert", &options.cert},
      {"key", &options.key},         {"config", &options.config},
      {"hash-token", &options.hashTokenName}};
  for (const auto& [name, field] : values) {
    const QString key = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    if (!parser.isSet(key)) continue;
    *field = option_value(parser, name);
    // An empty value is refused here, so from now on an empty field means that the option was not
    // given; read_hub_config and run_hub rely on that.
    if (field->isEmpty()) {
      error = "--" + std::string(name) + " needs a value";
      return HubParse::Bad;
    }
  }
  // This stands before the configuration is read, so hashing a token does not depend on a readable
  // configuration file.
  if (!options.hashTokenName.isNull()) return HubParse::HashToken;
  if (!options.config.isEmpty() && !read_hub_config(options.config, options, error)) {
    return HubParse::Bad;
  }
  return HubParse::Run;
}

// Fills only fields that are still empty, so the first of two lines with the same key wins. It
// stops at the first bad line and names it by number; the fields set before that line keep their
// values.
bool read_hub_config(const QString& path, HubOptions& options, std::string& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = "cannot read " + path.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  const std::map<QString, QString*> keys = {
      {"DB", &options.db},         {"DB_PASSWORD_FILE", &options.dbPasswordFile},
      {"LISTEN", &options.listen}, {"TOKENS", &options.tokens},
      {"READ_TOKENS", &options.readTokens}, {"CERT", &options.cert},
      {"KEY", &options.key}};
  int number = 0;
  while (!file.atEnd()) {
    ++number;
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const qsizetype equals = line.indexOf('=');
    // A line without "=" or with nothing before it gets an empty key, which is not in the map and
    // so ends in the error below. Only the first "=" divides, so a value may contain more of them.
    const QString key = equals > 0 ? line.left(equals).trimmed() : QString();
    QString value = equals > 0 ? line.mid(equals + 1).trimmed() : QString();
    // One pair of surrounding quotes is taken off after trimming: DB = "/srv/hub.sqlite" gives
    // /srv/hub.sqlite. There are no escapes, and quotes inside stay.
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
      value = value.mid(1, value.size() - 2);
    }
    const auto at = keys.find(key);
    if (at == keys.end()) {
      error = path.toStdString() + ":" + std::to_string(number) +
              ": not KEY=VALUE with a KEY of DB, DB_PASSWORD_FILE, LISTEN, TOKENS, READ_TOKENS, "
              "CERT, KEY";
      return false;
    }
    // The command line wins; an empty value leaves the default.
    if (at->second->isEmpty() && !value.isEmpty()) *at->second = value;
  }
  return true;
}

QString default_database_file() {
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is passed over like an empty one; with it, the database's place would
  // depend on the directory the hub is started from.
  if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + "/.local/share";
  return data + "/romwell/hub.sqlite";
}

// Uses the first line of the input only and trims it, as the server trims the token of a request:
// "abc\r\n" hashes "abc". If the line end were hashed too, the token sent by the station would not
// match. The result ends in a newline, ready to be appended to a tokens file.
bool hash_token(const QString& name, const QByteArray& input, QByteArray& line,
                std::string& error) {
  if (!is_token_name(name)) {
    error = "--hash-token " + name.toStdString() +
            ": a name is one word of letters, digits, '.', '_' and '-'";
    return false;
  }
  QByteArray token = input;
  const qsizetype end = token.indexOf('\n');
  if (end >= 0) token.truncate(end);
  if (token.endsWith('\r')) token.chop(1);
  token = token.trimmed();
  if (token.isEmpty()) {
    error = "--hash-token: no token on standard input";
    return false;
  }
  line = token_line(name, token) + '\n';
  return true;
}

// Runs the hub and returns the exit status: 2 for options that are wrong or do not fit together, 1
// when something fails at start, 0 after a signal. A QCoreApplication must exist already, as the
// event loop runs in here.
int run_hub(const HubOptions& given) {
  HubOptions options = given;
  std::string error;
  if (options.db.isEmpty()) options.db = default_database_file();
  std::optional<DatabaseAddress> address = parse_database_address(options.db, error);
  QHostAddress host(QHostAddress::LocalHost);
  quint16 port = 8470;
  if (address && !options.listen.isEmpty()) parse_listen(options.listen, host, port, error);
  // One test covers both parsers: --listen is parsed only when the database address was good, so
  // `error` holds the first fault. Past this point `address` is used without another check.
  if (!error.empty()) {
    say(QString::fromStdString(error));
    return 2;
  }
  if (!options.dbPasswordFile.isEmpty()) {
    if (address->kind != DatabaseAddress::Kind::Postgres) {
      say("--db-password-file is for a PostgreSQL database");
      return 2;
    }
    if (!read_first_line(options.dbPasswordFile, address->password, error)) {
      say(QString::fromStdString(error));
      return 1;
    }
  }
  // True when exactly one of the two is given; neither means plain HTTP.
  if (options.cert.isEmpty() != options.key.isEmpty()) {
    say("--cert and --key go together");
    return 2;
  }
  const bool loopback = host.isLoopback();
  // Without read tokens the server gets a null `readers` and lets every read pass, so this is the
  // place that keeps such a hub on loopback. "*" is not loopback and needs the tokens too.
  if (options.readTokens.isEmpty() && !loopback) {
    say("listening beyond loopback needs --read-tokens: reads would be open to the network");
    return 2;
  }

  // A full file system or a file-size limit must fail a write, not end the hub.
  std::signal(SIGXFSZ, SIG_IGN);
  // Writing to a connection or pipe whose other end is gone then returns an error instead of
  // killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The pipe has to exist before the handlers are installed, because on_signal writes to it at
  // once.
  if (::pipe(signal_pipe) != 0) {
    say("cannot set up the signals");
    return 1;
  }
  std::signal(SIGHUP, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);

  std::unique_ptr<HubDatabase> database;
  try {
    database = std::make_unique<HubDatabase>(*address, QUuid::createUuid().toString());
  } catch (const std::exception& fault) {
    // The address is put together again from its parts for the message, and the password is left
    // out.
    say("cannot open the database " +
        (address->kind == DatabaseAddress::Kind::Postgres
             ? QStringLiteral("postgresql://%1@%2:%3/%4")
                   .arg(address->user, address->host)
                   .arg(address->port)
                   .arg(address->database)
             : address->file) +
        ": " + QString::fromUtf8(fault.what()));
    return 1;
  }

  TokenFile writers(options.tokens);
  std::unique_ptr<TokenFile> readers;
  if (!options.readTokens.isEmpty()) readers = std::make_unique<TokenFile>(options.readTokens);
  const auto tell = [](const TokenFile& file, const char* what, int entries,
                       const QStringList& errors) {
    for (const QString& e : errors) say(file.path() + ": " + e);
    say(QStringLiteral("%1 %2 from %3").arg(entries).arg(QLatin1String(what), file.path()));
  };
  // Used at start and again for SIGHUP. It holds references to locals of run_hub, which works
  // because the event loop ends before this function returns.
  const auto reload = [&] {
    std::vector<std::string> errors;
    writers.reload(errors);
    QStringList texts;
    for (const std::string& e : errors) texts << QString::fromStdString(e);
    if (!options.tokens.isEmpty()) tell(writers, "station tokens", int(writers.size()), texts);
    if (readers) {
      errors.clear();
      texts.clear();
      readers->reload(errors);
      for (const std::string& e : errors) texts << QString::fromStdString(e);
      tell(*readers, "read tokens", int(readers->size()), texts);
    }
  };
  reload();
  if (options.tokens.isEmpty()) say("no --tokens: no station can store lines");
  QObject::connect(&writers, &TokenFile::reloaded, [&](int n, const QStringList& errors) {
    tell(writers, "station tokens", n, errors);
  });
  if (readers) {
    QObject::connect(readers.get(), &TokenFile::reloaded, [&](int n, const QStringList& errors) {
      tell(*readers, "read tokens", n, errors);
    });
  }

  // The server is declared after the database and the token files it uses, so it is destroyed
  // before them when run_hub returns.
  HubServer server(*database, writers, readers.get());
  if (!options.cert.isEmpty()) {
    QFile certFile(options.cert);
    QFile keyFile(options.key);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
      say("cannot read the certificate or its key: " + options.cert + ", " + options.key);
      return 1;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&certFile, QSsl::Pem);
    // QSslKey has to be told the algorithm, so RSA is tried first and then EC. The first try has
    // read the file to its end, hence the seek back to 0 before the second.
    QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) {
      keyFile.seek(0);
      key = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
    }
    if (chain.isEmpty() || key.isNull()) {
      say("not a PEM certificate and private key: " + options.cert + ", " + options.key);
      return 1;
    }
    // The whole chain as the file gives it: the hub's certificate first, then the
    // intermediates that signed it, which a client knowing only the root needs to be sent.
    QSslConfiguration tls;
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::SecureProtocols);
    server.sslSetup(tls);
  }
  const quint16 bound = server.listen(host, port);
  if (bound == 0) {
    say(QStringLiteral("cannot listen on %1:%2").arg(host.toString()).arg(port));
    return 1;
  }
  {
    const QString where = host.protocol() == QAbstractSocket::IPv6Protocol
                              ? "[" + host.toString() + "]"
                              : host.toString();
    const QByteArray line =
        QStringLiteral("romwell-hub: listening on %1://%2:%3, database schema %4\n")
            .arg(options.cert.isEmpty() ? "http" : "https", where)
            .arg(bound)
            .arg(hub_schema_version())
            .toUtf8();
    std::fwrite(line.data(), 1, static_cast<std::size_t>(line.size()), stdout);
    // Without the flush the line would stay in the buffer when standard output is a pipe or a
    // file, and a program waiting there for the port would not see it.
    std::fflush(stdout);
  }

  // A signal that came during the start is not lost: its byte waits in the pipe and is read once
  // the event loop runs.
  QSocketNotifier signalNotifier(signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
    char byte = 0;
    // One byte is one signal. If more are waiting, the notifier fires again, so a single read per
    // call is enough.
    if (::read(signal_pipe[0], &byte, 1) != 1) return;
    if (byte == SIGHUP) {
      reload();
    } else {
      QCoreApplication::quit();
    }
  });
  QCoreApplication::exec();
  say("ended");
  return 0;
}

}  // namespace romwell::hub
