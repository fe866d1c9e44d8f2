// UnitOutput: what the unit says, passed on to standard output without ever holding up the
// loader.
//
// write() only appends to a bounded buffer; a thread of its own hands the bytes to the file
// descriptor. When the reader falls behind and the buffer is full, further bytes are dropped
// and counted. When the reader has gone (EPIPE and the like) the echo stops and the run goes
// on. finish() gives the reader a short grace to catch up and then reports what was lost.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace romwell {

class UnitOutput {
 public:
  // fd: the descriptor to write to (standard output normally). capacity: bytes held for a
  // reader that has fallen behind.
  explicit UnitOutput(int fd, std::size_t capacity = kDefaultCapacity);
  ~UnitOutput();
  UnitOutput(const UnitOutput&) = delete;
  UnitOutput& operator=(const UnitOutput&) = delete;

  // Queues the bytes and returns at once.
  void write(std::string_view bytes);

  struct Loss {
    std::size_t dropped = 0;  // bytes dropped because the reader fell behind
    bool closed = false;      // the reader went away; nothing after that was shown
    std::size_t unshown = 0;  // bytes not shown because the reader went away
  };
  // Waits up to `grace` for what is queued to go out, then stops the writer. What was lost.
  Loss finish(std::chrono::milliseconds grace);

  static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20;
  // How long a run's end waits for a slow reader to take what is queued.
  static constexpr std::chrono::milliseconds kFinishGrace{2000};

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  bool finished_ = false;
};

// What a loss means, as lines for standard error, each "romwell-run: ..." and ending in a line
// feed; empty when nothing was lost.
std::string loss_report(const UnitOutput::Loss& loss);

}  // namespace romwell
