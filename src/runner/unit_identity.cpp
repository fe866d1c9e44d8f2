#include "runner/unit_identity.h"

#include <algorithm>
#include <cstdio>

namespace romwell::run {

std::string identity_pattern_error(const QString& pattern) {
  const QRegularExpression expression(pattern);
  if (!expression.isValid()) {
    return "--id-pattern '" + pattern.toStdString() + "' is no regular expression: " +
           expression.errorString().toStdString() + " at offset " +
           std::to_string(expression.patternErrorOffset());
  }
  if (expression.captureCount() < 1) {
    return "--id-pattern '" + pattern.toStdString() +
           "' has no capture group: the identity is its first group, as in 'Serial: (\\S+)'";
  }
  return {};
}

IdentityReader::IdentityReader(QRegularExpression pattern, std::string_view prompt)
    : pattern_(std::move(pattern)), prompt_(prompt), promptSize_(prompt.size()) {}

bool IdentityReader::feed(char byte) {
  if (complete_) return false;
  ++received_;
  if (answer_.size() < kMaxIdentityAnswer) answer_.push_back(byte);
  if (!prompt_.feed(byte)) return false;
  complete_ = true;
  // The prompt itself is no part of the answer: what came before it is, as far as it was kept.
  answer_.resize(std::min(answer_.size(), received_ - promptSize_));
  return true;
}

std::optional<std::string> IdentityReader::identity() const {
  if (!complete_ || !pattern_.isValid() || pattern_.captureCount() < 1) return std::nullopt;
  // A unit speaks bytes: each is one character, as its output is shown.
  const QString text = QString::fromLatin1(answer_.data(), static_cast<qsizetype>(answer_.size()));
  const QRegularExpressionMatch match = pattern_.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const QString first = match.captured(1);
  if (first.isEmpty()) return std::nullopt;
  return first.toStdString();
}

IdentityAsked ask_identity(Loader& loader, std::string_view command, IdentityReader& reader) {
  if (loader.stopping()) return IdentityAsked::Stopped;
  loader.port.flushInBuffer();
  if (!SendString(loader, command)) {
    return loader.stopping() ? IdentityAsked::Stopped : IdentityAsked::NoPrompt;
  }
  const bool answered = answer_wait(loader, "the unit's identity", loader.state.PromptTimeoutTicks,
                                    [&reader](char c) { return reader.feed(c); });
  if (loader.port.isOpen()) {
    loader.port.flushInBuffer();
    loader.port.flushOutBuffer();
  }
  if (loader.stopping()) return IdentityAsked::Stopped;
  return answered ? IdentityAsked::Answered : IdentityAsked::NoPrompt;
}

std::string printable_excerpt(std::string_view text, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

}  // namespace romwell::run
