// romwell-bench: the speed and memory figures of the loader, each against a reference measured
// in the same run, so that a figure holds on a noisy, shared machine.
//
//   romwell-bench [--quick] [--only NAME] [--work DIR] [--write FILE] [--before BINDIR]
//                 [--units N,N,...]
//
// Prints a table; with --write also writes it (with the machine's description) as Markdown.
// --before names the programs of a build from before a change: the "read once" figure is then
// measured for both in the same run.
// --units lists the unit counts of the "floor" figures (default 1,8,32,128).
// --quick uses smaller files and fewer repetitions (a smoke run; the figures are then rough).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <ctime>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "port/qt_com_port.h"
#include "console/console_desk.h"
#include "console/progress_line.h"
#include "harness/child_process.h"
#include "harness/unit_process.h"
#include "harness/ser2net_process.h"
#include "testing/settings_file.h"
#include "upload/upload_descriptor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

fs::path bin_dir;
bool quick = false;
std::vector<int> floor_counts = {1, 8, 32, 128};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A counter of /proc/<pid>/<file> ("read_bytes" in io, "voluntary_ctxt_switches" in status);
// nothing once the process has gone.
std::optional<long long> proc_counter(const fs::path& dir, const char* file,
                                      const std::string& name) {
  std::ifstream in(dir / file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
  }
  return std::nullopt;
}

std::optional<long long> proc_counter(pid_t pid, const char* file, const std::string& name) {
  return proc_counter(fs::path("/proc") / std::to_string(pid), file, name);
}

// The threads of the process `pid` besides its first one.
std::vector<pid_t> threads_of(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    if (tid != pid) found.push_back(tid);
  }
  return found;
}

// Bytes of every value in an order no simple rule repeats (a linear congruential stream).
void write_pattern_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(1 << 20);
  std::uint32_t seed = 12345;
  for (std::uint64_t done = 0; done < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
    for (std::size_t i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      chunk[i] = static_cast<char>(seed >> 24);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

// --- Child processes ------------------------------------------------------------------------

struct Finished {
  int status = -1;
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system
  long maxRssKiB = 0;
  long switches = 0;  // voluntary + involuntary context switches: the wake-ups
};

// A program run by the harness's launcher, with its output in files; the figures of its end.
class Child {
 public:
  Child(const fs::path& program, const std::vector<std::string>& args,
        const std::vector<std::string>& extraEnv, const fs::path& cwd, const fs::path& out,
        const fs::path& err)
      : start_(Clock::now()),
        child_({.program = program,
                .args = args,
                .env = pairs(extraEnv),
                .folder = cwd,
                .stderrFile = err,
                .stdoutFile = out}) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The peak resident memory is the high-water mark of the child's own memory, sampled while it
  // runs: the one the kernel reports at its end also counts this program's memory, whose
  // high-water mark a child started by posix_spawn takes over at its exec.
  std::optional<Finished> wait(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    std::optional<int> status;
    long peakKiB = 0;
    while (!status && Clock::now() < end) {
      if (const auto hwm = proc_counter(child_.pid(), "status", "VmHWM")) {
        peakKiB = std::max(peakKiB, static_cast<long>(*hwm));
      }
      status = child_.wait(std::min<std::chrono::milliseconds>(
          50ms, std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now())));
    }
    if (!status) return std::nullopt;
    Finished f;
    f.wallSeconds = seconds_since(start_);
    f.status = child_.exited() ? *status : -1;
    f.cpuSeconds = child_.usage()->cpuSeconds;
    f.maxRssKiB = peakKiB > 0 ? peakKiB : child_.usage()->maxRssKiB;
    f.switches = child_.usage()->voluntarySwitches + child_.usage()->involuntarySwitches;
    return f;
  }
  void signal(int number) { ::kill(child_.pid(), number); }
  pid_t pid() const { return child_.pid(); }

 private:
  // "NAME=value" texts as the launcher's pairs.
  static std::vector<std::pair<std::string, std::string>> pairs(
      const std::vector<std::string>& texts) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& text : texts) {
      const auto eq = text.find('=');
      out.emplace_back(text.substr(0, eq), eq == std::string::npos ? "" : text.substr(eq + 1));
    }
    return out;
  }

  Clock::time_point start_;
  romwell::itest::ChildProcess child_;
};

// A link name made free for a new unit: a stale one would look like a unit already there.
fs::path free_link(const fs::path& link) {
  std::error_code ignored;
  fs::remove(link, ignored);
  return link;
}

// romwell-unit on the link `dir`/`name`, with its output in files there (the harness's unit,
// which reads the unit's image timings from its error file).
class Unit : public romwell::itest::UnitProcess {
 public:
  Unit(const fs::path& dir, const std::string& name, const std::vector<std::string>& options)
      : UnitProcess(dir, options, free_link(dir / name),
                    {.out = dir / (name + ".out"), .err = dir / (name + ".err")}) {
    if (!ready()) throw std::runtime_error("romwell-unit did not start: " + error_text());
  }
};

// romwell-run with the script, COM1 on `port` (a device or a network port) and COM2 on
// nothing; it must end with `expectedStatus`.
Finished run_script_on(const fs::path& dir, const std::string& port, const std::string& script,
                       std::chrono::milliseconds timeout, int expectedStatus = 0,
                       std::vector<std::string> args = {}) {
  const fs::path path = dir / "bench.sld";
  std::ofstream(path, std::ios::binary) << script;
  args.insert(args.begin(), "--yes");
  args.push_back(path.string());
  Child run(bin_dir / "romwell-run", args,
            {"ROMWELL_COM1=" + port, "ROMWELL_COM2=" + (dir / "none").string()}, dir,
            dir / "run.out", dir / "run.err");
  const auto finished = run.wait(timeout);
  if (!finished || finished->status != expectedStatus) {
    throw std::runtime_error("romwell-run did not end with status " +
                             std::to_string(expectedStatus) + ":\n" + read_text(dir / "run.err"));
  }
  return *finished;
}

Finished run_script(const fs::path& dir, const Unit& unit, const std::string& script,
                    std::chrono::milliseconds timeout, int expectedStatus = 0) {
  return run_script_on(dir, unit.link().string(), script, timeout, expectedStatus);
}

std::string upload_script(const fs::path& file) {
  return "_TC \"^M\"\n_LP 1\n_LF " + file.string() + "\n_LA 0\n_LV BENCH\n_LD\n";
}

// --- The figures ----------------------------------------------------------------------------

struct Figure {
  std::string name;
  std::string reference;
  std::string measured;
  std::string value;
  std::string goal;
  bool met = true;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string fixed(double v, int digits = 2) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

double plain_read_seconds(const fs::path& file) {
  std::vector<char> buffer(1 << 20);
  const int fd = ::open(file.c_str(), O_RDONLY);
  const auto start = Clock::now();
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  const double took = seconds_since(start);
  ::close(fd);
  return took;
}

Figure checksum_figure(const fs::path& dir) {
  const std::uint64_t size = quick ? (64ull << 20) : (512ull << 20);
  const fs::path file = dir / "checksum.bin";
  write_pattern_file(file, size);
  plain_read_seconds(file);  // into the page cache
  romwell::LoaderState state;
  romwell::QtComPort port{romwell::ComMap()};  // never opened: the sum reads the file only
  romwell::ConsoleDesk desk;
  romwell::Loader loader{state, port, desk};
  state.UploadPath = file.string();
  double best_plain = 1e9;
  double best_sum = 1e9;
  for (int round = 0; round < (quick ? 2 : 5); ++round) {
    best_plain = std::min(best_plain, plain_read_seconds(file));
    const auto start = Clock::now();
    if (!romwell::get_file_checksum(loader)) throw std::runtime_error("checksum failed");
    best_sum = std::min(best_sum, seconds_since(start));
  }
  fs::remove(file);
  const double ratio = best_sum / best_plain;
  return {"get_file_checksum over " + std::to_string(size >> 20) + " MiB (page cache)",
          "plain 1 MiB reads: " + fixed(best_plain * 1000, 0) + " ms",
          fixed(best_sum * 1000, 0) + " ms",
          fixed(ratio) + " x",
          "<= 1.3 x",
          ratio <= 1.3};
}

double plain_upload_microseconds(Unit& unit, const std::string& data) {
  const int fd = ::open(unit.link().c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  std::uint32_t sum = 0;
  for (unsigned char c : data) sum += c;
  char header[128];
  std::snprintf(header, sizeof header, "LOADR\rLF 0 %zu %x PLAIN\r", data.size(), sum & 0xffffu);
  auto write_all = [fd](const char* p, std::size_t n) {
    while (n > 0) {
      const auto w = ::write(fd, p, n);
      if (w <= 0) throw std::runtime_error("plain write failed");
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  };
  write_all(header, std::strlen(header));
  for (std::size_t at = 0; at < data.size(); at += 2000) {
    write_all(data.data() + at, std::min<std::size_t>(2000, data.size() - at));
  }
  const double us = unit.image_microseconds(1, 60s);
  ::close(fd);
  return us;
}

Figure upload_throughput_figure(const fs::path& dir) {
  const std::size_t size = quick ? (2u << 20) : (8u << 20);
  const fs::path file = dir / "upload8.bin";
  write_pattern_file(file, size);
  const std::string data = read_text(file);
  // Medians of alternating rounds: a pseudo-terminal's speed swings with the scheduler.
  std::vector<double> plain_times;
  std::vector<double> tool_times;
  for (int round = 0; round < (quick ? 1 : 7); ++round) {
    {
      Unit unit(dir, "unit-plain", {});
      plain_times.push_back(plain_upload_microseconds(unit, data));
    }
    Unit unit(dir, "unit-tool", {});
    run_script(dir, unit, upload_script(file), 120s);
    tool_times.push_back(unit.image_microseconds(1, 10s));
  }
  fs::remove(file);
  const double plain_best = median(plain_times);
  const double tool_best = median(tool_times);
  const double mib = static_cast<double>(size) / (1 << 20);
  const double ratio = plain_best / tool_best;
  return {"upload of " + fixed(mib, 0) + " MiB, romwell-run to romwell-unit (pty)",
          "2000-byte writes by a plain loop: " + fixed(mib / (plain_best / 1e6), 1) +
              " MiB/s (median of " + std::to_string(plain_times.size()) + ")",
          fixed(mib / (tool_best / 1e6), 1) + " MiB/s",
          fixed(ratio) + " of it",
          ">= 0.9",
          ratio >= 0.9};
}

Figure line_rate_figure(const fs::path& dir) {
  const std::size_t size = quick ? (32u << 10) : (512u << 10);
  constexpr double kRate = 11520;
  const fs::path file = dir / "upload-rate.bin";
  write_pattern_file(file, size);
  Unit unit(dir, "unit-rate", {"--rate", "11520"});
  run_script(dir, unit, upload_script(file), 600s);
  const double us = unit.image_microseconds(1, 10s);
  fs::remove(file);
  // First to last byte covers size - 1 byte times at the line rate.
  const double achieved = static_cast<double>(size - 1) / (us / 1e6);
  const double ratio = achieved / kRate;
  return {"upload of " + std::to_string(size >> 10) + " KiB at --rate 11520",
          "the line rate: 11520 B/s",
          fixed(achieved, 0) + " B/s",
          fixed(ratio, 3) + " of it",
          ">= 0.99",
          ratio >= 0.99};
}

// The desktop program in automatic mode (offscreen, message boxes answered at once) uploading
// `file` into the unit: its settings and script in a folder of their own.
void run_desktop_upload(const fs::path& dir, const Unit& unit, const fs::path& file) {
  const fs::path folder = dir / "desk";
  fs::create_directories(folder);
  std::ofstream(folder / "bench.sld", std::ios::binary) << upload_script(file);
  romwell::sim::SettingsFile ini = romwell::sim::usual_settings();
  ini.autoScript = "bench.sld";
  ini.mode = "AUTOMATIC";
  ini.section = "[Bench]";
  std::ofstream(folder / "LoaderDefault.ini", std::ios::binary) << ini.text();
  Child run(bin_dir / "romwell", {},
            {"QT_QPA_PLATFORM=offscreen", "ROMWELL_AUTO_ACCEPT_MESSAGES=1",
             "ROMWELL_COM1=" + unit.link().string(), "ROMWELL_COM2=" + (dir / "none").string()},
            folder, folder / "romwell.out", folder / "romwell.err");
  const auto finished = run.wait(600s);
  if (!finished || finished->status != 0) {
    throw std::runtime_error("romwell did not end with status 0:\n" +
                             read_text(folder / "romwell.err"));
  }
}

std::optional<Figure> desktop_line_rate_figure(const fs::path& dir) {
  if (!fs::exists(bin_dir / "romwell")) return std::nullopt;
  const std::size_t size = quick ? (32u << 10) : (512u << 10);
  constexpr double kRate = 11520;
  const fs::path file = dir / "upload-desk.bin";
  write_pattern_file(file, size);
  // First to last data byte covers size - 1 byte times at the line rate.
  const auto fraction = [&](double us) {
    return static_cast<double>(size - 1) / (us / 1e6) / kRate;
  };
  double console = 0;
  {
    Unit unit(dir, "unit-rate-run", {"--rate", "11520"});
    run_script(dir, unit, upload_script(file), 600s);
    console = fraction(unit.image_microseconds(1, 10s));
  }
  double desktop = 0;
  {
    Unit unit(dir, "unit-rate-desk", {"--rate", "11520"});
    run_desktop_upload(dir, unit, file);
    desktop = fraction(unit.image_microseconds(1, 10s));
  }
  fs::remove(file);
  return Figure{"upload of " + std::to_string(size >> 10) +
                    " KiB at --rate 11520 by romwell (automatic mode, offscreen)",
                "romwell-run in the same run: " + fixed(console, 3) + " of the line rate",
                fixed(desktop * kRate, 0) + " B/s",
                fixed(desktop, 3) + " of the line rate (" + fixed(desktop / console, 3) +
                    " of romwell-run's)",
                ">= 0.97 of the line rate",
                desktop >= 0.97};
}

// The same upload at --rate 11520 straight to the pseudo-terminal and through ser2net on the
// loopback address: the data rate through the network port as a fraction of the direct one.
Figure network_rate_figure(const fs::path& dir) {
  const std::size_t size = quick ? (32u << 10) : (512u << 10);
  const fs::path file = dir / "upload-network.bin";
  write_pattern_file(file, size);
  // Both at 115200 baud, the line of a unit that takes 11520 bytes a second: the network port
  // paces its output by the server's line.
  const fs::path ini = dir / "network.ini";
  std::ofstream(ini) << romwell::sim::SettingsFile{.port = "1",
                                                   .baud = "115200",
                                                   .primaryPrompt = "#",
                                                   .secondaryPrompt = ">"}
                           .text();
  const std::vector<std::string> with_ini = {"--ini", ini.string()};
  double direct_us = 0;
  {
    Unit unit(dir, "unit-direct", {"--rate", "11520"});
    run_script_on(dir, unit.link().string(), upload_script(file), 600s, 0, with_ini);
    direct_us = unit.image_microseconds(1, 10s);
  }
  double network_us = 0;
  {
    Unit unit(dir, "unit-network", {"--rate", "11520"});
    const auto ser2net = romwell::itest::find_ser2net();
    if (!ser2net) {
      throw std::runtime_error("ser2net is not installed (scripts/ensure-packages.sh ser2net)");
    }
    romwell::itest::Ser2net server(dir, *ser2net, unit.link());
    if (!server.ready()) throw std::runtime_error("ser2net did not start listening");
    run_script_on(dir, server.url(), upload_script(file), 600s, 0, with_ini);
    network_us = unit.image_microseconds(1, 10s);
  }
  fs::remove(file);
  const double bytes = static_cast<double>(size - 1);
  const double direct = bytes / (direct_us / 1e6);
  const double network = bytes / (network_us / 1e6);
  const double ratio = network / direct;
  return {"upload of " + std::to_string(size >> 10) +
              " KiB at --rate 11520 (115200 baud) through ser2net on loopback",
          "the same upload straight to the pty: " + fixed(direct, 0) + " B/s",
          fixed(network, 0) + " B/s",
          fixed(ratio, 3) + " of it",
          ">= 0.97",
          ratio >= 0.97};
}

Figure ladder_cpu_figure(const fs::path& dir) {
  Unit unit(dir, "unit-noloader", {"--no-loader-mode"});
  // The ladder fails: the script stops with status 1.
  const Finished finished = run_script(dir, unit, "_TC \"^M\"\n", 60s, 1);
  const double share = finished.cpuSeconds / finished.wallSeconds;
  return {"CPU of romwell-run during a failing _TC ladder",
          "its wall time: " + fixed(finished.wallSeconds, 1) + " s",
          fixed(finished.cpuSeconds * 1000, 0) + " ms CPU",
          fixed(share * 100, 2) + " %",
          "<= 1 %",
          share <= 0.01};
}

// CPU seconds this thread has used.
double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The record's hash of the bytes sent, as a run takes it: Qt's SHA-256 fed one 2000-byte block
// at a time, its result taken at the end of each upload of 8 MiB. The CPU it takes per block,
// against the time the block takes on the line at 115200 baud (8 data bits, no parity, one stop
// bit): the share of a unit's line time a loader spends hashing.
Figure hash_per_block_figure() {
  constexpr std::size_t kBlock = 2000;
  const std::size_t blocks = (std::size_t{8} << 20) / kBlock;
  std::string data(blocks * kBlock, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<double> perBlock;
  volatile char sink = 0;
  for (int round = 0; round < (quick ? 3 : 11); ++round) {
    hash.reset();
    const double start = thread_cpu_seconds();
    for (std::size_t b = 0; b < blocks; ++b) {
      hash.addData(QByteArrayView(data.data() + b * kBlock, static_cast<qsizetype>(kBlock)));
    }
    sink = sink + hash.result().at(0);
    perBlock.push_back((thread_cpu_seconds() - start) / static_cast<double>(blocks) * 1e6);
  }
  const double us = median(perBlock);
  const double lineUs =
      static_cast<double>(kBlock) /
      romwell::run::line_bytes_per_second(115200, 8, romwell::Parity::None, 1) * 1e6;
  const double share = us / lineUs;
  return {"CPU of the SHA-256 of the bytes sent (QCryptographicHash), per 2000-byte block",
          "the block's time on the line at 115200 baud: " + fixed(lineUs / 1000, 1) + " ms",
          fixed(us, 1) + " us CPU per block (median of " + std::to_string(perBlock.size()) +
              " runs of 8 MiB)",
          fixed(share * 100, 4) + " %",
          "<= 1 %",
          share <= 0.01};
}

Figure memory_figure(const fs::path& dir) {
  const std::uint64_t size = quick ? (64ull << 20) : (512ull << 20);
  const fs::path file = dir / "upload-big.bin";
  write_pattern_file(file, size);
  Unit unit(dir, "unit-big", {});
  const auto finished = run_script(dir, unit, upload_script(file), 900s);
  unit.image_microseconds(1, 10s);
  fs::remove(file);
  const double mib = static_cast<double>(finished.maxRssKiB) / 1024;
  return {"peak resident memory of romwell-run uploading " + std::to_string(size >> 20) + " MiB",
          "the file: " + std::to_string(size >> 20) + " MiB",
          fixed(mib, 1) + " MiB",
          fixed(mib, 1) + " MiB",
          "< 64 MiB",
          mib < 64};
}

// romwell-run with its own arguments; standard error to `err` (a file or a terminal).
Finished run_tool(const fs::path& dir, std::vector<std::string> args, const fs::path& err,
                  std::chrono::milliseconds timeout) {
  Child run(bin_dir / "romwell-run", args, {"ROMWELL_COM2=" + (dir / "none").string()}, dir,
            dir / "tool.out", err);
  const auto finished = run.wait(timeout);
  if (!finished || finished->status != 0) {
    throw std::runtime_error("romwell-run failed:\n" + read_text(dir / "tool.out"));
  }
  return *finished;
}

// A pseudo-terminal whose far side is read (and dropped) by a thread: the progress line's
// terminal.
class DrainedTerminal {
 public:
  DrainedTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    path_ = ::ptsname(master_);
    reader_ = std::thread([this] {
      char buffer[4096];
      while (::read(master_, buffer, sizeof buffer) > 0) bytes_ += 1;
    });
  }
  ~DrainedTerminal() {
    ::close(master_);
    reader_.join();
  }
  const fs::path& path() const { return path_; }

 private:
  int master_ = -1;
  fs::path path_;
  std::thread reader_;
  std::atomic<long> bytes_{0};
};

Figure record_and_progress_figure(const fs::path& dir) {
  const std::size_t size = quick ? (2u << 20) : (8u << 20);
  const fs::path file = dir / "upload-record.bin";
  write_pattern_file(file, size);
  const fs::path script = dir / "record.sld";
  std::ofstream(script, std::ios::binary) << upload_script(file);
  DrainedTerminal terminal;
  std::vector<double> plain_times;
  std::vector<double> reported_times;
  for (int round = 0; round < (quick ? 1 : 7); ++round) {
    for (const bool reported : {false, true}) {
      Unit unit(dir, "unit-record", {});
      std::vector<std::string> args = {"--yes", "--port", unit.link().string()};
      if (reported) args.insert(args.end(), {"--record", (dir / "run.jsonl").string()});
      args.push_back(script.string());
      run_tool(dir, args, reported ? terminal.path() : dir / "tool.err", 120s);
      (reported ? reported_times : plain_times).push_back(unit.image_microseconds(1, 10s));
    }
  }
  fs::remove(file);
  const double mib = static_cast<double>(size) / (1 << 20);
  const double ratio = median(plain_times) / median(reported_times);
  return {"upload of " + fixed(mib, 0) + " MiB with --record and a terminal progress line",
          "the same upload without either: " + fixed(mib / (median(plain_times) / 1e6), 1) +
              " MiB/s (median of " + std::to_string(plain_times.size()) + ")",
          fixed(mib / (median(reported_times) / 1e6), 1) + " MiB/s",
          fixed(ratio) + " of it",
          ">= 0.95",
          ratio >= 0.95};
}

// Each unit's data rate in bytes per second, from the unit's own first-to-last byte time.
double unit_rate(Unit& unit, std::size_t size) {
  return static_cast<double>(size - 1) / (unit.image_microseconds(1, 10s) / 1e6);
}

// One unit's thread of a run of several, as watched from outside: its context switches
// (voluntary + involuntary) and what it has written, sampled until it ends.
struct UnitWatch {
  struct Sample {
    Clock::time_point at;
    long long switches = 0;
    long long written = 0;  // wchar: the blocks to the port
  };
  std::vector<Sample> samples;

  // Wake-ups per second over its upload: from the first sample that has written a block more
  // than at its start to the last sample at which it still wrote.
  std::optional<double> wakeupsPerSecond() const {
    if (samples.size() < 3) return std::nullopt;
    const long long base = samples.front().written;
    std::size_t first = 0;
    while (first < samples.size() && samples[first].written < base + 2000) ++first;
    std::size_t last = samples.size() - 1;
    while (last > first && samples[last].written == samples[last - 1].written) --last;
    if (first >= last) return std::nullopt;
    const double seconds =
        std::chrono::duration<double>(samples[last].at - samples[first].at).count();
    if (seconds <= 0) return std::nullopt;
    return static_cast<double>(samples[last].switches - samples[first].switches) / seconds;
  }
};

// Samples every thread of the run `run` (a unit's run is a thread of it) every 100 ms until
// `done`; threads that upload nothing give no figure.
std::vector<UnitWatch> watch_units(pid_t run, const std::atomic<bool>& done) {
  std::vector<std::pair<pid_t, UnitWatch>> watched;
  const fs::path tasks = "/proc/" + std::to_string(run) + "/task";
  while (!done) {
    for (const pid_t pid : threads_of(run)) {
      const bool known = std::any_of(watched.begin(), watched.end(),
                                     [&](const auto& w) { return w.first == pid; });
      if (!known) watched.push_back({pid, {}});
    }
    for (auto& [pid, watch] : watched) {
      const fs::path task = tasks / std::to_string(pid);
      const auto voluntary = proc_counter(task, "status", "voluntary_ctxt_switches");
      const auto involuntary = proc_counter(task, "status", "nonvoluntary_ctxt_switches");
      const auto written = proc_counter(task, "io", "wchar");
      if (!voluntary || !involuntary || !written) continue;
      watch.samples.push_back({Clock::now(), *voluntary + *involuntary, *written});
    }
    std::this_thread::sleep_for(100ms);
  }
  std::vector<UnitWatch> out;
  for (auto& entry : watched) out.push_back(std::move(entry.second));
  return out;
}

// N units at --rate 11520 in one romwell-run (several units, or one station that loads the N
// units plugged in and then ends: --station --count N): the slowest unit against one alone (in
// the same benchmark run), the wake-ups per second of each unit's thread over its upload, and
// the CPU of the whole run.
std::vector<Figure> several_units_figures(const fs::path& dir, int count, bool station = false) {
  constexpr double kRate = 11520;
  const std::size_t size = quick ? (32u << 10) : (256u << 10);
  const fs::path file = dir / "upload-units.bin";
  write_pattern_file(file, size);
  const fs::path script = dir / "units.sld";
  std::ofstream(script, std::ios::binary) << upload_script(file);
  double single = 0;
  {
    Unit unit(dir, "unit-alone", {"--rate", "11520"});
    run_tool(dir, {"--yes", "--port", unit.link().string(), script.string()}, dir / "tool.err",
             600s);
    single = unit_rate(unit, size);
  }
  std::vector<std::unique_ptr<Unit>> units;
  std::vector<std::string> args = {"--yes"};
  if (station) args.insert(args.end(), {"--station", "--count", std::to_string(count)});
  for (int i = 0; i < count; ++i) {
    units.push_back(std::make_unique<Unit>(dir, "unit-" + std::to_string(i),
                                           std::vector<std::string>{"--rate", "11520"}));
    args.insert(args.end(), {"--port", units.back()->link().string()});
  }
  args.push_back(script.string());
  Child run(bin_dir / "romwell-run", args, {"ROMWELL_COM2=" + (dir / "none").string()}, dir,
            dir / "tool.out", dir / "tool.err");
  std::atomic<bool> done{false};
  std::vector<UnitWatch> watches;
  std::thread watcher([&] { watches = watch_units(run.pid(), done); });
  const auto finished = run.wait(600s);
  done = true;
  watcher.join();
  if (!finished || finished->status != 0) {
    throw std::runtime_error("romwell-run failed:\n" + read_text(dir / "tool.err"));
  }
  double worst = 1e18;
  for (auto& unit : units) worst = std::min(worst, unit_rate(*unit, size));
  double most_wakeups = 0;
  double all_wakeups = 0;
  int watched = 0;
  for (const auto& watch : watches) {
    if (const auto rate = watch.wakeupsPerSecond()) {
      most_wakeups = std::max(most_wakeups, *rate);
      all_wakeups += *rate;
      ++watched;
    }
  }
  fs::remove(file);
  const double ratio = worst / single;
  const double cpu = finished->cpuSeconds / finished->wallSeconds;
  const std::string n = std::to_string(count);
  const std::string in = station ? " in one station" : " in one run";
  return {{n + " units at --rate 11520" + in + ": the slowest unit's data rate",
           "one unit alone: " + fixed(single, 0) + " B/s (" + fixed(single / kRate, 3) +
               " of the line)",
           fixed(worst, 0) + " B/s (" + fixed(worst / kRate, 3) + " of the line)",
           fixed(ratio, 3) + " of it", ">= 0.97", ratio >= 0.97},
          {"wake-ups per second of each unit's thread over its upload, " + n + " units" +
               (station ? " in one station" : ""),
           "its upload time (" + std::to_string(watched) + " of " + n + " threads watched)",
           "mean " + fixed(watched > 0 ? all_wakeups / watched : 0, 1) + ", most " +
               fixed(most_wakeups, 1),
           fixed(most_wakeups, 1) + " per second", "<= 20",
           watched == count && most_wakeups <= 20},
          {std::string(station ? "CPU of romwell-run --station" : "CPU of romwell-run") +
               " loading " + n + " units",
           "its wall time: " + fixed(finished->wallSeconds, 1) + " s",
           fixed(finished->cpuSeconds * 1000, 0) + " ms CPU",
           fixed(cpu * 100, 2) + " % of one core", "< 10 %", cpu < 0.10}};
}

// --- The floor: the least a program must do to load N units, beside the tool ----------------

// N fresh units at --rate 11520, each storing its images in a folder of its own.
struct UnitBank {
  std::vector<std::unique_ptr<Unit>> units;
  std::vector<fs::path> stores;
};

UnitBank start_units(const fs::path& dir, int count) {
  UnitBank bank;
  for (int i = 0; i < count; ++i) {
    const fs::path store = dir / ("store-" + std::to_string(i));
    fs::remove_all(store);
    fs::create_directories(store);
    bank.stores.push_back(store);
    bank.units.push_back(std::make_unique<Unit>(
        dir, "unit-" + std::to_string(i),
        std::vector<std::string>{"--rate", "11520", "--store", store.string()}));
  }
  return bank;
}

// The units whose store holds exactly one image, equal byte for byte to `data`.
int intact_images(const UnitBank& bank, const std::string& data) {
  int intact = 0;
  for (const auto& store : bank.stores) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(store)) entries.push_back(entry.path());
    if (entries.size() == 1 && entries[0].filename() == "image-0001.bin" &&
        read_text(entries[0]) == data) {
      ++intact;
    }
  }
  return intact;
}

struct TreeRun {
  Finished finished;
  double slowestRate = 0;  // B/s from the slowest unit's first to last data byte
  int intact = 0;
};

// One program loading `count` units at once: "floor" (romwell-floor), "station" (romwell-run
// --station --count N) or "several" (romwell-run with N --port).
TreeRun load_units(const fs::path& dir, const std::string& program, int count, const fs::path& file,
                   const std::string& data, const fs::path& ini, const fs::path& script,
                   const std::vector<std::string>& extraArgs = {},
                   const std::vector<std::string>& extraEnv = {}) {
  UnitBank bank = start_units(dir, count);
  std::vector<std::string> args;
  fs::path binary = bin_dir / "romwell-run";
  if (program == "floor") {
    binary = bin_dir / "romwell-floor";
    args = {"--image", file.string(), "--baud", "115200", "--version", "BENCH"};
  } else {
    args = {"--yes", "--quiet", "--ini", ini.string()};
    if (program == "station") {
      args.insert(args.end(), {"--station", "--count", std::to_string(count)});
    }
  }
  for (const auto& unit : bank.units) {
    if (program != "floor") args.push_back("--port");
    args.push_back(unit->link().string());
  }
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  if (program != "floor") args.push_back(script.string());
  std::vector<std::string> env{"ROMWELL_COM2=" + (dir / "none").string()};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  Child run(binary, args, env, dir, dir / "tree.out", dir / "tree.err");
  const auto finished = run.wait(900s);
  if (!finished || finished->status != 0) {
    throw std::runtime_error(program + " on " + std::to_string(count) + " units failed:\n" +
                             read_text(dir / "tree.err"));
  }
  TreeRun out{*finished, 1e18, 0};
  for (auto& unit : bank.units) {
    out.slowestRate = std::min(out.slowestRate, unit_rate(*unit, data.size()));
  }
  out.intact = intact_images(bank, data);
  return out;
}

// Several rounds of one program on the same units, as one: the median CPU, wall time and
// wake-ups (this machine's kernel spends from one run to the next up to a third more on the
// same terminal writes, the floor program's included), the slowest unit and the most memory
// of any round, the fewest images intact.
TreeRun combined_rounds(const std::vector<TreeRun>& rounds) {
  TreeRun out = rounds.front();
  std::vector<double> cpu, wall, switches;
  for (const TreeRun& r : rounds) {
    cpu.push_back(r.finished.cpuSeconds);
    wall.push_back(r.finished.wallSeconds);
    switches.push_back(static_cast<double>(r.finished.switches));
    out.slowestRate = std::min(out.slowestRate, r.slowestRate);
    out.finished.maxRssKiB = std::max(out.finished.maxRssKiB, r.finished.maxRssKiB);
    out.intact = std::min(out.intact, r.intact);
  }
  out.finished.cpuSeconds = median(cpu);
  out.finished.wallSeconds = median(wall);
  out.finished.switches = static_cast<long>(median(switches));
  return out;
}

// The floor program, the station and several units in one run, side by side, on 1 and on each
// of `counts` units (256 KiB each at --rate 11520, 115200 baud): CPU of the program's process
// tree, its wake-ups (context switches of all its threads and children) per unit and second,
// the slowest unit against one alone (the same program on one unit), peak resident memory per
// unit, every image checked byte for byte. On more than one unit each program runs three
// rounds, the three programs in turn (combined_rounds). Prints its table; returns the team's
// targets.
std::vector<Figure> floor_figures(const fs::path& dir, std::vector<int> counts) {
  const std::size_t size = quick ? (32u << 10) : (256u << 10);
  const fs::path file = dir / "upload-floor.bin";
  write_pattern_file(file, size);
  const std::string data = read_text(file);
  const fs::path script = dir / "floor.sld";
  std::ofstream(script, std::ios::binary) << upload_script(file);
  const fs::path ini = dir / "floor.ini";
  std::ofstream(ini) << romwell::sim::SettingsFile{.port = "1",
                                                   .baud = "115200",
                                                   .primaryPrompt = "#",
                                                   .secondaryPrompt = ">"}
                           .text();
  counts.erase(std::remove(counts.begin(), counts.end(), 1), counts.end());
  counts.insert(counts.begin(), 1);
  const std::vector<std::string> programs = {"floor", "station", "several"};
  std::map<std::pair<std::string, int>, TreeRun> runs;
  std::map<std::pair<std::string, int>, std::string> roundCpus;  // each round's CPU, in ms
  for (const int count : counts) {
    const int rounds = quick || count == 1 ? 1 : 3;
    std::map<std::string, std::vector<TreeRun>> taken;
    for (int round = 1; round <= rounds; ++round) {
      for (const auto& program : programs) {
        std::fprintf(stderr, "bench: floor: %s on %d units, round %d of %d\n", program.c_str(),
                     count, round, rounds);
        taken[program].push_back(load_units(dir, program, count, file, data, ini, script));
      }
    }
    for (const auto& program : programs) {
      runs[{program, count}] = combined_rounds(taken[program]);
      std::string each;
      for (const TreeRun& r : taken[program]) {
        each += (each.empty() ? "" : ", ") + fixed(r.finished.cpuSeconds * 1000, 0);
      }
      roundCpus[{program, count}] = each;
    }
  }
  fs::remove(file);

  const auto wakeups = [](const TreeRun& r, int count) {
    return static_cast<double>(r.finished.switches) / count / r.finished.wallSeconds;
  };
  const auto rss_mib = [](const TreeRun& r) {
    return static_cast<double>(r.finished.maxRssKiB) / 1024;
  };
  std::string text =
      "| Units | Program | Wall | CPU (user + sys) | Each round's CPU (ms) | CPU / the floor's "
      "| Wake-ups per unit per s | / the floor's | Wake-ups per unit | Slowest unit / one alone "
      "| Peak RSS | RSS per unit | RSS added per unit | Images intact |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  std::vector<Figure> figures;
  for (const int count : counts) {
    const TreeRun& floor = runs.at({"floor", count});
    for (const auto& program : programs) {
      const TreeRun& r = runs.at({program, count});
      const TreeRun& alone = runs.at({program, 1});
      const double cpu = r.finished.cpuSeconds / floor.finished.cpuSeconds;
      const double wake = wakeups(r, count) / wakeups(floor, count);
      const double slowest = r.slowestRate / alone.slowestRate;
      const double perUnit = rss_mib(r) / count;
      const std::string added =
          count > 1 ? fixed((rss_mib(r) - rss_mib(alone)) / (count - 1), 3) + " MiB" : "-";
      text += "| " + std::to_string(count) + " | " + program + " | " +
              fixed(r.finished.wallSeconds, 1) + " s | " + fixed(r.finished.cpuSeconds, 3) +
              " s | " + roundCpus.at({program, count}) + " | " + fixed(cpu, 2) + " x | " + fixed(wakeups(r, count), 2) + " | " +
              fixed(wake, 2) + " x | " +
              fixed(static_cast<double>(r.finished.switches) / count, 0) + " | " + fixed(slowest, 3) + " | " + fixed(rss_mib(r), 1) +
              " MiB | " + fixed(perUnit, 3) + " MiB | " + added + " | " +
              std::to_string(r.intact) + " of " + std::to_string(count) + " |\n";
      if (program == "floor") continue;
      const std::string who = std::to_string(count) + " units, " +
                              (program == "station" ? "one station" : "several units in one run");
      if (r.intact != count) {
        figures.push_back({who + ": images intact in the stores", "the file",
                           std::to_string(r.intact) + " of " + std::to_string(count),
                           std::to_string(r.intact), std::to_string(count), false});
      }
      if (program != "station" || (count != 32 && count != 128)) continue;
      figures.push_back({who + ": the slowest unit's data rate",
                         "one unit alone in a station: " + fixed(alone.slowestRate, 0) + " B/s",
                         fixed(r.slowestRate, 0) + " B/s", fixed(slowest, 3) + " of it",
                         ">= 0.97", slowest >= 0.97});
      if (count == 32) {
        figures.push_back({who + ": CPU of the process tree (median of three rounds)",
                           "romwell-floor on the same units: " +
                               fixed(floor.finished.cpuSeconds * 1000, 0) + " ms",
                           fixed(r.finished.cpuSeconds * 1000, 0) + " ms", fixed(cpu, 2) + " x",
                           "<= 2 x", cpu <= 2});
        figures.push_back({who + ": wake-ups per unit per second",
                           "romwell-floor: " + fixed(wakeups(floor, count), 2),
                           fixed(wakeups(r, count), 2), fixed(wake, 2) + " x", "<= 1.5 x",
                           wake <= 1.5});
      } else {
        figures.push_back({who + ": peak resident memory per unit", "none",
                           fixed(rss_mib(r), 1) + " MiB for " + std::to_string(count),
                           fixed(perUnit, 3) + " MiB", "<= 1 MiB", perUnit <= 1});
      }
    }
  }
  std::fputs(text.c_str(), stdout);
  std::fputs("\n", stdout);
  return figures;
}

// The station on 32 units with its record and --hub against the fake hub of the tests (every
// line through the spool and posted), against the same station with its record only: CPU of the
// process tree, three runs each, taken in turns; the median of each.
std::vector<Figure> hub_figures(const fs::path& dir) {
  constexpr int kUnits = 32;
  const std::size_t size = quick ? (32u << 10) : (256u << 10);
  const fs::path file = dir / "upload-hub.bin";
  write_pattern_file(file, size);
  const std::string data = read_text(file);
  const fs::path script = dir / "hub.sld";
  std::ofstream(script, std::ios::binary) << upload_script(file);
  const fs::path ini = dir / "hub.ini";
  std::ofstream(ini) << romwell::sim::SettingsFile{.port = "1",
                                                   .baud = "115200",
                                                   .primaryPrompt = "#",
                                                   .secondaryPrompt = ">"}
                           .text();
  const fs::path hubDir = dir / "fake-hub";
  fs::create_directories(hubDir);
  const std::string token = "bench-token";
  const std::string sha =
      QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256)
          .toHex()
          .toStdString();
  Child hub("/usr/bin/python3", {ROMWELL_FAKE_HUB, hubDir.string(), sha}, {}, dir,
            dir / "hub.out", dir / "hub.err");
  const auto deadline = Clock::now() + 20s;
  while (!fs::exists(hubDir / "port") && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  if (!fs::exists(hubDir / "port")) throw std::runtime_error("the fake hub did not start");
  const std::string url = "http://127.0.0.1:" + read_text(hubDir / "port");
  std::vector<double> without;
  std::vector<double> with;
  std::size_t lines = 0;
  for (int round = 0; round < 3; ++round) {
    for (const bool useHub : {false, true}) {
      std::fprintf(stderr, "bench: hub: the station on %d units, %s, round %d\n", kUnits,
                   useHub ? "--hub" : "no hub", round + 1);
      const fs::path record = dir / "hub-record.jsonl";
      fs::remove(record);
      std::vector<std::string> args{"--record", record.string()};
      std::vector<std::string> env;
      if (useHub) {
        args.insert(args.end(), {"--hub", url, "--hub-spool", (dir / "hub-spool").string()});
        env.push_back("ROMWELL_HUB_TOKEN=" + token);
      }
      const TreeRun r = load_units(dir, "station", kUnits, file, data, ini, script, args, env);
      if (r.intact != kUnits) throw std::runtime_error("an image did not arrive intact");
      (useHub ? with : without).push_back(r.finished.cpuSeconds);
      if (useHub) lines = static_cast<std::size_t>(std::count(
                      std::istreambuf_iterator<char>(std::ifstream(record).rdbuf()), {}, '\n'));
    }
  }
  fs::remove(file);
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double ratio = median(with) / median(without);
  std::string runs;
  for (std::size_t i = 0; i < with.size(); ++i) {
    runs += (i ? ", " : "") + fixed(without[i] * 1000, 0) + " / " + fixed(with[i] * 1000, 0);
  }
  return {{"32 units, one station with --hub (" + std::to_string(lines) +
               " record lines posted to the fake hub): CPU of the process tree",
           "the same station without --hub: " + fixed(median(without) * 1000, 0) +
               " ms (median of 3; runs without / with, ms: " + runs + ")",
           fixed(median(with) * 1000, 0) + " ms", fixed(ratio, 3) + " x", "<= 1.05 x",
           ratio <= 1.05}};
}

// What romwell-run reads of a 1 GiB upload file in one run with a record: the file dropped from
// the page cache first, /proc/<pid>/io sampled until the end. read_bytes counts what came off
// the disk (a page read twice from the cache counts once), rchar what read calls returned
// (pages reached through a mapping do not count there).
struct ReadFigures {
  double fromDisk = 0;
  double readCalls = 0;
};

ReadFigures read_once_run(const fs::path& dir, const fs::path& program, const fs::path& file,
                          std::uint64_t size) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  Unit unit(dir, "unit-once", {});
  const fs::path script = dir / "once.sld";
  std::ofstream(script, std::ios::binary) << upload_script(file);
  std::error_code ignored;
  fs::remove(dir / "once.jsonl", ignored);
  Child run(program, {"--yes", "--port", unit.link().string(), "--record",
                      (dir / "once.jsonl").string(), script.string()},
            {"ROMWELL_COM2=" + (dir / "none").string()}, dir, dir / "once.out", dir / "once.err");
  long long disk = 0;
  long long calls = 0;
  std::optional<Finished> finished;
  while (!(finished = run.wait(50ms))) {
    if (const auto v = proc_counter(run.pid(), "io", "read_bytes")) disk = std::max(disk, *v);
    if (const auto v = proc_counter(run.pid(), "io", "rchar")) calls = std::max(calls, *v);
  }
  if (finished->status != 0) {
    throw std::runtime_error(program.string() + " failed:\n" + read_text(dir / "once.err"));
  }
  unit.image_microseconds(1, 10s);
  const auto whole = static_cast<double>(size);
  return {static_cast<double>(disk) / whole, static_cast<double>(calls) / whole};
}

// The same upload by the program in `before` (a build of the code before the change) and by
// this build, in one table.
std::vector<Figure> read_once_figures(const fs::path& dir, const std::optional<fs::path>& before) {
  const std::uint64_t size = quick ? (64ull << 20) : (1ull << 30);
  const fs::path file = dir / "upload-once.bin";
  write_pattern_file(file, size);
  const std::string what = (size >= (1ull << 30) ? std::to_string(size >> 30) + " GiB"
                                                  : std::to_string(size >> 20) + " MiB");
  std::vector<Figure> figures;
  auto add = [&](const std::string& who, const fs::path& program) {
    const ReadFigures f = read_once_run(dir, program, file, size);
    figures.push_back({"bytes of a " + what + " upload file read per run, --record (" + who + ")",
                       "the file's size, dropped from the page cache before the run",
                       "from disk (read_bytes) " + fixed(f.fromDisk) + " x; by read calls (rchar) " +
                           fixed(f.readCalls) + " x",
                       fixed(std::max(f.fromDisk, f.readCalls)) + " x", "1.0",
                       std::max(f.fromDisk, f.readCalls) <= 1.05});
  };
  if (before) add("before", *before / "romwell-run");
  add("this build", bin_dir / "romwell-run");
  fs::remove(file);
  return figures;
}

std::optional<Figure> startup_figure(const fs::path& dir) {
  const fs::path program = bin_dir / "romwell";
  if (!fs::exists(program)) return std::nullopt;
  std::vector<double> times;
  for (int round = 0; round < (quick ? 3 : 11); ++round) {
    Child run(program, {},
              {"QT_QPA_PLATFORM=offscreen", "ROMWELL_COM1=" + (dir / "none1").string(),
               "ROMWELL_COM2=" + (dir / "none2").string(), "ROMWELL_REPORT_FIRST_SHOW=1"},
              dir, dir / "startup.out", dir / "startup.err");
    // Timed here, from the start of the process to the moment it says its window is shown.
    const auto start = Clock::now();
    const auto end = start + 30s;
    std::optional<double> shown;
    while (!shown && Clock::now() < end) {
      if (read_text(dir / "startup.err").find("first window shown") != std::string::npos) {
        shown = seconds_since(start) * 1000;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    run.signal(SIGTERM);
    run.wait(10s);
    if (!shown) throw std::runtime_error("romwell never reported its first window");
    times.push_back(*shown);
  }
  const double middle = median(times);
  return Figure{"start-up of romwell to its first shown window (no unit on COM1/COM2)",
                "none",
                "median of " + std::to_string(times.size()) + " runs",
                fixed(middle, 0) + " ms",
                "report it",
                true};
}

std::string machine_description() {
  std::string model = "unknown processor";
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname name{};
  ::uname(&name);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores, " +
         std::to_string(static_cast<long long>(pages) * page / (1ll << 30)) + " GiB, " +
         name.sysname + " " + name.release;
}

std::string table(const std::vector<Figure>& figures) {
  std::string out =
      "| Figure | Reference in the same run | Measured | Result | Goal | Met |\n"
      "|---|---|---|---|---|---|\n";
  for (const auto& f : figures) {
    out += "| " + f.name + " | " + f.reference + " | " + f.measured + " | " + f.value + " | " +
           f.goal + " | " + (f.met ? "yes" : "**no**") + " |\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bin_dir = fs::canonical("/proc/self/exe").parent_path();
  fs::path work = fs::temp_directory_path() / "romwell-bench";
  std::optional<fs::path> results;
  std::optional<fs::path> before;  // the programs of a build before a change, for comparison
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (arg == "--write" && i + 1 < argc) {
      results = fs::absolute(argv[++i]);
    } else if (arg == "--units" && i + 1 < argc) {
      floor_counts.clear();
      std::istringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) {
        const int n = std::atoi(item.c_str());
        if (n <= 0) {
          std::fprintf(stderr, "romwell-bench: --units takes counts above 0, as 1,8,32\n");
          return 2;
        }
        floor_counts.push_back(n);
      }
    } else if (arg == "--before" && i + 1 < argc) {
      before = fs::absolute(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: romwell-bench [--quick] [--only NAME] [--work DIR] [--write FILE] "
                   "[--before BINDIR] [--units N,N,...]\n");
      return 2;
    }
  }
  fs::create_directories(work);
  std::vector<Figure> figures;
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"checksum", [&] { figures.push_back(checksum_figure(work)); }},
      {"upload throughput", [&] { figures.push_back(upload_throughput_figure(work)); }},
      {"line rate", [&] { figures.push_back(line_rate_figure(work)); }},
      {"desktop line rate",
       [&] {
         if (auto f = desktop_line_rate_figure(work)) figures.push_back(*f);
       }},
      {"network rate", [&] { figures.push_back(network_rate_figure(work)); }},
      {"ladder CPU", [&] { figures.push_back(ladder_cpu_figure(work)); }},
      {"memory", [&] { figures.push_back(memory_figure(work)); }},
      {"hash per block", [&] { figures.push_back(hash_per_block_figure()); }},
      {"record and progress", [&] { figures.push_back(record_and_progress_figure(work)); }},
      {"several units",
       [&] {
         for (const int count : {8, 32}) {
           for (auto& f : several_units_figures(work, count)) figures.push_back(f);
         }
       }},
      {"station",
       [&] {
         for (auto& f : several_units_figures(work, 32, true)) figures.push_back(f);
       }},
      {"floor",
       [&] {
         for (auto& f : floor_figures(work, floor_counts)) figures.push_back(f);
       }},
      {"hub",
       [&] {
         for (auto& f : hub_figures(work)) figures.push_back(f);
       }},
      {"read once",
       [&] {
         for (auto& f : read_once_figures(work, before)) figures.push_back(f);
       }},
      {"start-up",
       [&] {
         if (auto f = startup_figure(work)) figures.push_back(*f);
       }},
  };
  int failures = 0;
  for (const auto& [name, step] : steps) {
    if (!only.empty() && only != name) continue;
    std::fprintf(stderr, "bench: %s...\n", name);
    try {
      step();
    } catch (const std::exception& error) {
      ++failures;
      figures.push_back({name, "-", "failed", error.what(), "-", false});
    }
  }
  const std::string text = table(figures);
  std::fputs(text.c_str(), stdout);
  if (results) {
    std::ofstream out(*results);
    out << "# Benchmark results\n\nMachine: " << machine_description() << ".\n"
        << (quick ? "Quick run (small files): figures are rough.\n" : "")
        << "\nEach figure is measured against a reference taken in the same run "
           "(`bench/run.sh`).\n\n"
        << text;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return failures == 0 ? 0 : 1;
}
