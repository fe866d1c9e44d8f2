#include "harness/record_check.h"

#include <signal.h>

#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "harness/child_process.h"

namespace romwell::itest {

namespace {

namespace fs = std::filesystem;

// A checker that has not answered in this time is stuck: its record is no good either way.
constexpr std::chrono::seconds kCheckTimeout{60};

struct Reporter {
  std::mutex mutex;
  RecordFaultReporter report;
};

Reporter& reporter() {
  static Reporter r;
  return r;
}

std::uintmax_t size_of(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

}  // namespace

std::string record_faults(const fs::path& file, std::uintmax_t from) {
  const fs::path python = ROMWELL_PYTHON3;
  if (python.empty()) return "no python3 was found to check the record " + file.string();
  sim::TempFolder output;
  ChildProcess checker(Launch{
      .program = python,
      .args = {ROMWELL_RECORD_CHECKER, ROMWELL_RECORD_SCHEMA, file.string(), std::to_string(from)},
      .stderrFile = output.path() / "stderr",
      .stdoutFile = output.path() / "stdout"});
  const std::optional<int> status = checker.wait(kCheckTimeout);
  if (!status) {
    checker.stop(SIGKILL);
    return "the record checker did not end within a minute on " + file.string();
  }
  const std::string faults = read_file(output.path() / "stdout");
  if (*status == 0) return {};
  if (*status == 1 && !faults.empty()) return faults;
  return "the record checker could not check " + file.string() + " (status " +
         std::to_string(*status) + "): " + read_file(output.path() / "stderr") + faults;
}

RecordFaultReporter set_record_fault_reporter(RecordFaultReporter report) {
  Reporter& r = reporter();
  const std::lock_guard lock(r.mutex);
  return std::exchange(r.report, std::move(report));
}

bool record_checks_on() {
  Reporter& r = reporter();
  const std::lock_guard lock(r.mutex);
  return static_cast<bool>(r.report);
}

void check_record(const fs::path& file, std::uintmax_t from) {
  RecordFaultReporter report;
  {
    Reporter& r = reporter();
    const std::lock_guard lock(r.mutex);
    report = r.report;
  }
  if (!report) return;
  if (const std::string faults = record_faults(file, from); !faults.empty()) report(faults);
}

std::optional<fs::path> record_argument(const std::vector<std::string>& args,
                                        const fs::path& folder) {
  constexpr std::string_view kOption = "--record";
  std::optional<std::string> named;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg == kOption && i + 1 < args.size()) {
      named = args[++i];
    } else if (arg.size() > kOption.size() && arg.compare(0, kOption.size(), kOption) == 0 &&
               arg[kOption.size()] == '=') {
      named = arg.substr(kOption.size() + 1);
    }
  }
  if (!named) return std::nullopt;
  if (*named == "-") return fs::path("-");
  const fs::path path(*named);
  if (path.is_absolute()) return path;
  return (folder.empty() ? fs::current_path() : fs::absolute(folder)) / path;
}

RecordWatch::RecordWatch(const fs::path& record, const fs::path& output) {
  if (record == "-") {
    // Standard output into a file is the record alone (the unit's words go to standard
    // error); through a pipe the test reads it itself.
    file_ = output;
    done_ = output.empty();
    return;
  }
  file_ = record;
  from_ = size_of(record);
}

void RecordWatch::check() {
  if (std::exchange(done_, true)) return;
  std::error_code ec;
  if (!fs::is_regular_file(file_, ec)) return;  // never made (a run refused), or taken away
  const std::uintmax_t size = size_of(file_);
  if (size == from_) return;  // nothing appended (a record refused before it was opened)
  // A file made anew since (the test removed the earlier one) is checked whole.
  check_record(file_, size < from_ ? 0 : from_);
}

}  // namespace romwell::itest
