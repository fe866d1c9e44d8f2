/*
 * Carries names between bytes and QString: name_from_bytes stores each byte that starts no UTF-8
 * sequence as a lone low surrogate, and name_to_bytes turns those units back into single bytes.
 */
#include "console/local_names.h"

#include "core/text_rules.h"

namespace romwell {

namespace {

constexpr char16_t kStrayByteBase = 0xDC00;
constexpr char16_t kFirstStrayByte = 0xDC80;
constexpr char16_t kLastStrayByte = 0xDCFF;

}  // namespace

QString name_from_bytes(std::string_view bytes) {
  QString name;
  name.reserve(static_cast<qsizetype>(bytes.size()));
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, at);
    if (length == 0) {
      // Byte 0xE9 becomes U+DCE9. Without the cast to unsigned char, a signed char would be
      // negative and land below the base.
      name.append(QChar(static_cast<char16_t>(kStrayByteBase + static_cast<unsigned char>(bytes[at]))));
      ++at;
      continue;
    }
    name.append(QString::fromUtf8(bytes.data() + at, static_cast<qsizetype>(length)));
    at += length;
  }
  return name;
}

std::string name_to_bytes(const QString& name) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(name.size()));
  qsizetype runStart = 0;
  auto flushRun = [&](qsizetype end) {
    if (end > runStart) bytes += name.mid(runStart, end - runStart).toStdString();
  };
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t unit = name.at(i).unicode();
    // A low surrogate after a high one is half of a real character: U+1F480 is D83D DC80, and its
    // DC80 must stay in the run.
    const bool afterHigh = i > 0 && name.at(i - 1).isHighSurrogate();
    if (unit >= kFirstStrayByte && unit <= kLastStrayByte && !afterHigh) {
      flushRun(i);
      bytes.push_back(static_cast<char>(unit - kStrayByteBase));
      runStart = i + 1;
    }
  }
  // Text after the last stray byte is still pending here.
  flushRun(name.size());
  return bytes;
}

QStringList program_arguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << name_from_bytes(argv[i]);
  return arguments;
}

}  // namespace romwell
