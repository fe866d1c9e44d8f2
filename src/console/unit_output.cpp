#include "console/unit_output.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "output_descriptor.h"

namespace romwell {

namespace {

// Bytes handed to the descriptor in one write: small enough that a slow reader takes them
// back in pieces, large enough to cost few system calls.
constexpr std::size_t kWriteChunk = 16 * 1024;

}  // namespace

struct UnitOutput::Shared {
  int fd = -1;
  std::size_t capacity = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::string queue;      // waiting to be written
  bool writing = false;   // the writer holds a chunk taken from the queue
  bool stopping = false;  // finish() has been called
  bool closed = false;    // the descriptor refused a write
  std::size_t dropped = 0;
  std::size_t unshown = 0;

  void run() {
    std::string chunk;
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) return;
      const std::size_t n = std::min(queue.size(), kWriteChunk);
      chunk.assign(queue, 0, n);
      queue.erase(0, n);
      writing = true;
      lock.unlock();
      const bool ok = write_all(fd, chunk.data(), chunk.size());
      lock.lock();
      writing = false;
      if (!ok) {
        closed = true;
        unshown += chunk.size() + queue.size();
        queue.clear();
        changed.notify_all();
        return;
      }
      changed.notify_all();
    }
  }
};

UnitOutput::UnitOutput(int fd, std::size_t capacity) : shared_(std::make_shared<Shared>()) {
  shared_->fd = fd;
  shared_->capacity = capacity;
  if (fd >= 0) prepare_output_descriptor(fd);
  // The writer owns a share of the state: if it is still stuck in a write when the loader
  // ends, it is left behind without pointing at anything freed.
  std::thread([shared = shared_] { shared->run(); }).detach();
}

UnitOutput::~UnitOutput() {
  if (!finished_) finish(std::chrono::milliseconds(0));
}

void UnitOutput::write(std::string_view bytes) {
  if (bytes.empty()) return;
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    if (s.closed || s.stopping) {
      s.unshown += s.closed ? bytes.size() : 0;
      return;
    }
    const std::size_t room = s.capacity > s.queue.size() ? s.capacity - s.queue.size() : 0;
    const std::size_t kept = std::min(room, bytes.size());
    s.queue.append(bytes.substr(0, kept));
    s.dropped += bytes.size() - kept;
  }
  s.changed.notify_all();
}

UnitOutput::Loss UnitOutput::finish(std::chrono::milliseconds grace) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  if (!finished_) {
    finished_ = true;
    s.changed.wait_for(lock, grace, [&] { return s.closed || (s.queue.empty() && !s.writing); });
    // What the reader did not take in time is lost; the writer ends after its current write.
    s.dropped += s.queue.size();
    s.queue.clear();
    s.stopping = true;
    s.changed.notify_all();
  }
  return Loss{s.dropped, s.closed, s.unshown};
}

std::string loss_report(const UnitOutput::Loss& loss) {
  std::string text;
  if (loss.dropped > 0) {
    text += "romwell-run: " + std::to_string(loss.dropped) +
            " bytes of the unit's output were dropped: standard output did not keep up\n";
  }
  if (loss.closed && loss.unshown > 0) {
    text += "romwell-run: standard output was closed; " + std::to_string(loss.unshown) +
            " bytes of the unit's output were not shown\n";
  }
  return text;
}

}  // namespace romwell
