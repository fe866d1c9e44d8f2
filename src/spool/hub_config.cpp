/*
 * Turns a station's options and environment into the checked values of a HubConfig, and derives
 * the posting address from the hub's. Each parser returns nothing and writes one message to
 * `error` at the first check that fails. The functions share no state, so they can be called in
 * any order. The two file readers test the path, open it, then read at most one byte past a fixed
 * cap.
 */
#include "spool/hub_config.h"

#include <QFile>
#include <QFileInfo>

namespace romwell::spool {

namespace {

// A token file is one short line; more is no token file.
constexpr qint64 kMaxTokenFile = 64 << 10;
// A file of certificate authorities holds a few certificates (a system's whole bundle is
// some 200 KiB).
constexpr qint64 kMaxCaFile = 4 << 20;

// A signed char holds bytes from 0x80 up as negative numbers, which the lower bound catches; with
// an unsigned char the upper bound does. Empty text passes, so the caller tests for that first.
bool visible_ascii(const QByteArray& text) {
  for (const char c : text) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

std::optional<QUrl> parse_hub_url(const QString& text, std::string& error) {
  // Strict mode refuses malformed text instead of repairing it, as QUrl's default mode would.
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
    error = "--hub '" + text.toStdString() +
            "': expected the hub's address, http://HOST[:PORT] or https://HOST[:PORT]";
    return std::nullopt;
  }
  // This message leaves the address out, because it would print the password.
  if (!url.userInfo().isEmpty()) {
    error = "--hub: the address names a user or password; the station's token goes in " +
            std::string(kTokenVariable) + " or --hub-token-file, never in the address";
    return std::nullopt;
  }
  if (url.hasQuery() || url.hasFragment()) {
    error = "--hub '" + text.toStdString() + "': the hub's address takes no query or fragment";
    return std::nullopt;
  }
  return url;
}

std::optional<std::int64_t> parse_spool_max(const QString& text, std::string& error) {
  bool ok = false;
  const qlonglong mib = text.toLongLong(&ok, 10);
  // toLongLong takes a leading plus sign, so "+64" has to be refused by its text.
  if (!ok || mib < 1 || mib > kMaxSpoolMiB || text.startsWith('+')) {
    error = "--hub-spool-max '" + text.toStdString() + "': expected MiB, from 1 to " +
            std::to_string(kMaxSpoolMiB);
    return std::nullopt;
  }
  // MiB to bytes: 64 becomes 67108864, and the largest bound, 2^20 MiB, becomes 2^40, well inside
  // 64 bits.
  return static_cast<std::int64_t>(mib) << 20;
}

std::optional<QByteArray> read_hub_token(const std::optional<QString>& tokenFile,
                                         std::string& error) {
  QByteArray token;
  // Once a file is named, its failure is final: the environment variable is not tried instead.
  if (tokenFile) {
    const std::string name = tokenFile->toStdString();
    const QFileInfo info(*tokenFile);
    if (!info.exists()) {
      error = "--hub-token-file " + name + ": no such file";
      return std::nullopt;
    }
    if (!info.isFile()) {
      error = "--hub-token-file " + name + ": not a regular file";
      return std::nullopt;
    }
    QFile file(*tokenFile);
    if (!file.open(QIODevice::ReadOnly)) {
      error = "--hub-token-file " + name + ": " + file.errorString().toStdString();
      return std::nullopt;
    }
    // The extra byte tells the cases apart: 65537 bytes back mean the file is too large, while
    // exactly 65536 still pass.
    const QByteArray content = file.read(kMaxTokenFile + 1);
    if (content.size() > kMaxTokenFile) {
      error = "--hub-token-file " + name + ": too large for a token (one line)";
      return std::nullopt;
    }
    token = content.left(content.indexOf('\n')).trimmed();
    if (token.isEmpty()) {
      error = "--hub-token-file " + name + ": its first line holds no token";
      return std::nullopt;
    }
  } else {
    token = qgetenv(kTokenVariable).trimmed();
    if (token.isEmpty()) {
      error = std::string("--hub needs the station's token: set ") + kTokenVariable +
              " or give --hub-token-file FILE";
      return std::nullopt;
    }
  }
  if (!visible_ascii(token)) {
    error = std::string("the hub token (") +
            (tokenFile ? "--hub-token-file" : kTokenVariable) +
            ") holds a blank or a character that is not visible ASCII";
    return std::nullopt;
  }
  return token;
}

std::optional<QList<QSslCertificate>> read_hub_ca(const QString& file, std::string& error) {
  const std::string name = file.toStdString();
  const QFileInfo info(file);
  if (!info.exists()) {
    error = "--hub-ca " + name + ": no such file";
    return std::nullopt;
  }
  if (!info.isFile()) {
    error = "--hub-ca " + name + ": not a regular file";
    return std::nullopt;
  }
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) {
    error = "--hub-ca " + name + ": " + in.errorString().toStdString();
    return std::nullopt;
  }
  const QByteArray content = in.read(kMaxCaFile + 1);
  if (content.size() > kMaxCaFile) {
    error = "--hub-ca " + name + ": too large for a file of certificates";
    return std::nullopt;
  }
  QList<QSslCertificate> certificates = QSslCertificate::fromData(content, QSsl::Pem);
  certificates.removeIf([](const QSslCertificate& c) { return c.isNull(); });
  if (certificates.isEmpty()) {
    error = "--hub-ca " + name + ": holds no PEM certificate (-----BEGIN CERTIFICATE-----)";
    return std::nullopt;
  }
  return certificates;
}

QUrl lines_url(const QUrl& hub) {
  QUrl url = hub;
  // Trailing slashes are cut so that the join has exactly one: the paths "" and "/" both give
  // "/api/v1/lines", and "/base/" gives "/base/api/v1/lines".
  QString path = url.path();
  while (path.endsWith('/')) path.chop(1);
  url.setPath(path + "/api/v1/lines");
  return url;
}

std::string hub_name(const QUrl& hub) {
  return hub.toString().toStdString();
}

}  // namespace romwell::spool
