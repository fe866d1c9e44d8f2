// The one way the tests and the benchmark start a program: a child process with its arguments,
// extra environment variables, a working folder, standard input from /dev/null, standard
// output through a pipe (or into a file) and standard error into a file, as this process's
// user or as another one. The destructor kills the child (SIGKILL) if it still runs, and reaps
// it, so a failing test leaves nothing behind. A child given --record has the record lines it
// wrote checked once it has ended (record_check.h). On top of it: a program run to its end with
// its output collected (CollectedRun, run_program), and waiting for an event (wait_for).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/record_check.h"
#include "testing/temp_folder.h"
#include "testing/text.h"

namespace romwell::itest {

using namespace std::chrono_literals;
using sim::contains;

// Generous: the machine is shared and may be slow; only a fault makes a test wait this long.
inline constexpr std::chrono::milliseconds kOutputTimeout = 5s;

using Clock = std::chrono::steady_clock;
// How often a wait for a child or a file looks again.
inline constexpr auto kPollStep = 10ms;

// The milliseconds left until `deadline`, for poll(); 0 once it has passed.
int remaining_ms(Clock::time_point deadline);

// Waits until `ready` holds, looking again every kPollStep, or the timeout passes; what the
// last look said. For the thing itself (a file's size, a line of output, a process's state),
// never a fixed pause: the deadline is generous because only a fault reaches it.
template <class Ready>
bool wait_for(Ready ready, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = Clock::now() + timeout;
  while (!ready()) {
    if (Clock::now() >= deadline) return ready();
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

// Where the programs under test are.
std::filesystem::path bin_dir();

std::string read_file(const std::filesystem::path& path);

// The user and group a child runs as (its supplementary groups dropped).
struct RunAs {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user "nobody" with its group: who a test running as root starts a program as when the
// program must meet the rights of an ordinary user. Nothing when the system has no such user.
std::optional<RunAs> unprivileged_user();

// Why `program` cannot be run as `user` here (it is started with --version): the user cannot
// be taken (no right to change users, as in a container) or cannot reach the program. Empty
// when it can.
std::string cannot_run_as(const RunAs& user, const std::filesystem::path& program);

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
  // The user the child runs as (only root may name one); nothing: this process's. The output
  // files are made before the change, the working folder is entered before it.
  std::optional<RunAs> runAs{};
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
  // Throws std::runtime_error when the program cannot be started, with the step that failed
  // (an output file, the folder, the user, the program itself) and why.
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
  // Waits until standard error holds `text`; false when the child ended or time ran out first.
  bool await_error(const std::string& text, std::chrono::milliseconds timeout = 60s);
  // The bytes the child has read so far, from files, terminals and pipes alike (the kernel's
  // count); nothing once it has ended. A unit that has heard a probe has read its byte.
  std::optional<std::uint64_t> bytes_read() const;
  // True while the child's main thread is blocked waiting for events (poll, select, epoll):
  // it is idle in its event loop, a dialog's included, not starting up or working.
  bool waiting_for_events() const;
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
  std::optional<RecordWatch> record_;  // the record it writes, checked once it has ended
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
  // Waits at most `timeout` for the end (then kills the child); the status and the output,
  // kept for out() and err().
  const ProgramRun& finish(std::chrono::milliseconds timeout);
  const std::string& out() const { return result_.out; }
  const std::string& err() const { return result_.err; }
  ChildProcess& child() { return *child_; }

 private:
  sim::TempFolder output_;
  std::optional<ChildProcess> child_;
  ProgramRun result_;
};

// Runs one of the project's programs (by name in the binary folder) with extra environment
// variables, in `folder`, and waits at most `timeout` for it.
ProgramRun run_program(const std::string& name, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       const std::filesystem::path& folder, std::chrono::milliseconds timeout);

}  // namespace romwell::itest
