// The one way the tests and the benchmark start a program: a child process with its arguments,
// extra environment variables, a working folder, standard input from /dev/null, standard
// output through a pipe (or into a file) and standard error into a file. The destructor kills
// the child (SIGKILL) if it still runs, and reaps it, so a failing test leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_folder.h"

namespace romwell::itest {

using namespace std::chrono_literals;

// Generous: the machine is shared and may be slow; only a fault makes a test wait this long.
inline constexpr std::chrono::milliseconds kOutputTimeout = 5s;

using Clock = std::chrono::steady_clock;
// How often a wait for a child or a file looks again.
inline constexpr auto kPollStep = 10ms;

// The milliseconds left until `deadline`, for poll(); 0 once it has passed.
int remaining_ms(Clock::time_point deadline);

// Where the programs under test are.
std::filesystem::path bin_dir();

std::string read_file(const std::filesystem::path& path);

struct Launch {
  std::filesystem::path program{};
  std::vector<std::string> args{};
  // Set on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> env{};
  // The working folder; empty: this process's.
  std::filesystem::path folder{};
  // Standard error goes into this file (created or emptied).
  std::filesystem::path stderrFile{};
  // Standard output goes into this file; empty: a pipe read with read_line and read_all.
  std::filesystem::path stdoutFile{};
};

// What the ended child used (with its threads and the children it waited for): CPU time (user
// and system), its peak resident memory, and its context switches.
struct ChildUsage {
  double cpuSeconds = 0;
  long maxRssKiB = 0;
  long voluntarySwitches = 0;
  long involuntarySwitches = 0;
};

class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(const Launch& launch);
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& stderr_file);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running();
  // One line of standard output without its line feed; nothing on timeout or end of output.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = kOutputTimeout);
  // All of standard output up to its end (the child has ended or closes it).
  std::string read_all(std::chrono::milliseconds timeout = kOutputTimeout);
  // Sends the signal and waits for the end; the exit status (or 128 + signal when killed),
  // nothing when the child did not end in time.
  std::optional<int> stop(int signal_number, std::chrono::milliseconds timeout = kOutputTimeout);
  // Waits for the end without sending anything.
  std::optional<int> wait(std::chrono::milliseconds timeout = kOutputTimeout);
  // True once the child has ended by exit (not by a signal).
  bool exited() const { return exited_; }
  // What the child used, once it has ended.
  std::optional<ChildUsage> usage() const { return usage_; }
  std::string error_text() const;
  pid_t pid() const { return pid_; }
  // Closes the test's end of the child's standard output: the child's writes then fail.
  void close_stdout();

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string stdout_buffer_;
  std::optional<int> status_;
  bool exited_ = false;
  std::optional<ChildUsage> usage_;
  std::filesystem::path stderr_file_;
};

// A finished run of a program: exit status (-1 when it had to be killed or was ended by a
// signal) and its output.
struct ProgramRun {
  int status = -1;
  std::string out{};
  std::string err{};
};

// A program run to its end with its standard output and standard error kept in files of a
// folder of its own (never the program's working folder), read back by finish().
class CollectedRun {
 public:
  explicit CollectedRun(Launch launch);
  // Waits at most `timeout` for the end (then kills the child); the status and the output.
  ProgramRun finish(std::chrono::milliseconds timeout);
  ChildProcess& child() { return *child_; }

 private:
  sim::TempFolder output_;
  std::optional<ChildProcess> child_;
};

}  // namespace romwell::itest
