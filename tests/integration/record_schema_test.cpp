// The record's schema and its checker: a record of every line kind passes; a wrong type, a
// missing or unknown key, an unknown event, a line out of its place or cut short each fail,
// named by file and line; a program's record is checked from where it began appending.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/child_process.h"
#include "harness/record_check.h"
#include "harness/unit_process.h"
#include "run_tool_support.h"

namespace romwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using itest::contains;
using itest::TempDir;

// Lines of every kind, as the programs write them: a run of one unit that lost its port, a run
// of several units that its preflight ended, and a station's shift.
const char* const kOneUnit[] = {
    R"({"event":"start","schema":1,"tool":"romwell-run","version":"1.01","script":"s.sld","script_sha256":"ee34271b65a23fb195bac8fcaac355d066580a6defa3d3371d5ced26c1c910c0","settings":null,"host":"vm","ports":["COM3"],"run":"20270103T023248Z-0121a96f-0001","t":0.0004,"time":"2027-01-03T02:32:48.026Z"})",
    R"({"event":"unit_start","run":"20270103T023248Z-0121a96f-0001","unit":"COM3","device":"/dev/ttyUSB0","unit_id":"A1","t":0.0005,"time":"2027-01-03T02:32:48.026Z"})",
    R"({"event":"status","run":"20270103T023248Z-0121a96f-0001","unit":"COM3","text":"Established communication on COM 3","t":0.001,"time":"2027-01-03T02:32:48.027Z"})",
    R"({"event":"port","run":"20270103T023248Z-0121a96f-0001","unit":"COM3","device":"/dev/ttyUSB0","baud":38400,"found":true,"fault":null,"t":0.001,"time":"2027-01-03T02:32:48.027Z"})",
    R"({"event":"upload","run":"20270103T023248Z-0121a96f-0001","unit":"COM3","file":"fw.bin","size":5000,"sum":"9da9","sent_size":4000,"sent_sum":"1c2e","sha256":"affd6edf04fa057f17307ab139a6c74e4956d175ed50e82f432bdae03874c4b0","address":"0x8000","version":"V1","blocks":3,"blocks_sent":2,"seconds":0.05,"bytes_per_second":80000,"line_rate_fraction":20.8,"ok":false,"t":3.7,"time":"2027-01-03T02:32:51.786Z"})",
    R"j({"event":"port_lost","run":"20270103T023248Z-0121a96f-0001","unit":"COM3","port":"COM3 (/dev/ttyUSB0)","reason":"the device went away","t":3.8,"time":"2027-01-03T02:32:51.886Z"})j",
    R"({"event":"message","run":"20270103T023248Z-0121a96f-0001","unit":"COM3","text":"Error! RS232 port failure","t":3.8,"time":"2027-01-03T02:32:51.886Z"})",
    R"({"event":"end","run":"20270103T023248Z-0121a96f-0001","unit":"COM3","outcome":"stopped","exit":1,"seconds":3.8,"t":3.8,"time":"2027-01-03T02:32:51.887Z"})",
};
// Neither line has a "run" key and the end's "unit" is null, as no unit had begun. The checker
// takes this pair as a whole record. The same end line is reused below after units did begin, and
// there it is a fault.
const char* const kSeveralUnitsPreflight[] = {
    R"({"event":"start","schema":1,"tool":"romwell-run","version":"1.01","script":"bad.sld","script_sha256":null,"settings":"LoaderDefault.ini","host":"vm","ports":["COM3","COM4"],"t":0.0002,"time":"2027-01-03T02:36:26.829Z"})",
    R"({"event":"end","unit":null,"outcome":"preflight failed","exit":1,"seconds":0.0002,"t":0.0002,"time":"2027-01-03T02:36:26.829Z"})",
};
// The two runs overlap: run 0002 ends at index 4, before run 0001's upload at index 5 and its end
// at index 6. The station line at index 7 comes last. The cases below address these lines by
// index, so a line added or moved here shifts them.
const char* const kStation[] = {
    R"({"event":"start","schema":1,"tool":"romwell-run","version":"1.01","script":"s.sld","script_sha256":"ee34271b65a23fb195bac8fcaac355d066580a6defa3d3371d5ced26c1c910c0","settings":null,"host":"vm","ports":["/dev/ttyUSB0","rfc2217://10.0.3.7:4001"],"t":0.0004,"time":"2027-01-03T02:32:58.398Z"})",
    R"({"event":"unit_start","run":"20270103T023258Z-1e373e8d-0001","unit":"/dev/ttyUSB0","device":"/dev/ttyUSB0","unit_id":null,"adapter":{"device":"/dev/ttyUSB0","serial_number":"A9X1","vendor_id":"0403","product_id":"6001","manufacturer":"FTDI","by_id":"/dev/serial/by-id/usb-FTDI_FT232R_A9X1-if00-port0"},"t":0.0018,"time":"2027-01-03T02:32:58.399Z"})",
    R"({"event":"unit_start","run":"20270103T023258Z-1e373e8d-0002","unit":"rfc2217://10.0.3.7:4001","device":"rfc2217://10.0.3.7:4001","unit_id":"4711","adapter":{"network":"10.0.3.7:4001"},"t":0.0022,"time":"2027-01-03T02:32:58.399Z"})",
    R"({"event":"port","run":"20270103T023258Z-1e373e8d-0002","unit":"rfc2217://10.0.3.7:4001","device":"rfc2217://10.0.3.7:4001","baud":115200,"found":false,"fault":"no prompt","t":1.2,"time":"2027-01-03T02:32:59.517Z"})",
    R"({"event":"end","run":"20270103T023258Z-1e373e8d-0002","unit":"rfc2217://10.0.3.7:4001","outcome":"no unit","exit":2,"seconds":1.2,"t":1.2,"time":"2027-01-03T02:32:59.518Z"})",
    R"({"event":"upload","run":"20270103T023258Z-1e373e8d-0001","unit":"/dev/ttyUSB0","file":"fw.bin","size":5000,"sum":"9da9","sent_size":0,"sent_sum":"0000","sha256":null,"address":"","version":"","blocks":0,"blocks_sent":0,"seconds":0,"bytes_per_second":0,"line_rate_fraction":0,"ok":false,"t":2.7,"time":"2027-01-03T02:33:01.169Z"})",
    R"({"event":"end","run":"20270103T023258Z-1e373e8d-0001","unit":"/dev/ttyUSB0","outcome":"upload failed","exit":1,"seconds":2.7,"t":2.77,"time":"2027-01-03T02:33:01.169Z"})",
    R"({"event":"station","passed":0,"failed":2,"seconds":2.772,"ended_by":"count","exit":1,"ports":[{"unit":"/dev/ttyUSB0","passed":0,"failed":1,"units_per_hour":1298.8},{"unit":"rfc2217://10.0.3.7:4001","passed":0,"failed":1,"units_per_hour":1298.8}],"t":2.8,"time":"2027-01-03T02:33:01.169Z"})",
};

// Puts a line feed after the last line too, since the checker reports a last line without one as
// cut short. No lines give an empty text.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// N is deduced from the array, so a table can grow without a length to keep in step. The strings
// are copies, which a case can change without touching the tables.
template <std::size_t N>
std::vector<std::string> lines(const char* const (&of)[N]) {
  return {std::begin(of), std::end(of)};
}

// The three records one after another, 8 + 2 + 8 = 18 lines. This also tests that a new start may
// follow an earlier record's last line in the same file.
std::vector<std::string> every_kind() {
  std::vector<std::string> all = lines(kOneUnit);
  for (const auto& more : {lines(kSeveralUnitsPreflight), lines(kStation)}) {
    all.insert(all.end(), more.begin(), more.end());
  }
  return all;
}

// The record's faults when it holds `text`.
std::string faults_of(const TempDir& dir, const std::string& text) {
  // The name matters: the tests look for faults that begin with "run.jsonl:". A second call with
  // the same folder replaces the text of the first.
  const fs::path record = dir.path() / "run.jsonl";
  itest::write_file(record, text);
  return itest::record_faults(record);
}

// Replaces the first `from` in `line` by `to` (which must be there).
std::string changed(std::string line, const std::string& from, const std::string& to) {
  const auto at = line.find(from);
  // ASSERT_NE cannot be used in a function that returns a value, so the test goes on with the line
  // unchanged. The next line has to test again, as replace() at npos would throw
  // std::out_of_range.
  EXPECT_NE(at, std::string::npos) << from << " in " << line;
  if (at != std::string::npos) line.replace(at, from.size(), to);
  return line;
}

TEST(RecordSchema, aRecordOfEveryLineKindIsValid) {
  TempDir dir;
  EXPECT_EQ(faults_of(dir, joined(every_kind())), "");
  EXPECT_EQ(faults_of(dir, ""), "") << "an empty record holds no fault";
}

// One line of the valid record changed; the fault names its line and what is wrong.
struct LineFault {
  // Becomes the last part of the test's name, so it must be unique among the cases and hold just
  // letters, digits or underscores.
  const char* name;
  std::size_t line;  // 0-based, in kStation when `station`, else in kOneUnit
  bool station;
  const char* from;
  const char* to;
  const char* says;
};

class RecordLineFault : public testing::TestWithParam<LineFault> {};

TEST_P(RecordLineFault, isFoundOnItsLine) {
  const LineFault& c = GetParam();
  std::vector<std::string> record = c.station ? lines(kStation) : lines(kOneUnit);
  record[c.line] = changed(record[c.line], c.from, c.to);
  TempDir dir;
  const std::string faults = faults_of(dir, joined(record));
  // c.line counts from 0 and the faults from 1: a change at index 3 must be reported as
  // "run.jsonl:4: ". Place and wording are looked for apart because text such as "port line: " may
  // stand between them.
  EXPECT_TRUE(contains(faults, "run.jsonl:" + std::to_string(c.line + 1) + ": ")) << faults;
  EXPECT_TRUE(contains(faults, c.says)) << faults;
}

// A case that removes a key takes a comma with it, so the line stays JSON and the fault is the
// missing key, not the syntax; notJson breaks the syntax by leaving COM3 without quotes.
// aStationPortWithoutItsRate removes the rate of the first port alone, since changed() stops at
// the first match, and puts back the closing brace it took.
INSTANTIATE_TEST_SUITE_P(
    Lines, RecordLineFault,
    testing::Values(
        LineFault{"aNumberAsText", 3, false, R"("baud":38400)", R"("baud":"38400")",
                  "is not of type 'integer'"},
        LineFault{"aMissingKey", 4, false,
                  R"("sha256":"affd6edf04fa057f17307ab139a6c74e4956d175ed50e82f432bdae03874c4b0",)",
                  "", "'sha256' is a required property"},
        LineFault{"anUnknownKey", 1, false, R"("unit_id":"A1")", R"("unit_id":"A1","serial":"A1")",
                  "Additional properties are not allowed ('serial'"},
        LineFault{"anUnknownEvent", 5, false, R"("event":"port_lost")", R"("event":"port_gone")",
                  "unknown event \"port_gone\""},
        LineFault{"noEvent", 6, false, R"("event":"message",)", "", "unknown event null"},
        LineFault{"anotherSchema", 0, false, R"("schema":1)", R"("schema":2)",
                  "schema: 1 was expected"},
        LineFault{"aStartWithoutItsVersion", 0, false, R"("schema":1,)", "",
                  "'schema' is a required property"},
        LineFault{"aTimeWithoutMilliseconds", 2, false, "02:32:48.027Z", "02:32:48Z", "time: "},
        LineFault{"aLocalTime", 2, false, "02:32:48.027Z", "02:32:48.027+01:00", "time: "},
        LineFault{"aRunIdWithoutItsTag", 7, false, "20270103T023248Z-0121a96f-0001",
                  "20270103T023248Z-0001", "run: "},
        LineFault{"aSumInCapitals", 4, false, R"("sum":"9da9")", R"("sum":"9DA9")", "sum: "},
        LineFault{"aFaultOfNoKind", 3, false, R"("fault":null)", R"("fault":"none")", "fault: "},
        LineFault{"anOutcomeOfNoKind", 7, false, R"("outcome":"stopped")", R"("outcome":"failed")",
                  "outcome: "},
        LineFault{"aNegativeTime", 2, false, R"("t":0.001)", R"("t":-0.001)", "t: "},
        LineFault{"anExitOutOfRange", 7, false, R"("exit":1)", R"("exit":3)", "exit: "},
        LineFault{"anAdapterKeyOfNoKind", 1, true, R"("manufacturer":"FTDI")", R"("maker":"FTDI")",
                  "adapter: Additional properties are not allowed ('maker'"},
        LineFault{"aStationPortWithoutItsRate", 7, true, R"(,"units_per_hour":1298.8})", "}",
                  "'units_per_hour' is a required property"},
        LineFault{"aUnitLineWithoutItsRun", 2, false, R"("run":"20270103T023248Z-0121a96f-0001",)",
                  "", "'run' is a required property"},
        LineFault{"notJson", 6, false, R"("unit":"COM3",)", R"("unit":COM3,)", "not a JSON line"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines in an order the programs never write.
struct OrderFault {
  const char* name;
  std::vector<std::string> record;
  std::size_t line;  // 1-based, where the fault is told
  const char* says;
};

class RecordOrderFault : public testing::TestWithParam<OrderFault> {};

TEST_P(RecordOrderFault, isFound) {
  const OrderFault& c = GetParam();
  TempDir dir;
  const std::string faults = faults_of(dir, joined(c.record));
  // Stricter than the check of a changed line: the message must follow the line number at once, so
  // place and wording belong to the same fault.
  EXPECT_TRUE(contains(faults, "run.jsonl:" + std::to_string(c.line) + ": " + c.says)) << faults;
}

std::vector<std::string> one_unit_with(std::size_t at, const std::string& line) {
  std::vector<std::string> record = lines(kOneUnit);
  record.insert(record.begin() + static_cast<std::ptrdiff_t>(at), line);
  return record;
}

std::vector<std::string> one_unit_without(std::size_t at) {
  std::vector<std::string> record = lines(kOneUnit);
  record.erase(record.begin() + static_cast<std::ptrdiff_t>(at));
  return record;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RecordOrderFault,
    testing::Values(
        OrderFault{"aLineThatIsNoObject", one_unit_with(2, "[1, 2]"), 3, "not a JSON object"},
        OrderFault{"aRunWithoutItsStart", one_unit_without(0), 1,
                   "a unit_start line before any start line"},
        OrderFault{"aUnitLineBeforeItsUnitStart",
                   [] {
                     auto r = lines(kOneUnit);
                     std::swap(r[1], r[2]);
                     return r;
                   }(),
                   3, "the unit_start of run 20270103T023248Z-0121a96f-0001 after its line 2"},
        OrderFault{"aSecondUnitStart", one_unit_with(4, kOneUnit[1]), 5,
                   "a second unit_start of run"},
        OrderFault{"aLineAfterTheEnd", one_unit_with(8, kOneUnit[6]), 9,
                   "a line of run 20270103T023248Z-0121a96f-0001 after its end (line 8)"},
        OrderFault{"anotherRunsLineInARunOfOneUnit",
                   one_unit_with(3, changed(kOneUnit[2], "-0001\"", "-0002\"")), 4,
                   "run 20270103T023248Z-0121a96f-0002 in the run of one unit"},
        OrderFault{"aLineAfterTheStation",
                   [] {
                     auto r = lines(kStation);
                     r.push_back(r[6]);
                     return r;
                   }(),
                   9, "a line after the station line 8"},
        OrderFault{"aStationInARunOfOneUnit",
                   [] {
                     auto r = lines(kOneUnit);
                     r.push_back(kStation[7]);
                     return r;
                   }(),
                   9, "a station line in a run of one unit"},
        OrderFault{"anEndWithoutRunAfterUnitsBegan",
                   [] {
                     auto r = lines(kStation);
                     // Takes the place of the station line, so the record still has 8 lines. The
                     // same end line passes in the preflight record, where no unit_start comes
                     // before it.
                     r.back() = kSeveralUnitsPreflight[1];
                     return r;
                   }(),
                   8, "an end line without a run id after units began"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordChecker, aLineCutShortIsAFaultAndTheRunsBeforeAnOffsetAreNotRead) {
  TempDir dir;
  const std::string whole = joined(lines(kOneUnit));
  // A disk that filled mid-line.
  EXPECT_TRUE(contains(faults_of(dir, whole + std::string(kOneUnit[0]).substr(0, 40)),
                       "run.jsonl:9: the last line is cut short (no line feed)"));
  // From an offset: only the run appended there is read, and its lines keep their numbers.
  const fs::path record = dir.path() / "run.jsonl";
  itest::write_file(record, "not json\n" + whole);
  EXPECT_TRUE(contains(itest::record_faults(record), "run.jsonl:1: not a JSON line"));
  EXPECT_EQ(itest::record_faults(record, 9), "");
  itest::write_file(record, "not json\n" + changed(whole, R"("baud":38400)", R"("baud":0)"));
  EXPECT_TRUE(contains(itest::record_faults(record, 9), "run.jsonl:5: port line: baud: "))
      << itest::record_faults(record, 9);
  // An earlier run cut short: the next one's start continues its line.
  itest::write_file(record, "{\"event\":\"sta" + whole);
  EXPECT_TRUE(contains(itest::record_faults(record, 13),
                       "run.jsonl:1: the lines before this run "
                       "end without a line feed"))
      << itest::record_faults(record, 13);
}

TEST(RecordArgument, isFoundAsProgramsReadIt) {
  const fs::path folder = "/srv/line3";
  // A relative path is taken from the given folder, while an absolute one and "-" come back as
  // they are. After "--" the word --record is an ordinary argument, and a --record with no value
  // behind it counts as none.
  struct Case {
    std::vector<std::string> args;
    std::optional<fs::path> record;
  } cases[] = {
      {{"--yes", "--record", "run.jsonl", "s.sld"}, folder / "run.jsonl"},
      {{"--record=/var/log/a.jsonl", "s.sld"}, fs::path("/var/log/a.jsonl")},
      {{"--record", "-", "s.sld"}, fs::path("-")},
      {{"--yes", "s.sld"}, std::nullopt},
      {{"--", "--record", "run.jsonl"}, std::nullopt},
      {{"--record"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = itest::record_argument(c.args, folder);
    EXPECT_EQ(found.value_or("none").string(), c.record.value_or("none").string())
        << c.args.front();
  }
}

// The hook: a program started with --record has what it appended checked when it ends, and
// only that; the faults go to the reporter.
TEST(RecordWatch, checksWhatAProgramAppendedOnceItEnds) {
  TempDir dir;
  std::vector<std::string> told;
  // The setter returns the reporter it replaces, which is kept to be put back at the end.
  const auto previous =
      itest::set_record_fault_reporter([&](const std::string& faults) { told.push_back(faults); });
  // Written before the program: never its fault.
  itest::write_file(dir.path() / "run.jsonl", "an earlier run's damage\n");
  // Runs one program that appends `text` to the record. line.txt is replaced on each call, and
  // both paths are relative to the program's folder. The check has to be done when append returns,
  // as `told` is read right after.
  auto append = [&](const std::string& text) {
    itest::write_file(dir.path() / "line.txt", text);
    // sh -c SCRIPT $0 $1: the program's arguments hold "--record run.jsonl".
    itest::ChildProcess program({.program = "/bin/sh",
                                 .args = {"-c", "cat line.txt >> \"$1\"", "--record", "run.jsonl"},
                                 .folder = dir.path(),
                                 .stderrFile = dir.path() / "err"});
    EXPECT_EQ(program.wait(30s), 0);
  };
  append(joined(lines(kSeveralUnitsPreflight)));
  const std::size_t afterGood = told.size();
  // changed() returns the line without a line feed; if none were added here, the line would count
  // as cut short. The schema number becomes a string, which the checker must not take for 1.
  append(changed(kSeveralUnitsPreflight[0], R"("schema":1)", R"("schema":"1")") + "\n");
  // Put back before the assertions: the lambda refers to the local `told`, and ASSERT_EQ can leave
  // the test early.
  itest::set_record_fault_reporter(previous);
  EXPECT_EQ(afterGood, 0u) << told.front();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(contains(told[0], "run.jsonl:4: start line: schema: 1 was expected")) << told[0];
}

}  // namespace
}  // namespace romwell
