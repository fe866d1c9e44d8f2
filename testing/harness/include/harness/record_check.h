// The run record checked as the tests go: every line against docs/record.schema.json, and the
// order of the lines (each run begins with its start line, a unit's lines with its unit_start,
// nothing of a unit after its end, a station's line last). The checker is
// testing/harness/check_record.py, run with Debian's python3 and python3-jsonschema.
//
// Each program a test starts through ChildProcess with --record FILE (or --record - and its
// standard output in a file) has the lines it appended to FILE checked once it has ended, and
// their faults told to the reporter the test program set (a test failure). While no reporter
// is set (the benchmark), nothing is checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace romwell::itest {

// The faults of the lines `file` holds from byte `from` on, which begin a run: one a line,
// "FILE:N: what"; empty when every line is valid (also when there are none). A checker that
// cannot run (no python3, no jsonschema module) is a fault too.
std::string record_faults(const std::filesystem::path& file, std::uintmax_t from = 0);

// Who hears the faults of the records that programs wrote; empty: nothing is checked.
using RecordFaultReporter = std::function<void(const std::string& faults)>;
// Sets the reporter; the one it replaces.
RecordFaultReporter set_record_fault_reporter(RecordFaultReporter reporter);
bool record_checks_on();

// Checks the record from `from` on and tells the reporter its faults: for a record the test
// wrote in-process.
void check_record(const std::filesystem::path& file, std::uintmax_t from = 0);

// The record a program's arguments name: "--record FILE" or "--record=FILE" before a "--",
// relative to `folder` (the program's working folder; empty: this process's). "-" for standard
// output; nothing when none is named.
std::optional<std::filesystem::path> record_argument(const std::vector<std::string>& args,
                                                     const std::filesystem::path& folder);

// A record a program is about to write: where, and how much it held before.
class RecordWatch {
 public:
  // `record` as record_argument gives it; `output` the file the program's standard output goes
  // to (empty: a pipe), which is the record when `record` is "-".
  RecordWatch(const std::filesystem::path& record, const std::filesystem::path& output);
  // Checks what the program appended, once (later calls do nothing).
  void check();

 private:
  std::filesystem::path file_;
  std::uintmax_t from_ = 0;
  bool done_ = false;
};

}  // namespace romwell::itest
