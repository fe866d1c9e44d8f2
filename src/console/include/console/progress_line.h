// Live progress of uploads on standard error.
//
// TransferMeter turns the blocks of one upload into figures: bytes sent of total, bytes per
// second, the fraction of the line rate, the time left. ProgressLine shows one upload: on a
// terminal a single line that rewrites itself (at most every kRedrawInterval) and is completed
// when the upload ends; elsewhere one plain line at each tenth of the upload, no carriage
// returns. ProgressBoard shows one line per unit of a run of several, redrawn together.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "core/com_port.h"

namespace romwell::run {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kRedrawInterval = 100ms;

struct TransferFigures {
  std::string file;
  std::int64_t sent = 0;
  std::int64_t total = 0;
  double seconds = 0;  // since the transfer started
  double bytesPerSecond = 0;
  double lineFraction = 0;  // of the line's byte rate; 0 when unknown
  double secondsLeft = -1;  // -1 when unknown
  int blocksSent = 0;
};

class TransferMeter {
 public:
  // A transfer of `total` bytes in blocks of `blockSize` starts at `nowMs`; the line carries
  // `lineBytesPerSecond` (0 when unknown).
  void start(const std::string& file, std::int64_t total, int blockSize, double lineBytesPerSecond,
             std::int64_t nowMs);
  // One more block has gone out at `nowMs`.
  const TransferFigures& block(std::int64_t nowMs);
  const TransferFigures& figures() const { return figures_; }
  // Blocks a complete transfer of the total sends (an empty file sends one empty block).
  int blocksExpected() const;

 private:
  TransferFigures figures_;
  int blockSize_ = 1;
  double lineRate_ = 0;
  std::int64_t startMs_ = 0;
};

// The bytes per second of a line at `baud` with the framing given (start bit, data bits,
// parity bit when any, stop bits).
double line_bytes_per_second(int baud, int dataBits, Parity parity, int stopBits);

// "image.bin  42%  2100000/5000000 bytes  11.5 kB/s  99% of the line rate  1:04 left"
std::string progress_text(const TransferFigures& figures);

// True when `file` is a terminal (a live line can be redrawn there); false on Windows.
bool is_terminal(std::FILE* file);

enum class ProgressMode { Off, Terminal, Plain };

class ProgressLine {
 public:
  ProgressLine(ProgressMode mode, std::FILE* out, std::string prefix = {});
  void update(const TransferFigures& figures, std::int64_t nowMs);
  // The transfer has ended: a terminal line is completed with its last figures.
  void finish(const TransferFigures& figures);
  // Something else is about to be printed: a terminal line is cleared (and drawn again at the
  // next update).
  void clear();
  // On a terminal only: shows `text` in the line's place until the next update or clear (a
  // wait in progress). Cut to one line of a narrow terminal, so that it can be taken back.
  void note(const std::string& text);
  bool onTerminal() const { return mode_ == ProgressMode::Terminal; }

 private:
  ProgressMode mode_;
  std::FILE* out_;
  std::string prefix_;
  bool shown_ = false;
  std::int64_t lastDrawMs_ = -1;
  int lastTenth_ = 0;
};

// One line per unit on a terminal, redrawn together below what has been printed.
class ProgressBoard {
 public:
  explicit ProgressBoard(std::FILE* out) : out_(out) {}
  void update(const std::string& unit, const TransferFigures& figures, std::int64_t nowMs);
  void remove(const std::string& unit);
  // Shows `text` as the unit's line (a wait in progress) until its next update or remove.
  void note(const std::string& unit, const std::string& text);
  // Prints `text` (whole lines) above the board.
  void print(const std::string& text);

 private:
  void erase();
  void draw();

  std::FILE* out_;
  std::map<std::string, std::string> lines_;
  int drawn_ = 0;
  std::int64_t lastDrawMs_ = -1;
};

}  // namespace romwell::run
