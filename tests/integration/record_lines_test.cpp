// The record's typed lines: every kind, written through RunRecord, is valid against the
// schema and reads back as the same value; a line that is none of them is refused with what
// is wrong with it.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <ostream>
#include <string>
#include <vector>

#include "harness/record_check.h"
#include "run_tool_support.h"
#include "runner/record_lines.h"
#include "runner/run_record.h"

namespace romwell {

namespace run {
// A line that differs is shown as its JSON text.
void PrintTo(const StampedLine& line, std::ostream* out) {
  *out << QJsonDocument(to_json(line)).toJson(QJsonDocument::Compact).toStdString();
}
// For comparisons of a line without its stamp, such as the one in keysItDoesNotKnowAreIgnored; the
// overload above shows the stamp as well.
void PrintTo(const RecordLine& line, std::ostream* out) {
  *out << QJsonDocument(to_json(line)).toJson(QJsonDocument::Compact).toStdString();
}
}  // namespace run

namespace {

using namespace run;
using namespace run::record_line;
using itest::contains;
using itest::TempDir;

// Names two runs in every_kind(): the single-unit run and, after the station's start line, the
// station's first unit.
constexpr char kOne[] = "20270103T023248Z-0121a96f-0001";
constexpr char kTwo[] = "20270103T023258Z-1e373e8d-0002";
// 64 lower-case hexadecimal digits, used for a script's hash and for an uploaded file's alike.
// Nothing here computes it, so it need not match real contents.
constexpr char kSha[] = "ee34271b65a23fb195bac8fcaac355d066580a6defa3d3371d5ced26c1c910c0";

// Makes a stamp whose time text is fixed, so that expected values can be compared exactly; t and
// the run id are what vary between cases.
LineStamp at(double t, const char* run = nullptr) {
  LineStamp stamp{t, "2027-01-03T02:32:48.026Z", std::nullopt};
  // Without a run id the member stays nullopt. The test for null is needed because making a
  // std::string from a null pointer is undefined.
  if (run != nullptr) stamp.run = run;
  return stamp;
}

// The line is both the input and the expected value: the tests write it, read it back and compare
// the result with it. The name goes to SCOPED_TRACE, to tell which case failed.
struct Case {
  const char* name;
  StampedLine line;
};

// Three runs in the order the programs write them, so that the checker reads their order too:
// a run of one unit that searched the configured ports, a station's shift, and a run of
// several units that its preflight ended. Between them, every key that may be null or left out
// is both, and the texts hold what JSON must escape.
std::vector<Case> every_kind() {
  // An upload that stopped part-way: 2 of 3 blocks went out, and the sent size and sum differ from
  // the file's, so swapping the two pairs on the way out or back would show.
  Upload sent;
  sent.unit = "COM3";
  sent.file = "fw \"v2\".bin";
  sent.size = 5'000'000'000;  // beyond 32 bits
  sent.sum = 0xffff;
  sent.sentSize = 4000;
  // A sum is written as four lower-case hexadecimal digits, so this one must become "000a".
  // Written without its leading zeros it would be refused on reading, as aShortSum below is.
  sent.sentSum = 0x000a;
  sent.sha256 = kSha;
  sent.address = "0x8000";
  sent.version = "V1";
  sent.blocks = 3;
  sent.blocksSent = 2;
  sent.seconds = 0.05;
  // Not the quotient of the values above, which is 4000 / 0.05 = 80000: the added half shows
  // whether a fraction survives the round trip.
  sent.bytesPerSecond = 80000.5;
  sent.lineRateFraction = 20.8;
  // Sets the file and its size and nothing else; the remaining members keep their defaults, and
  // those have to round-trip too.
  Upload never;
  never.file = "fw.bin";
  never.size = 5000;
  // Has one field set, between the full adapter and the empty one in the list below: an adapter's
  // fields can each be absent without the line being refused.
  Adapter network;
  network.network = "10.0.3.7:4001";
  // The list is written to one file in this order, so a new case must fit the run around it, with
  // t not falling between one start line and the next. A station's values must already be rounded
  // as to_json() rounds them (seconds to three decimals, rates to one): 2.772 and 1298.8 come back
  // equal, while 2.77249 would come back as 2.772 and fail the comparison.
  return {
      {"startOfOneUnit",
       {Start{kRecordSchema, "romwell-run", "1.01", "s.sld", kSha, std::nullopt, "vm", {}},
        at(0.0004, kOne)}},
      {"unitStartFoundBySearch",
       {UnitStart{"COM3", "/dev/ttyUSB0", "A1", std::nullopt}, at(0.0005, kOne)}},
      {"portOfASearch", {Port{"COM3", "/dev/ttyUSB0", 38400, true, std::nullopt}, at(0.001, kOne)}},
      {"status", {Status{"COM3", "Established communication on COM 3"}, at(0.001, kOne)}},
      {"uploadSent", {sent, at(3.7, kOne)}},
      {"uploadNeverBegun", {never, at(3.75, kOne)}},
      {"portLost",
       {PortLost{"COM3", "COM3 (/dev/ttyUSB0)", "the device went away"}, at(3.8, kOne)}},
      {"messageWithLineBreakAndUmlaut",
       {Message{"COM3", "Fehler:\n\"Überlauf\"\tbei 0x8000"}, at(3.8, kOne)}},
      {"endOfOneUnit", {End{"COM3", Outcome::Stopped, 1, 3.8}, at(3.8, kOne)}},

      {"startOfAStation",
       {Start{kRecordSchema, "romwell-run", "1.01", "s.sld", std::nullopt, "LoaderDefault.ini",
              "vm", {"/dev/ttyUSB0", "rfc2217://10.0.3.7:4001"}},
        at(0)}},
      {"unitStartWithAFullAdapter",
       {UnitStart{"/dev/ttyUSB0", "/dev/ttyUSB0", std::nullopt,
                  Adapter{"/dev/ttyUSB0", "A9X1", "0403", "6001", "FTDI",
                          "/dev/serial/by-id/usb-FTDI_FT232R_A9X1-if00-port0", std::nullopt}},
        at(0.0018, kOne)}},
      {"unitStartWithANetworkAdapter",
       {UnitStart{"rfc2217://10.0.3.7:4001", "rfc2217://10.0.3.7:4001", "4711",
                  network},
        at(0.0022, kTwo)}},
      {"unitStartWithAnAdapterNothingIsKnownOf",
       {UnitStart{"/dev/ttyUSB1", "/dev/ttyUSB1", std::nullopt, Adapter{}},
        at(0.0023, "20270103T023258Z-1e373e8d-0003")}},
      {"portGivenNotFound",
       {Port{"rfc2217://10.0.3.7:4001", "rfc2217://10.0.3.7:4001", 115200, false,
             std::optional<std::string>("no prompt")},
        at(1.2, kTwo)}},
      {"portGivenInterrupted",
       {Port{"/dev/ttyUSB1", "/dev/ttyUSB1", 9600, false, std::optional<std::string>()},
        at(1.25, "20270103T023258Z-1e373e8d-0003")}},
      {"statusWhileSearching", {Status{std::nullopt, "Searching"}, at(1.3, kOne)}},
      {"endWithNoUnit", {End{std::nullopt, Outcome::NoUnit, 2, 1.2}, at(1.3, kTwo)}},
      {"endOfTheOther", {End{"/dev/ttyUSB1", Outcome::Interrupted, 1, 1.3},
                         at(1.3, "20270103T023258Z-1e373e8d-0003")}},
      {"endOfTheFirst", {End{"/dev/ttyUSB0", Outcome::UploadFailed, 1, 2.7}, at(2.77, kOne)}},
      {"station",
       {Station{0, 3, 2.772, EndedBy::Count, 1,
                {{"/dev/ttyUSB0", 0, 1, 1298.8}, {"rfc2217://10.0.3.7:4001", 0, 2, 0}}},
        at(2.8)}},

      {"startOfSeveralUnits",
       {Start{kRecordSchema, "romwell-run", "1.01", "bad.sld", std::nullopt, std::nullopt, "",
              {"COM3", "COM4"}},
        at(0.0002)}},
      {"endOfAPreflight", {End{std::nullopt, Outcome::PreflightFailed, 1, 0.0002}, at(0.0002)}},
  };
}

// Goes through the JSON object alone, with no text or file between, so a failure here points at
// to_json() or from_json() and not at RunRecord.
TEST(RecordLines, everyKindRoundTripsThroughItsJsonObject) {
  for (const Case& c : every_kind()) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto back = from_json(to_json(c.line), error);
    // Must be an ASSERT: the next line dereferences the result, which is empty when the line was
    // refused.
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, c.line);
  }
}

// The bytes RunRecord writes: valid against the schema and in their order, and each line
// read back from its text the value it was made from.
TEST(RecordLines, everyKindWrittenByTheRecordIsValidAndReadsBack) {
  TempDir dir;
  const auto file = dir.path() / "run.jsonl";
  const std::vector<Case> cases = every_kind();
  {
    // The inner block destroys the record before the checks below, so they read a finished file.
    RunRecord record;
    std::string error;
    ASSERT_TRUE(record.open(file.string(), error)) << error;
    for (const Case& c : cases) record.write(c.line);
    // The write() calls in the loop are not checked one by one; a failure among them is asked for
    // here, before the file is judged.
    ASSERT_EQ(record.failure(), "");
  }
  // The checker returns its findings as text, and an empty text means it found none. Comparing
  // with "" prints the findings when the test fails.
  EXPECT_EQ(itest::record_faults(file), "");
  const std::vector<std::string> written = itest::lines_of(itest::read_file(file));
  // Guards the indexing below, and also catches a line break that was not escaped: the message
  // case holds one in its text, which would split its line in two and make the count one too high.
  ASSERT_EQ(written.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string error;
    // Takes the line's text, where the test above passes a JSON object, so parsing and the
    // handling of escapes are covered as well.
    const auto back = from_json(written[i], error);
    ASSERT_TRUE(back) << error << "\n" << written[i];
    EXPECT_EQ(*back, cases[i].line) << written[i];
  }
}

// These write() calls pass no stamp, so the record makes it from the clock and the run id it was
// given. The three lines are expected to carry no id, then kOne from setRun(), then kTwo from the
// call's own argument.
TEST(RecordLines, aLineOfNowIsStampedWithTheRecordsRunUnlessItHasItsOwn) {
  TempDir dir;
  const auto file = dir.path() / "run.jsonl";
  RunRecord record;
  std::string error;
  ASSERT_TRUE(record.open(file.string(), error)) << error;
  // End lines, the one kind of a unit that may stand without a run id.
  record.write(End{std::nullopt, Outcome::PreflightFailed, 1, 0});
  // Applies to lines written from here on; the line above stays without an id.
  record.setRun(kOne);
  record.write(End{"COM1", Outcome::Completed, 0, 0.1});
  // The id passed with the line wins over the one set on the record, and the record's own is still
  // kOne.
  record.write(End{"COM2", Outcome::Completed, 0, 0.2}, kTwo);
  std::vector<std::optional<std::string>> runs;
  double lastT = 0;
  // The record is still open while its file is read, so this passes only if each write() has
  // reached the file by the time it returns.
  for (const auto& text : itest::lines_of(itest::read_file(file))) {
    const auto line = from_json(text, error);
    ASSERT_TRUE(line) << error;
    runs.push_back(line->stamp.run);
    // Equal values are allowed, since two lines may be written within one step of the clock. As
    // lastT starts at 0, the first line is also checked for a negative t.
    EXPECT_GE(line->stamp.t, lastT);
    lastT = line->stamp.t;
    // The time is the real one, so its value cannot be foretold; the length, 24 characters with
    // milliseconds and the closing Z, is what can be checked.
    EXPECT_EQ(line->stamp.time.size(), std::string("2027-01-03T02:32:48.026Z").size())
        << line->stamp.time;
  }
  EXPECT_EQ(runs, (std::vector<std::optional<std::string>>{std::nullopt, kOne, kTwo}));
}

// The inputs also tell one rounding from two: 1298.849 gives 1298.8 directly, but by way of
// 1298.85 it would give 1298.9.
TEST(RecordLines, aStationLineGivesItsSecondsToTheMillisecondAndItsRatesToOneDecimal) {
  const QJsonObject json =
      to_json(RecordLine(Station{1, 0, 2.77249, EndedBy::Stop, 0, {{"COM3", 1, 0, 1298.849}}}));
  // An exact comparison of doubles: the rounded value must be the very double that the literal
  // 2.772 stands for, not one close to it.
  EXPECT_EQ(json.value("seconds").toDouble(), 2.772);
  EXPECT_EQ(json.value("ended_by").toString(), "stop");
  EXPECT_EQ(json.value("ports")[0].toObject().value("units_per_hour").toDouble(), 1298.8);
}

TEST(RecordLines, keysItDoesNotKnowAreIgnored) {
  std::string error;
  const auto line = from_json(
      std::string(R"({"event":"status","run":")") + kOne +
          R"(","unit":null,"text":"x","t":1,"time":"2027-01-03T02:32:48.026Z","later":[1]})",
      error);
  ASSERT_TRUE(line) << error;
  // Compares the line without its stamp. The null unit must come back as nullopt, and the unknown
  // "later" must leave no trace.
  EXPECT_EQ(line->line, RecordLine(Status{std::nullopt, "x"}));
}

// A valid line of each kind that the cases below spoil.
const std::string kStartLine =
    R"({"event":"start","schema":1,"tool":"romwell-run","version":"1.01","script":"s.sld","script_sha256":null,"settings":null,"host":"vm","ports":["COM3"],"t":0,"time":"2027-01-03T02:32:48.026Z"})";
// The run id "R" has none of the form of the real ones, and from_json() accepts it: it asks for
// the key but does not judge the id's form.
const std::string kUnitStartLine =
    R"({"event":"unit_start","run":"R","unit":"COM3","device":"/dev/ttyUSB0","unit_id":null,"adapter":{"vendor_id":"0403"},"t":0,"time":"2027-01-03T02:32:48.026Z"})";
const std::string kPortLine =
    R"({"event":"port","run":"R","unit":"COM3","device":"/dev/ttyUSB0","baud":38400,"found":true,"t":0,"time":"2027-01-03T02:32:48.026Z"})";
const std::string kUploadLine =
    R"({"event":"upload","run":"R","unit":"COM3","file":"fw.bin","size":5000,"sum":"9da9","sent_size":0,"sent_sum":"0000","sha256":null,"address":"","version":"","blocks":3,"blocks_sent":0,"seconds":0,"bytes_per_second":0,"line_rate_fraction":0,"ok":false,"t":0,"time":"2027-01-03T02:32:48.026Z"})";
const std::string kEndLine =
    R"({"event":"end","run":"R","unit":"COM3","outcome":"stopped","exit":1,"seconds":3.8,"t":3.8,"time":"2027-01-03T02:32:51.887Z"})";
// Has two ports so that the cases can spoil the second and expect ports[1] in the message. Their
// rates differ, 1.5 and 0, which lets a search for the rate of 0 find the second port.
const std::string kStationLine =
    R"({"event":"station","passed":1,"failed":0,"seconds":2.7,"ended_by":"count","exit":0,"ports":[{"unit":"COM3","passed":1,"failed":0,"units_per_hour":1.5},{"unit":"COM4","passed":0,"failed":0,"units_per_hour":0}],"t":0,"time":"2027-01-03T02:32:48.026Z"})";

// The field says is a fragment that the error must contain, not the whole message, so a case may
// quote just the beginning, as aShortSum does.
struct Malformed {
  const char* name;
  std::string text;
  const char* says;
};

// Replaces the first occurrence only, so the text sought must be long enough to hit the intended
// key; an empty replacement removes it. If the text is not found, the failure is reported with
// that text, because the cases are built before any SCOPED_TRACE names them.
std::string spoiled(const std::string& line, const std::string& from, const std::string& to) {
  std::string out = line;
  const auto at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

TEST(RecordLines, aLineThatIsNoneOfTheKindsIsRefusedWithWhatIsWrong) {
  // Shows first that the unspoiled lines are accepted. Otherwise a case below could be refused for
  // a fault in its base line and not for what was spoiled.
  for (const auto& valid :
       {kStartLine, kUnitStartLine, kPortLine, kUploadLine, kEndLine, kStationLine}) {
    std::string error;
    EXPECT_TRUE(from_json(valid, error)) << error << "\n" << valid;
  }
  // Each case changes one thing in a valid line or gives a text that is no line at all. The cut at
  // 40 characters ends just after the comma behind "COM3", inside the object. The 1e10 for
  // "blocks" is a whole number, yet beyond the 2147483647 a 32-bit integer holds, and gets the
  // same message as a fraction.
  const Malformed cases[] = {
      {"empty", "", "not a JSON line"},
      {"cutShort", kPortLine.substr(0, 40), "not a JSON line"},
      {"anArray", "[1,2]", "not a JSON object"},
      {"noEvent", spoiled(kPortLine, R"("event":"port",)", ""), R"(no "event")"},
      {"anEventThatIsNoText", spoiled(kPortLine, R"("event":"port")", R"("event":7)"),
       R"("event" is not a string)"},
      {"anUnknownEvent", spoiled(kPortLine, R"("event":"port")", R"("event":"port_gone")"),
       R"(unknown event "port_gone")"},
      {"aMissingKey", spoiled(kUploadLine, R"("sha256":null,)", ""),
       R"(upload line: no "sha256")"},
      {"aNumberAsText", spoiled(kPortLine, "38400", R"("38400")"),
       R"(port line: "baud" is not an integer)"},
      {"aFraction", spoiled(kPortLine, "38400", "38400.5"),
       R"(port line: "baud" is not an integer)"},
      {"anIntegerBeyondItsType", spoiled(kUploadLine, R"("blocks":3)", R"("blocks":1e10)"),
       R"(upload line: "blocks" is not an integer)"},
      {"aSumInCapitals", spoiled(kUploadLine, "9da9", "9DA9"),
       R"(upload line: "sum" is not four lower-case hexadecimal digits)"},
      {"aShortSum", spoiled(kUploadLine, R"("sent_sum":"0000")", R"("sent_sum":"0")"),
       R"(upload line: "sent_sum" is not four)"},
      {"aBooleanAsText", spoiled(kUploadLine, R"("ok":false)", R"("ok":"no")"),
       R"(upload line: "ok" is not true or false)"},
      {"aUnitThatIsANumber", spoiled(kPortLine, R"("unit":"COM3")", R"("unit":3)"),
       R"(port line: "unit" is neither a string nor null)"},
      {"aRequiredNullLeftOut", spoiled(kUnitStartLine, R"("unit_id":null,)", ""),
       R"(unit_start line: no "unit_id")"},
      {"aNullAdapter", spoiled(kUnitStartLine, R"({"vendor_id":"0403"})", "null"),
       R"(unit_start line: "adapter" is not an object)"},
      {"anAdapterFieldOfAnotherType", spoiled(kUnitStartLine, R"("0403")", "1027"),
       R"(unit_start line: adapter: "vendor_id" is not a string)"},
      {"aPortOfAnotherType", spoiled(kStartLine, R"(["COM3"])", R"(["COM3",4])"),
       R"(start line: "ports" holds an item that is not a string)"},
      {"anotherSchema", spoiled(kStartLine, R"("schema":1)", R"("schema":2)"),
       "start line: schema 2, not 1"},
      {"aStartOfBeforeTheSchema", spoiled(kStartLine, R"("schema":1,)", ""),
       R"(start line: no "schema")"},
      {"aUnitLineWithoutItsRun", spoiled(kPortLine, R"("run":"R",)", ""),
       R"(port line: no "run")"},
      {"noTime", spoiled(kPortLine, R"(,"time":"2027-01-03T02:32:48.026Z")", ""),
       R"(port line: no "time")"},
      {"aTimeThatIsNoNumber", spoiled(kPortLine, R"("t":0)", R"("t":"0")"),
       R"(port line: "t" is not a number)"},
      {"anOutcomeOfNoKind", spoiled(kEndLine, R"("outcome":"stopped")", R"("outcome":"failed")"),
       R"(end line: "outcome" is "failed", the word of no outcome)"},
      {"anEndOfNoKind", spoiled(kStationLine, R"("ended_by":"count")", R"("ended_by":"crash")"),
       R"(station line: "ended_by" is "crash", neither "count" nor "stop")"},
      {"aStationPortWithoutItsRate", spoiled(kStationLine, R"(,"units_per_hour":0})", "}"),
       R"(station line: ports[1]: no "units_per_hour")"},
      {"aStationPortThatIsNoObject",
       spoiled(kStationLine, R"({"unit":"COM4","passed":0,"failed":0,"units_per_hour":0})", "4"),
       "station line: ports[1] is not an object"},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so that a message left by the one before cannot satisfy the check when
    // from_json() sets none.
    std::string error;
    EXPECT_FALSE(from_json(c.text, error)) << c.text;
    EXPECT_TRUE(contains(error, c.says)) << error;
  }
}

}  // namespace
}  // namespace romwell
