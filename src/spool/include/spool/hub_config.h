// Where a station reports its record: the hub's address, the station's token, the spool folder
// and its bound, checked once where a program starts (romwell-run's options, the station
// window's command line).
//
// The token comes from the environment (ROMWELL_HUB_TOKEN) or a file (--hub-token-file), never
// from the command line, where every user of the machine could read it. It is kept in memory
// only: no message, spool file, record or settings file ever holds it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <string>

namespace romwell::spool {

inline constexpr char kTokenVariable[] = "ROMWELL_HUB_TOKEN";
inline constexpr std::int64_t kDefaultSpoolMiB = 64;
// Beyond this a bound is surely a typing error (and its bytes would overflow nothing, but no
// station keeps a terabyte of lines).
inline constexpr std::int64_t kMaxSpoolMiB = 1 << 20;

struct HubConfig {
  QUrl url;          // http:// or https://, without user, query or fragment
  QByteArray token;  // the bearer token, visible ASCII
  // --hub-ca: the only certificate authorities an https:// hub's certificate is checked
  // against (a factory's own, or the hub's self-signed certificate); empty: the system's.
  QList<QSslCertificate> caCertificates;
  QString spoolFolder;
  std::int64_t spoolMaxBytes = kDefaultSpoolMiB << 20;
};

// The hub's address from --hub, or nothing with `error` set: it must be http:// or https://
// with a host, and name no user or password (a secret in an address ends up in every message
// that names the hub), no query and no fragment.
std::optional<QUrl> parse_hub_url(const QString& text, std::string& error);

// The spool's bound from --hub-spool-max (MiB, a whole number from 1), or nothing with `error`.
std::optional<std::int64_t> parse_spool_max(const QString& text, std::string& error);

// The token: the first line of `tokenFile` when given, else ROMWELL_HUB_TOKEN; blanks around it
// are dropped. Nothing with `error` set when neither gives one, the file cannot be read (or is
// no regular file), or the token holds anything but visible ASCII (a line break in it would add
// a header of its own to every request). The error never quotes the token.
std::optional<QByteArray> read_hub_token(const std::optional<QString>& tokenFile,
                                         std::string& error);

// The certificates of --hub-ca FILE (PEM, one or more), or nothing with `error` set: the file
// is missing, no regular file, unreadable, or holds no PEM certificate.
std::optional<QList<QSslCertificate>> read_hub_ca(const QString& file, std::string& error);

// The spool folder when none is given: $XDG_STATE_HOME/romwell/spool
// (~/.local/state/romwell/spool) on Linux, %LOCALAPPDATA%\Romwell\spool on Windows.
QString default_spool_folder();

// The address the lines are posted to: "{HUB}/api/v1/lines".
QUrl lines_url(const QUrl& hub);

// The hub as messages name it: its address as given (it holds no secret: see parse_hub_url).
std::string hub_name(const QUrl& hub);

}  // namespace romwell::spool
