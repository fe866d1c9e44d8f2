// The stations' (and the readers') tokens: a file of lines "NAME SHA256HEX", the name and the
// SHA-256 of its token, so the file holds no secret. Blank lines and lines starting with # are
// skipped. The hub reads it again when it changes (or on SIGHUP): a line removed revokes its
// name at once.
#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace romwell::hub {

struct TokenEntry {
  QString name;
  QByteArray sha256;   // 32 bytes
};

// The entries of a token file's text. A line that is not "NAME SHA256HEX" is left out and
// named in `errors` by its number (never its text).
std::vector<TokenEntry> parse_tokens(const QByteArray& text, std::vector<std::string>& errors);

// The line of a token file for `name` and its `token`: "NAME SHA256HEX".
QByteArray token_line(const QString& name, const QByteArray& token);

// A name is one word of letters, digits and . _ - (it names a station in the database).
bool is_token_name(const QString& name);

// The name whose token this is, comparing the token's hash with every entry in constant time
// (the time does not tell which entry, or how much of one, matched).
std::optional<QString> match_token(const std::vector<TokenEntry>& entries,
                                   const QByteArray& token);

// A token file kept up to date: read at construction, then again when the file (or the folder
// holding it, as editors replace a file) changes, or when reload() is called.
class TokenFile : public QObject {
  Q_OBJECT
 public:
  // `path` empty: no file, no name matches.
  explicit TokenFile(QString path, QObject* parent = nullptr);

  // Reads the file again; its good lines replace every entry (a file that is gone or cannot
  // be read leaves none: every name is revoked until it is back). What was wrong, in
  // `errors`: the file, or each bad line.
  void reload(std::vector<std::string>& errors);
  std::optional<QString> match(const QByteArray& token) const;
  const QString& path() const { return path_; }
  std::size_t size() const { return entries_.size(); }

 signals:
  // After a read caused by a change: how many entries there are, and what was wrong.
  void reloaded(int entries, const QStringList& errors);

 private:
  void watch();
  void changed();

  QString path_;
  std::vector<TokenEntry> entries_;
  QFileSystemWatcher watcher_;
};

}  // namespace romwell::hub
