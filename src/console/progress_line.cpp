/*
 * Measures a transfer and shows its progress. TransferMeter turns a count of sent blocks and a
 * clock into TransferFigures, and progress_text words them for both displays. ProgressLine keeps
 * one line, redrawn in place on a terminal or printed at each new tenth in plain mode.
 * ProgressBoard keeps one line per unit and redraws them as a block. Times are the caller's
 * milliseconds, and start must come before the first block.
 */
#include "console/progress_line.h"

#include <algorithm>
#include <cmath>

namespace romwell::run {

namespace {

constexpr int kTenths = 10;
// Returns to the first column, then erases to the end of the line, so a shorter text leaves no
// remains.
constexpr char kClearLine[] = "\r\033[K";
// A note wider than the terminal would wrap, and the carriage return could not take it back;
// 80 columns is the narrowest terminal worth serving.
constexpr std::size_t kNoteColumns = 79;

std::string fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string rate_text(double bytesPerSecond) {
  if (bytesPerSecond >= 1e6) return fixed(bytesPerSecond / 1e6, 1) + " MB/s";
  if (bytesPerSecond >= 1e3) return fixed(bytesPerSecond / 1e3, 1) + " kB/s";
  return fixed(bytesPerSecond, 0) + " B/s";
}

std::string duration_text(double seconds) {
  // Rounded up, so a remainder shows 0:00 only when nothing is left: 59.2 s gives 1:00, and 3725 s
  // gives 1:02:05.
  const auto total = static_cast<long long>(std::ceil(seconds));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

int tenth_of(const TransferFigures& f) {
  // An empty file counts as complete, which also avoids dividing by zero.
  if (f.total <= 0) return kTenths;
  return static_cast<int>(std::min<std::int64_t>(kTenths, f.sent * kTenths / f.total));
}

std::string file_name(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void TransferMeter::start(const std::string& file, std::int64_t total, int blockSize,
                          double lineBytesPerSecond, std::int64_t nowMs) {
  figures_ = TransferFigures{.file = file, .total = total};
  // The block size is a divisor in blocksExpected, so it is kept at 1 or more.
  blockSize_ = std::max(blockSize, 1);
  lineRate_ = lineBytesPerSecond;
  startMs_ = nowMs;
}

int TransferMeter::blocksExpected() const {
  const auto total = figures_.total;
  // Rounds up for a short last block: 1000 bytes in blocks of 256 make 4. An empty file still
  // counts as one block.
  return static_cast<int>(std::max<std::int64_t>(1, (total + blockSize_ - 1) / blockSize_));
}

const TransferFigures& TransferMeter::block(std::int64_t nowMs) {
  TransferFigures& f = figures_;
  ++f.blocksSent;
  // The last block may be short: four blocks of 256 would make 1024, capped here at a total of
  // 1000.
  f.sent = std::min<std::int64_t>(f.total, std::int64_t{f.blocksSent} * blockSize_);
  f.seconds = static_cast<double>(nowMs - startMs_) / 1000.0;
  f.bytesPerSecond = f.seconds > 0 ? static_cast<double>(f.sent) / f.seconds : 0;
  f.lineFraction = lineRate_ > 0 ? f.bytesPerSecond / lineRate_ : 0;
  // With no rate yet the time left is unknown; -1 makes progress_text leave it out.
  f.secondsLeft =
      f.bytesPerSecond > 0 ? static_cast<double>(f.total - f.sent) / f.bytesPerSecond : -1;
  return f;
}

double line_bytes_per_second(int baud, int dataBits, Parity parity, int stopBits) {
  // With 8 data bits, no parity and 1 stop bit a byte takes 10 bits, so 38400 baud carries 3840
  // bytes per second.
  const int bits = line_bits_per_byte(dataBits, parity, stopBits);
  return baud > 0 && bits > 0 ? static_cast<double>(baud) / bits : 0;
}

std::string progress_text(const TransferFigures& f) {
  const int percent =
      f.total > 0 ? static_cast<int>(f.sent * 100 / f.total) : (f.blocksSent > 0 ? 100 : 0);
  std::string text = file_name(f.file) + "  " + std::to_string(percent) + "%  " +
                     std::to_string(f.sent) + "/" + std::to_string(f.total) + " bytes";
  if (f.bytesPerSecond > 0) text += "  " + rate_text(f.bytesPerSecond);
  // As a percentage of the line rate, named: over 100 % on a line that does not pace its bytes
  // (a pseudo-terminal), about 100 % on a real line kept full.
  if (f.lineFraction > 0) {
    text += "  " + std::to_string(std::lround(f.lineFraction * 100)) + "% of the line rate";
  }
  if (f.secondsLeft >= 0) text += "  " + duration_text(f.secondsLeft) + " left";
  return text;
}

ProgressLine::ProgressLine(ProgressMode mode, std::FILE* out, std::string prefix)
    : mode_(mode), out_(out), prefix_(std::move(prefix)) {}

void ProgressLine::update(const TransferFigures& f, std::int64_t nowMs) {
  if (mode_ == ProgressMode::Plain) {
    const int tenth = tenth_of(f);
    // A block that jumps from 15% to 45% prints one line, not three.
    if (tenth <= lastTenth_) return;
    lastTenth_ = tenth;
    std::fprintf(out_, "%sprogress: %s\n", prefix_.c_str(), progress_text(f).c_str());
    std::fflush(out_);
    return;
  }
  if (mode_ != ProgressMode::Terminal) return;
  // Skipped only while a recent drawing is still on screen; after clear, note or finish the next
  // update draws at once.
  if (shown_ && lastDrawMs_ >= 0 && nowMs - lastDrawMs_ < kRedrawInterval.count()) return;
  lastDrawMs_ = nowMs;
  std::fprintf(out_, "%s%s%s", kClearLine, prefix_.c_str(), progress_text(f).c_str());
  std::fflush(out_);
  shown_ = true;
}

// Ends the terminal line with a newline so it stays, and resets the state for another transfer.
// Plain mode prints nothing here.
void ProgressLine::finish(const TransferFigures& f) {
  if (mode_ == ProgressMode::Terminal) {
    std::fprintf(out_, "%s%s%s\n", kClearLine, prefix_.c_str(), progress_text(f).c_str());
    std::fflush(out_);
  }
  shown_ = false;
  lastDrawMs_ = -1;
  lastTenth_ = 0;
}

void ProgressLine::note(const std::string& text) {
  if (mode_ != ProgressMode::Terminal) return;
  std::string line = prefix_ + text;
  // Cut to 76 bytes plus three dots, 79 in all.
  if (line.size() > kNoteColumns) line = line.substr(0, kNoteColumns - 3) + "...";
  std::fprintf(out_, "%s%s", kClearLine, line.c_str());
  std::fflush(out_);
  shown_ = true;
  // Lets the next update replace the note without waiting out the interval.
  lastDrawMs_ = -1;
}

void ProgressLine::clear() {
  if (mode_ != ProgressMode::Terminal || !shown_) return;
  std::fputs(kClearLine, out_);
  std::fflush(out_);
  shown_ = false;
}

void ProgressBoard::update(const std::string& unit, const TransferFigures& f, std::int64_t nowMs) {
  const bool isNew = lines_.find(unit) == lines_.end();
  lines_[unit] = "[" + unit + "] " + progress_text(f);
  // The text is stored even when drawing is put off, so the next drawing shows it; a new unit
  // appears at once.
  if (!isNew && lastDrawMs_ >= 0 && nowMs - lastDrawMs_ < kRedrawInterval.count()) return;
  lastDrawMs_ = nowMs;
  erase();
  draw();
}

void ProgressBoard::note(const std::string& unit, const std::string& text) {
  std::string line = "[" + unit + "] " + text;
  if (line.size() > kNoteColumns) line = line.substr(0, kNoteColumns - 3) + "...";
  lines_[unit] = line;
  erase();
  draw();
}

void ProgressBoard::remove(const std::string& unit) {
  if (lines_.erase(unit) == 0) return;
  erase();
  draw();
}

void ProgressBoard::print(const std::string& text) {
  // The board is taken off first, so the text scrolls up above it; the text should end in a
  // newline, as drawing resumes where it stops.
  erase();
  std::fputs(text.c_str(), out_);
  draw();
}

void ProgressBoard::erase() {
  // Moves up over the rows drawn and clears to the end of the screen. Zero is skipped because
  // terminals take a count of 0 as 1.
  if (drawn_ > 0) std::fprintf(out_, "\033[%dA\r\033[J", drawn_);
  drawn_ = 0;
}

void ProgressBoard::draw() {
  for (const auto& [unit, line] : lines_) std::fprintf(out_, "%s\033[K\n", line.c_str());
  // The next erase moves up by this count, so it must match the lines just printed.
  drawn_ = static_cast<int>(lines_.size());
  std::fflush(out_);
}

}  // namespace romwell::run
