#include "hub/token_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QList>

namespace romwell::hub {

bool is_token_name(const QString& name) {
  if (name.isEmpty() || name.size() > 128) return false;
  for (const QChar c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<TokenEntry> parse_tokens(const QByteArray& text, std::vector<std::string>& errors) {
  std::vector<TokenEntry> entries;
  const QList<QByteArray> lines = text.split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QList<QByteArray> words = line.simplified().split(' ');
    const QString name = words.size() == 2 ? QString::fromUtf8(words[0]) : QString();
    const QByteArray hash = words.size() == 2 ? QByteArray::fromHex(words[1]) : QByteArray();
    const bool hex = words.size() == 2 && words[1].size() == 64 &&
                     std::all_of(words[1].begin(), words[1].end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                              (c >= 'A' && c <= 'F');
                     });
    if (!is_token_name(name) || !hex || hash.size() != 32) {
      errors.push_back("line " + std::to_string(i + 1) +
                       ": not NAME SHA256HEX (a name of letters, digits, . _ -; 64 hexadecimal "
                       "digits)");
      continue;
    }
    entries.push_back({name, hash});
  }
  return entries;
}

QByteArray token_line(const QString& name, const QByteArray& token) {
  return name.toUtf8() + ' ' + QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

std::optional<QString> match_token(const std::vector<TokenEntry>& entries,
                                   const QByteArray& token) {
  const QByteArray hash = QCryptographicHash::hash(token, QCryptographicHash::Sha256);
  const TokenEntry* found = nullptr;
  // Every entry is compared whole, the last match kept without a branch on the bytes.
  for (const TokenEntry& entry : entries) {
    unsigned char diff = 0;
    for (qsizetype i = 0; i < 32; ++i) {
      diff |= static_cast<unsigned char>(hash[i] ^ entry.sha256[i]);
    }
    const bool same = diff == 0;
    found = same ? &entry : found;
  }
  if (token.isEmpty() || !found) return std::nullopt;
  return found->name;
}

TokenFile::TokenFile(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {
  if (path_.isEmpty()) return;
  std::vector<std::string> ignored;
  reload(ignored);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &TokenFile::changed);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &TokenFile::changed);
}

void TokenFile::watch() {
  // The file itself (rewritten in place), and its folder (a file replaced by a rename, or
  // removed and made again, is another file the watch on the old one misses).
  const QString folder = QFileInfo(path_).absolutePath();
  if (!watcher_.directories().contains(folder)) watcher_.addPath(folder);
  if (QFileInfo::exists(path_) && !watcher_.files().contains(path_)) watcher_.addPath(path_);
}

void TokenFile::reload(std::vector<std::string>& errors) {
  if (path_.isEmpty()) return;
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) {
    entries_.clear();
    errors.push_back("cannot read " + path_.toStdString() + ": " +
                     file.errorString().toStdString());
  } else {
    entries_ = parse_tokens(file.readAll(), errors);
  }
  watch();
}

void TokenFile::changed() {
  std::vector<std::string> errors;
  const std::size_t before = entries_.size();
  const QByteArray old = [&] {
    QByteArray all;
    for (const TokenEntry& e : entries_) all += e.name.toUtf8() + e.sha256;
    return all;
  }();
  reload(errors);
  QByteArray now;
  for (const TokenEntry& e : entries_) now += e.name.toUtf8() + e.sha256;
  // A change of the folder that left the file as it was (another file's) says nothing.
  if (now == old && before == entries_.size() && errors.empty()) return;
  QStringList texts;
  for (const std::string& e : errors) texts << QString::fromStdString(e);
  emit reloaded(static_cast<int>(entries_.size()), texts);
}

std::optional<QString> TokenFile::match(const QByteArray& token) const {
  return match_token(entries_, token);
}

}  // namespace romwell::hub
