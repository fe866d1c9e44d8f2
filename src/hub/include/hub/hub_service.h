// romwell-hub as a program: its options (one table: parser, help, completion), its
// configuration file (/etc/romwell/hub.conf: the options as KEY=VALUE), --hash-token, and the
// service itself (the database opened and migrated, the tokens watched, the HTTP server
// listening, SIGHUP reading the tokens again, SIGTERM ending it).
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace romwell::hub {

struct HubOptions {
  QString db;              // a SQLite file or postgresql://USER@HOST:PORT/DB
  QString dbPasswordFile;
  QString listen;          // HOST:PORT
  QString tokens;
  QString readTokens;
  QString cert;
  QString key;
  QString config;
  QString hashTokenName;   // --hash-token NAME
};

enum class HubParse { Run, Help, Version, CompletionTable, HashToken, Bad };

HubParse parse_hub_options(const QStringList& arguments, HubOptions& options, std::string& error);

// Fills the options the command line left unset from a configuration file of KEY=VALUE lines
// (DB, DB_PASSWORD_FILE, LISTEN, TOKENS, READ_TOKENS, CERT, KEY; # starts a comment).
bool read_hub_config(const QString& path, HubOptions& options, std::string& error);

// Where the hub keeps its SQLite file when --db names none: $XDG_DATA_HOME/romwell/hub.sqlite
// (~/.local/share/romwell/hub.sqlite without it).
QString default_database_file();

std::string hub_usage();
std::string hub_version();
std::string hub_completion_table();

// --hash-token: the token read from `input` (its first line), the tokens file's line for it;
// false with `error` for an empty token or a bad name.
bool hash_token(const QString& name, const QByteArray& input, QByteArray& line,
                std::string& error);

// Runs the service until SIGTERM or SIGINT; the exit status (0, 1 when it cannot start).
int run_hub(const HubOptions& options);

}  // namespace romwell::hub
