// Several units in one run of romwell-run: each against its own romwell-unit, at the same
// time, with one report, one record and one summary.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "harness/pty_support.h"
#include "run_tool_support.h"
#include "harness/unit_process.h"
#include "harness/port_test_support.h"

namespace romwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using itest::TempDir;
using itest::ToolRun;
using itest::UnitProcess;

// The number of units each rig starts. The constructor reads one argument list per unit, so
// unitArgs needs at least this many entries, and some checks below spell the 3 out.
constexpr int kUnits = 3;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The summary row of one unit: the line of standard error that starts with its name and
// holds the outcome column.
std::string summary_row(const std::string& err, const std::string& unit) {
  // The last matching line wins. The blank after the name keeps out longer names that begin the
  // same way, and report lines start with a bracket, so they do not match. On a last line without
  // a line feed, end is npos; substr stops at the end of the text and the loop breaks.
  std::size_t start = 0;
  std::string row;
  while (start < err.size()) {
    const auto end = err.find('\n', start);
    const std::string line = err.substr(start, end - start);
    if (line.starts_with(unit + " ")) row = line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return row;
}

// Three virtual units, each with its store folder, and an image to load into each.
class ThreeUnits {
 public:
  ThreeUnits(std::size_t size, const std::vector<std::vector<std::string>>& unitArgs) {
    data_ = itest::pseudo_random_bytes(size, 21);
    itest::write_file(dir_.path() / "fw.bin", data_);
    // The default script loads fw.bin once. The _DM note stands in it so that a test can see it
    // reported for each unit without the run waiting for an answer.
    dir_.write("s.sld",
               "_TC \"^M\"\n_LP 1\n_DM \"no one waits\"\n_LF fw.bin\n_LA 0x8000\n_LV v2\n_LD\n");
    for (int i = 0; i < kUnits; ++i) {
      // Each unit writes to a folder of its own, so an image found there can only have come
      // through that unit's port.
      const fs::path store = dir_.path() / ("store" + std::to_string(i));
      fs::create_directory(store);
      std::vector<std::string> args = unitArgs[static_cast<std::size_t>(i)];
      args.insert(args.end(), {"--store", store.string()});
      units_.push_back(
          std::make_unique<UnitProcess>(dir_, args, dir_.path() / ("unit" + std::to_string(i))));
    }
  }
  // To be checked before start(): the ports passed to the run are the units' links.
  bool ready() const {
    for (const auto& unit : units_) {
      if (!unit->ready()) return false;
    }
    return true;
  }
  // The record and the script are named without a path, so the run has to start in the rig's
  // folder. The ports follow the order of the units, so index i means the same unit everywhere.
  std::vector<std::string> arguments() const {
    std::vector<std::string> args = {"--record", "run.jsonl"};
    for (const auto& unit : units_) args.insert(args.end(), {"--port", unit->link().string()});
    args.push_back("s.sld");
    return args;
  }
  // Both COM numbers lead to kMissingDevice, which leaves the --port arguments as the only way to
  // a unit.
  std::unique_ptr<ToolRun> start() const {
    return std::make_unique<ToolRun>(
        dir_.path(), arguments(),
        std::vector<std::pair<std::string, std::string>>{{"ROMWELL_COM1", kMissingDevice},
                                                         {"ROMWELL_COM2", kMissingDevice}});
  }
  std::string name(int i) const { return units_[static_cast<std::size_t>(i)]->link().string(); }
  // The finished image must exist and equal the source byte for byte. An upload that was cut off
  // leaves no match here.
  bool loaded(int i) const {
    const fs::path image = dir_.path() / ("store" + std::to_string(i)) / "image-0001.bin";
    return fs::exists(image) && itest::read_file(image) == data_;
  }
  // The image while it is still arriving. Tests poll its size to act in the middle of an upload.
  fs::path part(int i) const {
    return dir_.path() / ("store" + std::to_string(i)) / "image-0001.part";
  }
  UnitProcess& unit(int i) { return *units_[static_cast<std::size_t>(i)]; }
  const fs::path& dir() const { return dir_.path(); }
  // Replaces the default script, so call it before the run is started.
  void setScript(const std::string& script) const { dir_.write("s.sld", script); }
  std::vector<QJsonObject> record() const { return itest::read_record(dir_.path() / "run.jsonl"); }

 private:
  // Members are destroyed in reverse order, so the units go before the folder that holds their
  // stores.
  TempDir dir_;
  std::string data_;
  std::vector<std::unique_ptr<UnitProcess>> units_;
};

// The end event of each unit, by name.
std::map<std::string, QJsonObject> ends_by_unit(const std::vector<QJsonObject>& record) {
  // A second end event for the same unit would replace the first, so the size of the map counts
  // units and not events.
  std::map<std::string, QJsonObject> ends;
  for (const auto& end : itest::events(record, "end")) {
    ends[end.value("unit").toString().toStdString()] = end;
  }
  return ends;
}

TEST(SeveralUnits, threeUnitsAreLoadedByteForByteInOneRun) {
  ThreeUnits rig(30'000, {{}, {}, {}});
  ASSERT_TRUE(rig.ready());
  auto run = rig.start();
  ASSERT_EQ(run->finish(), 0) << run->err();
  for (int i = 0; i < kUnits; ++i) {
    EXPECT_TRUE(rig.loaded(i)) << rig.name(i);
    const std::string prefix = "[" + rig.name(i) + "] ";
    EXPECT_TRUE(contains(run->err(), prefix + "status: SUCCESS. Reading script file complete\n"))
        << run->err();
    EXPECT_TRUE(contains(run->err(), prefix + "message: no one waits\n")) << run->err();
    EXPECT_TRUE(contains(run->err(), prefix + "progress: fw.bin  100%")) << run->err();
    const std::string row = summary_row(run->err(), rig.name(i));
    EXPECT_TRUE(contains(row, " completed ") && contains(row, " 1/1 ")) << row;
    // Names longer than any fixed column keep the columns aligned.
    EXPECT_EQ(row.find(" completed ") + 1, summary_row(run->err(), "unit").find("outcome"))
        << run->err();
  }
  const auto record = rig.record();
  // The run is recorded as one: a single start event for all units, but an end and an upload event
  // for each.
  EXPECT_EQ(itest::events(record, "start").size(), 1u);
  const auto ends = ends_by_unit(record);
  ASSERT_EQ(ends.size(), 3u);
  for (int i = 0; i < kUnits; ++i) {
    EXPECT_EQ(ends.at(rig.name(i)).value("outcome").toString(), "completed");
  }
  const auto uploads = itest::events(record, "upload");
  ASSERT_EQ(uploads.size(), 3u);
  for (const auto& upload : uploads) {
    EXPECT_TRUE(upload.value("ok").toBool());
    EXPECT_FALSE(upload.value("unit").toString().isEmpty());
  }
}

TEST(SeveralUnits, aSilentUnitEndsWithTwoWhileTheOthersComplete) {
  ThreeUnits rig(20'000, {{}, {"--silent"}, {}});
  ASSERT_TRUE(rig.ready());
  auto run = rig.start();
  // The silent unit's status 2 becomes the status of the whole run, although the two others end
  // with 0.
  EXPECT_EQ(run->finish(), 2) << run->err();
  EXPECT_TRUE(rig.loaded(0));
  EXPECT_FALSE(rig.loaded(1));
  EXPECT_TRUE(rig.loaded(2));
  EXPECT_TRUE(contains(run->err(), "[" + rig.name(1) + "] romwell-run: " + rig.name(1) +
                                       ": the port opened but no prompt came"))
      << run->err();
  EXPECT_TRUE(contains(summary_row(run->err(), rig.name(1)), " no unit ")) << run->err();
  EXPECT_TRUE(contains(summary_row(run->err(), rig.name(0)), " completed ")) << run->err();
  const auto ends = ends_by_unit(rig.record());
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends.at(rig.name(1)).value("exit").toInt(), 2);
  EXPECT_EQ(ends.at(rig.name(2)).value("exit").toInt(), 0);
}

TEST(SeveralUnits, aUnitKilledMidUploadLeavesTheOthersLoading) {
  const std::vector<std::string> slow = {"--rate", "40000"};
  ThreeUnits rig(200'000, {slow, slow, slow});
  ASSERT_TRUE(rig.ready());
  auto run = rig.start();
  ASSERT_TRUE(itest::wait_for([&] {
    std::error_code ec;
    // On an error file_size returns the largest possible value, which would pass the size test.
    // The check of ec keeps a part file that does not exist yet from counting as 20,000 bytes.
    return fs::file_size(rig.part(1), ec) >= 20'000 && !ec;
  }));
  rig.unit(1).stop(SIGKILL);
  EXPECT_EQ(run->finish(), 1) << run->err();
  EXPECT_TRUE(rig.loaded(0));
  EXPECT_TRUE(rig.loaded(2));
  EXPECT_TRUE(contains(run->err(),
                       "[" + rig.name(1) + "] message: Timeout error! RS232 connection failure!"))
      << run->err();
  EXPECT_TRUE(contains(summary_row(run->err(), rig.name(1)), " upload failed ")) << run->err();
  const auto ends = ends_by_unit(rig.record());
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends.at(rig.name(0)).value("outcome").toString(), "completed");
  EXPECT_EQ(ends.at(rig.name(1)).value("outcome").toString(), "upload failed");
}

// romwell-run for three units as a child whose standard output nobody reads until it ends.
class UnreadRun {
 public:
  explicit UnreadRun(const ThreeUnits& rig)
      : com1_(1, kMissingDevice), com2_(2, kMissingDevice), err_(rig.dir() / "run.err") {
    std::vector<std::string> args = rig.arguments();
    args.insert(args.begin(), "--yes");
    // The child runs in the rig's folder, where the script and the record are.
    child.emplace(itest::Launch{.program = itest::bin_dir() / "romwell-run",
                                .args = args,
                                .folder = rig.dir(),
                                .stderrFile = err_});
  }
  std::string errors() const { return itest::read_file(err_); }
  std::optional<itest::ChildProcess> child;

 private:
  testing_pty::ComMapping com1_;
  testing_pty::ComMapping com2_;
  fs::path err_;
};

// The process ids of the children of `pid`, whichever of its threads started them.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) children.push_back(child);
  }
  return children;
}

TEST(SeveralUnits, aReaderThatNeverReadsStandardOutputHoldsUpNoUpload) {
  // Each unit says about 190 KB before its upload, three times what a pipe holds.
  const std::vector<std::string> chatty = {"--primary", std::string(999, 'p') + "#"};
  ThreeUnits rig(50'000, {chatty, chatty, chatty});
  ASSERT_TRUE(rig.ready());
  std::string many;
  // Each _SC line sends 95 carriage returns and its own, 96 in all. Two such lines draw 192
  // prompts of 1,000 bytes, which gives the 190 KB.
  for (int i = 0; i < 95; ++i) many += "^M";
  const std::string chatter = "_SC \"" + many + "\"\n_DY 100\n";
  rig.setScript(chatter + chatter + "_TC \"^M\"\n_LP 1\n_LF fw.bin\n_LA 0\n_LV 1\n_LD\n");
  UnreadRun run(rig);
  EXPECT_EQ(run.child->wait(180s), 0) << run.errors();
  for (int i = 0; i < kUnits; ++i) EXPECT_TRUE(rig.loaded(i)) << rig.name(i) << run.errors();
  EXPECT_FALSE(contains(run.errors(), "never empties")) << run.errors();
}

TEST(SeveralUnits, aHangUpStopsEveryUnitAndRecordsItAndTheUnitsRunInOneProcess) {
  const std::vector<std::string> slow = {"--rate", "40000"};
  ThreeUnits rig(200'000, {slow, slow, slow});
  ASSERT_TRUE(rig.ready());
  UnreadRun run(rig);
  ASSERT_TRUE(itest::wait_for([&] {
    for (int i = 0; i < kUnits; ++i) {
      std::error_code ec;
      if (fs::file_size(rig.part(i), ec) < 10'000 || ec) return false;
    }
    return true;
  }, 60s)) << run.errors();
  // Every unit loads in a thread of the one program: it starts no process of its own.
  EXPECT_TRUE(children_of(run.child->pid()).empty());
  EXPECT_EQ(run.child->stop(SIGHUP, 30s), 1) << run.errors();
  const auto ends = ends_by_unit(rig.record());
  ASSERT_EQ(ends.size(), 3u);
  for (int i = 0; i < kUnits; ++i) {
    EXPECT_EQ(ends.at(rig.name(i)).value("outcome").toString(), "interrupted") << rig.name(i);
    EXPECT_FALSE(rig.loaded(i));
  }
}

}  // namespace
}  // namespace romwell
