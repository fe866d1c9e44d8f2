// Test support for the real programs on pseudo-terminals: a temporary folder, the romwell-unit
// binary as a child process (harness/child_process.h), and a raw terminal on its link. Everything
// is released by its destructor (the child is killed and reaped), so a failing test leaves nothing
// behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/child_process.h"
#include "testing/temp_folder.h"

namespace romwell::itest {

// A fresh folder under the system's temporary folder, removed with everything in it.
using TempDir = sim::TempFolder;

// Where romwell-unit's output goes: standard output into `out` (empty: a pipe, read with
// read_line), standard error into `err` (empty: unit-stderr.txt in the unit's folder).
struct UnitFiles {
  std::filesystem::path out{};
  std::filesystem::path err{};
};

// romwell-unit started with `--link <folder>/unit` (or the link given) and the extra
// arguments; the constructor waits until the link names the unit's terminal (or the child has
// ended). The destructor stops the unit as an operator would (SIGTERM: it removes its link),
// and kills it only if it does not end.
class UnitProcess : public ChildProcess {
 public:
  UnitProcess(const std::filesystem::path& folder, const std::vector<std::string>& args,
              std::optional<std::filesystem::path> link = std::nullopt, UnitFiles files = {});
  UnitProcess(const TempDir& dir, const std::vector<std::string>& args,
              std::optional<std::filesystem::path> link = std::nullopt, UnitFiles files = {})
      : UnitProcess(dir.path(), args, std::move(link), std::move(files)) {}
  ~UnitProcess();
  const std::filesystem::path& link() const { return link_; }
  bool ready() const { return ready_; }
  // Waits until the unit has reported its image number `count`; the microseconds from that
  // image's first to its last data byte, as the unit timed them. Throws when no such report
  // comes within `timeout`.
  double image_microseconds(int count, std::chrono::milliseconds timeout);

 private:
  std::filesystem::path link_;
  std::filesystem::path err_;
  bool ready_ = false;
};

// The link opened as the tool opens a port: read and write, no controlling terminal, raw.
class RawTty {
 public:
  explicit RawTty(const std::filesystem::path& path);
  ~RawTty();
  RawTty(const RawTty&) = delete;
  RawTty& operator=(const RawTty&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Writes all bytes, waiting while the pty is full; false when they did not all go within
  // the timeout.
  bool write(std::string_view bytes, std::chrono::milliseconds timeout = kOutputTimeout);
  // Reads until what was read ends with `expected` (or the timeout passes); returns all of it.
  std::string read_until(std::string_view expected,
                         std::chrono::milliseconds timeout = kOutputTimeout);
  // Reads whatever arrives within the time given.
  std::string read_for(std::chrono::milliseconds duration);

 private:
  int fd_ = -1;
};

// Bytes 0 to 255 over and over: every value, carriage returns and line feeds included.
std::string every_byte_pattern(std::size_t size);
// The 16-bit byte sum in lower-case hexadecimal, as a load command line carries it.
std::string byte_sum_hex(std::string_view data);
void write_file(const std::filesystem::path& path, std::string_view data);
// Bytes that no simple rule would reproduce by accident (a linear congruential stream).
std::string pseudo_random_bytes(std::size_t size, std::uint32_t seed);

}  // namespace romwell::itest
