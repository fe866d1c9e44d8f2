/*
 * Starts a program with fork and exec and follows it until it has been reaped. The Launch
 * constructor makes the arguments, environment and pipes ready, forks, and blocks until the child
 * has either become the program or sent back the step that failed. From then on running() collects
 * the end of the child: it fills status_, exited_ and usage_ together, and wait, stop and
 * await_error work by asking it again. read_line and read_all share stdout_buffer_, so bytes one
 * of them leaves there go to the next call of either. CollectedRun uses files instead.
 */
#include "harness/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace romwell::itest {
namespace {

// A child killed by SIGKILL (9) gives 137, as does one that exits with 137; exited_ is what tells
// the two apart.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// This process's environment with `extra` set on top of it, as "NAME=value" texts.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> values;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Split at the first '=' only: "A=b=c" is the name A with the value "b=c".
    const auto eq = entry.find('=');
    if (eq != std::string::npos) values[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : extra) values[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : values) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into `texts`, which must outlive them unchanged; the null at the end is how
// execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

int remaining_ms(Clock::time_point deadline) {
  // Rounded up, so that 0.3 ms left is a wait of 1 ms and poll does not give up before the
  // deadline. A negative number would make poll wait without end.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::filesystem::path bin_dir() {
  return ROMWELL_BIN_DIR;
}

// A file that cannot be opened reads as empty text, just like an empty one.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::filesystem::path& stderr_file)
    : ChildProcess(Launch{.program = program, .args = args, .stderrFile = stderr_file}) {}

namespace {

// What the child did last before it failed to become the program; told to the test through
// a pipe that the program's start closes.
enum class StartStep : int { Input, Output, Error, Folder, User, Program };

const char* step_text(StartStep step) {
  switch (step) {
    case StartStep::Input:
      return "cannot open /dev/null for its standard input";
    case StartStep::Output:
      return "cannot open the file for its standard output";
    case StartStep::Error:
      return "cannot open the file for its standard error";
    case StartStep::Folder:
      return "cannot enter its working folder";
    case StartStep::User:
      return "cannot take the user it is to run as";
    case StartStep::Program:
      return "cannot run the program";
  }
  return "cannot start it";
}

// Sent as raw bytes between two copies of the same process, so the layout agrees; it is small
// enough for a pipe to take in one piece.
struct StartFailure {
  int step = 0;
  int error = 0;
};

// The forked child, up to the program: only calls that are safe after fork in a process with
// threads, on what the parent made ready. The user is changed by the system calls themselves
// (the C library's wrappers would signal threads the child does not have). Never returns.
[[noreturn]] void become_program(const Launch& launch, const char* const* argv,
                                 const char* const* envp, int out_pipe, int report) {
  // Takes errno as it stands, so it must be called straight after the call that failed. _exit
  // leaves the parent's exit handlers and unwritten stream buffers, which the child has copies of,
  // alone.
  const auto fail = [report](StartStep step) {
    const StartFailure failure{static_cast<int>(step), errno};
    [[maybe_unused]] const auto n = ::write(report, &failure, sizeof failure);
    ::_exit(127);
  };
  const auto place = [&](int fd, int target, StartStep step) {
    if (fd < 0) fail(step);
    // open gives the lowest free number, so with descriptor 0 closed in the parent /dev/null lands
    // on 0 itself. dup2 onto the same number would leave close-on-exec set, and the program would
    // start without it; a dup2 to another number clears the flag on the copy.
    if (fd == target) {
      if (::fcntl(fd, F_SETFD, 0) != 0) fail(step);
    } else if (::dup2(fd, target) < 0) {
      fail(step);
    }
  };
  place(::open("/dev/null", O_RDONLY | O_CLOEXEC), STDIN_FILENO, StartStep::Input);
  if (out_pipe >= 0) {
    place(out_pipe, STDOUT_FILENO, StartStep::Output);
  } else {
    place(::open(launch.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
          STDOUT_FILENO, StartStep::Output);
  }
  // Opened before the folder is entered, so a relative output path is taken from the parent's
  // folder, while a relative program path is taken from the new one.
  place(::open(launch.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
        STDERR_FILENO, StartStep::Error);
  if (!launch.folder.empty() && ::chdir(launch.folder.c_str()) != 0) fail(StartStep::Folder);
  if (launch.runAs) {
    const auto gid = static_cast<long>(launch.runAs->gid);
    const auto uid = static_cast<long>(launch.runAs->uid);
    // The user goes last: once root is given up, the groups could no longer be changed. Real,
    // effective and saved ids are all set, so the program cannot switch back.
    if (::syscall(SYS_setgroups, 0L, nullptr) != 0 ||
        ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
        ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
      fail(StartStep::User);
    }
  }
  ::execve(launch.program.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
  fail(StartStep::Program);
  ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const Launch& launch) : stderr_file_(launch.stderrFile) {
  // Set up before the fork, while the program cannot have written anything yet.
  if (record_checks_on()) {
    if (const auto record = record_argument(launch.args, launch.folder)) {
      record_.emplace(*record, launch.stdoutFile);
    }
  }
  // Everything that allocates memory is done before the fork, as the child may not do so. The
  // program's path is also its argv[0].
  std::vector<std::string> argv_text = {launch.program.string()};
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env_text = environment_with(launch.env);
  const auto argv = pointers(argv_text);
  const auto envp = pointers(env_text);
  const bool piped = launch.stdoutFile.empty();
  // -1 stands for no pipe: become_program then opens stdoutFile instead.
  int out_fds[2] = {-1, -1};
  int report_fds[2] = {-1, -1};
  if (piped && ::pipe2(out_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(report_fds, O_CLOEXEC) != 0) {
    // Closed by hand, since the destructor does not run for an object whose constructor throws.
    if (piped) ::close(out_fds[0]), ::close(out_fds[1]);
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ == 0) become_program(launch, argv.data(), envp.data(), out_fds[1], report_fds[1]);
  // Kept now, because the close calls below may change errno.
  const int fork_error = errno;
  // The parent must give up its write ends: with one still open here, neither the report pipe nor
  // the child's output would ever come to an end.
  if (piped) {
    ::close(out_fds[1]);
    stdout_fd_ = out_fds[0];
  }
  ::close(report_fds[1]);
  if (pid_ < 0) {
    ::close(report_fds[0]);
    throw std::runtime_error("cannot start " + launch.program.string() + ": " +
                             std::strerror(fork_error));
  }
  // Nothing comes when the program has started: the pipe closes on its exec.
  StartFailure failure;
  ssize_t n = 0;
  do {
    n = ::read(report_fds[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ::close(report_fds[0]);
  // The child that reported is on its way to _exit, so the wait is short and leaves no zombie.
  if (n == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    throw std::runtime_error("cannot start " + launch.program.string() + ": " +
                             step_text(static_cast<StartStep>(failure.step)) + ": " +
                             std::strerror(failure.error));
  }
}

ChildProcess::~ChildProcess() {
  // With status_ set the child is already reaped and its pid may belong to another process, which
  // must not be killed.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Killed, it leaves a record of whole lines up to then.
    if (record_) record_->check();
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

void ChildProcess::close_stdout() {
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  // Forgotten, so that the destructor does not close a number that has since been given to another
  // file.
  stdout_fd_ = -1;
}

bool ChildProcess::running() {
  if (status_) return false;
  int status = 0;
  rusage used{};
  // WNOHANG makes this return 0 while the child runs. Success reaps the child, which can happen
  // only once, so the results are stored and later calls answer from status_.
  if (::wait4(pid_, &status, WNOHANG, &used) == pid_) {
    status_ = decode_status(status);
    exited_ = WIFEXITED(status);
    // User and system time are added up: 1 s and 250000 us with 0 s and 500000 us make 1.75 s.
    usage_ = ChildUsage{
        .cpuSeconds = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                      static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6,
        .maxRssKiB = used.ru_maxrss,
        .voluntarySwitches = used.ru_nvcsw,
        .involuntarySwitches = used.ru_nivcsw};
    if (record_) record_->check();
    return false;
  }
  return true;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is looked at before the pipe, as one read may bring several lines: "ab\ncd"
    // returns "ab" and keeps "cd". An unfinished line stays there on timeout.
    if (const auto end = stdout_buffer_.find('\n'); end != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, end);
      stdout_buffer_.erase(0, end + 1);
      return line;
    }
    pollfd fd{stdout_fd_, POLLIN, 0};
    if (::poll(&fd, 1, remaining_ms(deadline)) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    // At the end of output poll reports the pipe as ready and read returns 0.
    if (n <= 0) return std::nullopt;
    stdout_buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Begins with what read_line left over. On timeout it returns what has come so far, which looks
// the same as a complete output.
std::string ChildProcess::read_all(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd fd{stdout_fd_, POLLIN, 0};
    if (::poll(&fd, 1, remaining_ms(deadline)) <= 0) break;
    char chunk[4096];
    const ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    stdout_buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  return std::exchange(stdout_buffer_, {});
}

// A child that outlasts the timeout is left running, so a stronger signal can follow.
std::optional<int> ChildProcess::stop(int signal_number, std::chrono::milliseconds timeout) {
  if (running()) ::kill(pid_, signal_number);
  return wait(timeout);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Asked before the deadline is looked at, so a timeout of 0 ms is a single check. Standard
  // output is not read meanwhile: a child that fills its pipe blocks until someone reads it.
  while (running()) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
  return status_;
}

std::string ChildProcess::error_text() const {
  return read_file(stderr_file_);
}

// The wait also ends when the child does, so the text is looked for once more to tell which it
// was.
bool ChildProcess::await_error(const std::string& text, std::chrono::milliseconds timeout) {
  // Whether the child has ended is asked before its output is read: what it wrote before its
  // end is then all there.
  return wait_for([&] { return !running() || contains(error_text(), text); }, timeout) &&
         contains(error_text(), text);
}

std::optional<std::uint64_t> ChildProcess::bytes_read() const {
  if (status_) return std::nullopt;
  std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
  std::string name;
  std::uint64_t value = 0;
  // The lines are pairs such as "rchar: 1234", and the colon is read as part of the name.
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return std::nullopt;
}

bool ChildProcess::waiting_for_events() const {
  if (status_) return false;
  // The number of the system call the main thread is blocked in, or "running".
  std::ifstream call("/proc/" + std::to_string(pid_) + "/syscall");
  long number = -1;
  // The word "running" is no number, so the read fails and the child counts as busy.
  if (!(call >> number)) return false;
  // Some architectures have only the newer forms of these calls, hence the conditions around the
  // older ones.
  for (const long waiting : {
#ifdef SYS_poll
           static_cast<long>(SYS_poll),
#endif
#ifdef SYS_select
           static_cast<long>(SYS_select),
#endif
#ifdef SYS_epoll_wait
           static_cast<long>(SYS_epoll_wait),
#endif
           static_cast<long>(SYS_ppoll), static_cast<long>(SYS_pselect6),
           static_cast<long>(SYS_epoll_pwait)}) {
    if (number == waiting) return true;
  }
  return false;
}

// Replaces any output files the caller named, in its own copy of `launch`. child_ is declared
// after output_, so the child is ended before the folder object goes.
CollectedRun::CollectedRun(Launch launch) {
  launch.stdoutFile = output_.path() / "stdout";
  launch.stderrFile = output_.path() / "stderr";
  child_.emplace(launch);
}

const ProgramRun& CollectedRun::finish(std::chrono::milliseconds timeout) {
  result_ = {};
  if (child_->wait(timeout)) {
    // Ended by a signal, the status stays -1 rather than 128 + signal. The second wait returns the
    // stored status at once.
    if (child_->exited()) result_.status = *child_->wait(0ms);
  } else {
    // Also waits for the end, so the files are read after the last write; the status stays -1.
    child_->stop(SIGKILL);
  }
  result_.out = read_file(output_.path() / "stdout");
  result_.err = read_file(output_.path() / "stderr");
  return result_;
}

ProgramRun run_program(const std::string& name, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       const std::filesystem::path& folder, std::chrono::milliseconds timeout) {
  CollectedRun run({.program = bin_dir() / name, .args = args, .env = env, .folder = folder});
  // Returns a copy, as the result lives inside `run`.
  return run.finish(timeout);
}

std::optional<RunAs> unprivileged_user() {
  const passwd* user = ::getpwnam("nobody");
  if (user == nullptr) return std::nullopt;
  // The ids are copied out, since getpwnam's record may be overwritten by a later call.
  return RunAs{.uid = user->pw_uid, .gid = user->pw_gid};
}

std::string cannot_run_as(const RunAs& user, const std::filesystem::path& program) {
  const std::string who =
      "user " + std::to_string(user.uid) + ", group " + std::to_string(user.gid);
  // A user that cannot be taken or a program that cannot be reached throws from the constructor;
  // one that starts but fails is told by its status and standard error.
  try {
    CollectedRun run({.program = program, .args = {"--version"}, .runAs = user});
    const ProgramRun& result = run.finish(kOutputTimeout);
    if (result.status == 0) return {};
    return program.string() + " --version as " + who + " ended with status " +
           std::to_string(result.status) + ": " + result.err;
  } catch (const std::runtime_error& failure) {
    return std::string(failure.what()) + " (as " + who + ")";
  }
}

}  // namespace romwell::itest
