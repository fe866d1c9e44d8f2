// A unit's identity and the record across runs, on the real programs: romwell-run asks
// romwell-unit for its serial number (--id-command, --id-pattern) and records it on the
// unit's unit_start; a record file appended to by several runs keeps each, every line with its
// wall-clock time and its run id.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <filesystem>
#include <map>
#include <set>

#include "harness/unit_process.h"
#include "run_tool_support.h"

namespace romwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using itest::contains;
using itest::kNoComPorts;
using itest::TempDir;
using itest::ToolRun;
using itest::UnitProcess;
using itest::UploadRig;

// The pattern's one group captures the run of non-space characters after "Serial: ", so a reply of
// "Serial: 4711" gives the id 4711. The tests with one unit get these options through run_args;
// the test with two units adds them itself.
const std::vector<std::string> kAskIdentity = {"--id-command", "SN^M", "--id-pattern",
                                               "Serial: (\\S+)"};

// The record's name is relative and the same on each call, so two runs from one rig append to one
// file, which the test of two runs relies on. The extra options go in before the script's name,
// which stays last.
std::vector<std::string> run_args(const UploadRig& rig, std::vector<std::string> extra) {
  std::vector<std::string> args = {"--port", rig.unit->link().string(), "--record", "run.jsonl"};
  args.insert(args.end(), kAskIdentity.begin(), kAskIdentity.end());
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("s.sld");
  return args;
}

// The run's lines from its unit_start on must all be of that run, and the unit_start first.
void expect_one_run(const std::vector<QJsonObject>& record) {
  // The caller passes the lines of exactly one run, the start line included: a whole record, or
  // one run's slice of it. A fatal failure here returns from this helper only, and the calling
  // test goes on.
  ASSERT_FALSE(record.empty());
  const QString run = record.front().value("run").toString();
  // Anchored at both ends, so an id with anything before or after the stamp, the eight lower-case
  // hex digits and the four last digits fails.
  EXPECT_TRUE(QRegularExpression("^\\d{8}T\\d{6}Z-[0-9a-f]{8}-\\d{4}$").match(run).hasMatch())
      << run.toStdString();
  for (const auto& line : record) {
    EXPECT_EQ(line.value("run").toString(), run) << line.value("event").toString().toStdString();
  }
  // Fatal, because record[1] is read below.
  ASSERT_GE(record.size(), 2u);
  EXPECT_EQ(record[0].value("event").toString(), "start");
  EXPECT_EQ(record[1].value("event").toString(), "unit_start")
      << "the unit_start comes before the unit's first line";
  EXPECT_EQ(itest::events(record, "unit_start").size(), 1u);
}

TEST(UnitIdentity, aUnitsSerialNumberIsOnItsUnitStartAndInTheSummary) {
  UploadRig rig(5000, {"--serial", "4711"});
  ASSERT_TRUE(rig.unit->ready());
  ToolRun run(rig.dir.path(), run_args(rig, {}), kNoComPorts);
  // The record is read only once the program has ended, so all its lines are there.
  ASSERT_EQ(run.finish(), 0) << run.err();
  const auto record = itest::read_record(rig.dir.path() / "run.jsonl");
  expect_one_run(record);
  const QJsonObject start = itest::events(record, "unit_start").front();
  EXPECT_EQ(start.value("unit_id").toString(), "4711");
  // The port is given as the link's path, so the name as given and the device are the same text
  // here.
  EXPECT_EQ(start.value("unit").toString().toStdString(), rig.unit->link().string());
  EXPECT_EQ(start.value("device").toString().toStdString(), rig.unit->link().string());
  // The newline pins the end of the id: "id: 47110" would not match.
  EXPECT_TRUE(contains(run.err(), "id: 4711\n")) << run.err();
  EXPECT_TRUE(contains(run.err(), "summary: unit 4711 on " + rig.unit->link().string() +
                                      ": completed (exit 0)"))
      << run.err();
  EXPECT_EQ(itest::read_file(rig.stored()), rig.data);
}

// One way to run against a unit that gives no serial number, with what must follow on standard
// error, in the record and in the unit's store.
struct NoIdentityCase {
  const char* name;
  std::vector<std::string> extra;
  // Checked twice: as the program's status and as the "exit" value on the record's end line.
  int exit;
  const char* outcome;
  // Decides both whether the stored image must exist and whether the record holds one upload line
  // or none.
  bool loaded;
  const char* says;
};

class UnitWithoutIdentity : public testing::TestWithParam<NoIdentityCase> {};

TEST_P(UnitWithoutIdentity, failsUnderStrictBeforeTheScriptAndIsLoadedWithANullIdOtherwise) {
  const NoIdentityCase& c = GetParam();
  // romwell-unit without --serial answers SN as any line: its prompt, and no serial number.
  UploadRig rig(5000, {});
  ASSERT_TRUE(rig.unit->ready());
  ToolRun run(rig.dir.path(), run_args(rig, c.extra), kNoComPorts);
  EXPECT_EQ(run.finish(), c.exit) << run.err();
  EXPECT_TRUE(contains(run.err(), "the unit gave no identity")) << run.err();
  EXPECT_TRUE(contains(run.err(), c.says)) << run.err();
  EXPECT_TRUE(contains(run.err(), "summary: unit with no identity on ")) << run.err();
  const auto record = itest::read_record(rig.dir.path() / "run.jsonl");
  expect_one_run(record);
  // The key must be there with a null value: for a missing key QJsonObject gives an undefined
  // value, and isNull() is false for that.
  EXPECT_TRUE(itest::events(record, "unit_start").front().value("unit_id").isNull());
  const auto end = itest::events(record, "end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end.front().value("outcome").toString(), c.outcome);
  EXPECT_EQ(end.front().value("exit").toInt(), c.exit);
  EXPECT_EQ(fs::exists(rig.stored()), c.loaded) << "the image went in: " << c.loaded;
  EXPECT_EQ(itest::events(record, "upload").size(), c.loaded ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnitWithoutIdentity,
    testing::Values(NoIdentityCase{"strict", {"--strict"}, 1, "no identity", false,
                                   "with --strict it is not loaded"},
                    NoIdentityCase{"notStrict", {}, 0, "completed", true,
                                   "it is loaded without one"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnitIdentity, eachOfSeveralUnitsAsksItsOwnUnderARunIdOfItsOwn) {
  TempDir dir;
  // This script has no upload in it; the test looks only at the identities and the run ids.
  dir.write("s.sld", "_TC \"^M\"\n");
  UnitProcess a(dir, {"--serial", "A-1"}, dir.path() / "a");
  UnitProcess b(dir, {}, dir.path() / "b");
  ASSERT_TRUE(a.ready() && b.ready());
  std::vector<std::string> args = {"--port", a.link().string(), "--port", b.link().string(),
                                   "--record", "run.jsonl"};
  args.insert(args.end(), kAskIdentity.begin(), kAskIdentity.end());
  args.push_back("s.sld");
  ToolRun run(dir.path(), args, kNoComPorts);
  ASSERT_EQ(run.finish(), 0) << run.err();
  const auto record = itest::read_record(dir.path() / "run.jsonl");
  std::map<std::string, std::vector<QJsonObject>> runs;
  for (const auto& line : record) {
    // The start line stands for the whole program run and not for one unit, so it stays out of the
    // grouping.
    if (line.value("event").toString() == "start") continue;
    // Without this check a line with no run would turn into an empty string and be grouped under
    // that key.
    ASSERT_TRUE(line.value("run").isString()) << "a unit's line without its run";
    // Lines are added in file order, so even where two units' lines alternate, the front of each
    // group is the first line written for that run.
    runs[line.value("run").toString().toStdString()].push_back(line);
  }
  ASSERT_EQ(runs.size(), 2u);
  std::map<std::string, QJsonValue> ids;
  for (const auto& [id, lines] : runs) {
    EXPECT_EQ(lines.front().value("event").toString(), "unit_start") << id;
    EXPECT_EQ(itest::events(lines, "end").size(), 1u) << id;
    // Keyed by the unit's name, since the map of runs is sorted by run id, which does not tell
    // which unit a run belongs to.
    ids[lines.front().value("unit").toString().toStdString()] = lines.front().value("unit_id");
  }
  EXPECT_EQ(ids[a.link().string()], QJsonValue("A-1"));
  EXPECT_TRUE(ids[b.link().string()].isNull());
  // The summary table names each unit's identity, "-" for none.
  bool rowA = false, rowB = false;
  for (const auto& line : itest::lines_of(run.err())) {
    // The space after the link keeps a longer path from matching, and the spaces around the id
    // make it a whole column: " - " is not found in "A-1".
    rowA = rowA || (line.starts_with(a.link().string() + " ") && contains(line, " A-1 "));
    rowB = rowB || (line.starts_with(b.link().string() + " ") && contains(line, " - "));
  }
  EXPECT_TRUE(rowA && rowB) << run.err();
}

// --- The record across runs ------------------------------------------------------------------

QDateTime parse_time(const QJsonObject& line) {
  const QString text = line.value("time").toString();
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                  .match(text)
                  .hasMatch())
      << text.toStdString();
  // The Z at the end makes the result UTC, which the caller checks. Text that does not parse gives
  // an invalid time, and the caller stops on that.
  return QDateTime::fromString(text, Qt::ISODateWithMs);
}

TEST(RecordAcrossRuns, aRecordAppendedToTwiceHoldsBothRunsEachTimedAndWithItsOwnId) {
  UploadRig rig(5000, {"--serial", "4711"});
  ASSERT_TRUE(rig.unit->ready());
  const fs::path file = rig.dir.path() / "run.jsonl";
  std::vector<QDateTime> before, after;
  std::size_t firstLines = 0;
  for (int i = 0; i < 2; ++i) {
    // Taken before the program starts and again after it ends, so the two times enclose everything
    // the run writes.
    before.push_back(QDateTime::currentDateTimeUtc());
    ToolRun run(rig.dir.path(), run_args(rig, {}), kNoComPorts);
    ASSERT_EQ(run.finish(), 0) << run.err();
    after.push_back(QDateTime::currentDateTimeUtc());
    // The count after the first run marks where the second begins: with 9 lines then, indexes 0 to
    // 8 are the first run's and the rest the second's.
    if (i == 0) firstLines = itest::read_record(file).size();
  }
  const auto record = itest::read_record(file);
  ASSERT_GT(firstLines, 0u);
  ASSERT_GT(record.size(), firstLines);
  // Each run begins with its start line; neither is cut short.
  const std::vector<QJsonObject> first(record.begin(), record.begin() + firstLines);
  // The size checks above keep both slices inside the record.
  const std::vector<QJsonObject> second(record.begin() + firstLines, record.end());
  std::set<QString> ids;
  for (int i = 0; i < 2; ++i) {
    const auto& lines = i == 0 ? first : second;
    SCOPED_TRACE(i == 0 ? "first run" : "second run");
    expect_one_run(lines);
    EXPECT_EQ(itest::events(lines, "end").size(), 1u);
    EXPECT_EQ(itest::events(lines, "unit_start").front().value("unit_id").toString(), "4711");
    ids.insert(lines.front().value("run").toString());
    // The wall-clock time of every line lies within the run, give or take a second, and moves
    // on with the run's own seconds.
    const QDateTime firstTime = parse_time(lines.front());
    // Only differences of "t" are compared, so it need not start at zero. With "t" going from 0.10
    // to 2.40 and the clock moving on 2350 ms, 2.35 is held against 2.30, well within the one
    // second allowed.
    const double firstT = lines.front().value("t").toDouble();
    for (const auto& line : lines) {
      const QDateTime time = parse_time(line);
      ASSERT_TRUE(time.isValid());
      EXPECT_EQ(time.timeSpec(), Qt::UTC);
      EXPECT_GE(time, before[static_cast<std::size_t>(i)].addMSecs(-1000));
      EXPECT_LE(time, after[static_cast<std::size_t>(i)].addMSecs(1000));
      const double elapsed = static_cast<double>(firstTime.msecsTo(time)) / 1000.0;
      EXPECT_NEAR(elapsed, line.value("t").toDouble() - firstT, 1.0)
          << line.value("event").toString().toStdString();
    }
  }
  EXPECT_EQ(ids.size(), 2u) << "two runs, two ids";
}

}  // namespace
}  // namespace romwell
