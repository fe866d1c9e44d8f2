// Several units in one run of romwell-run: each against its own romwell-unit, at the same
// time, with one report, one record and one summary.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "integration/pty_support.h"
#include "integration/run_tool_support.h"
#include "integration/unit_process.h"

namespace romwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using itest::TempDir;
using itest::ToolRun;
using itest::UnitProcess;

constexpr char kMissingDevice[] = "/tmp/romwell-test-no-such-device";
constexpr int kUnits = 3;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The summary row of one unit: the line of standard error that starts with its name and
// holds the outcome column.
std::string summary_row(const std::string& err, const std::string& unit) {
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
    dir_.write("s.sld",
               "_TC \"^M\"\n_LP 1\n_DM \"no one waits\"\n_LF fw.bin\n_LA 0x8000\n_LV v2\n_LD\n");
    for (int i = 0; i < kUnits; ++i) {
      const fs::path store = dir_.path() / ("store" + std::to_string(i));
      fs::create_directory(store);
      std::vector<std::string> args = unitArgs[static_cast<std::size_t>(i)];
      args.insert(args.end(), {"--store", store.string()});
      units_.push_back(
          std::make_unique<UnitProcess>(dir_, args, dir_.path() / ("unit" + std::to_string(i))));
    }
  }
  bool ready() const {
    for (const auto& unit : units_) {
      if (!unit->ready()) return false;
    }
    return true;
  }
  std::vector<std::string> arguments() const {
    std::vector<std::string> args = {"--record", "run.jsonl"};
    for (const auto& unit : units_) args.insert(args.end(), {"--port", unit->link().string()});
    args.push_back("s.sld");
    return args;
  }
  std::unique_ptr<ToolRun> start() const {
    return std::make_unique<ToolRun>(
        dir_.path(), arguments(),
        std::vector<std::pair<std::string, std::string>>{{"ROMWELL_COM1", kMissingDevice},
                                                         {"ROMWELL_COM2", kMissingDevice}});
  }
  std::string name(int i) const { return units_[static_cast<std::size_t>(i)]->link().string(); }
  bool loaded(int i) const {
    const fs::path image = dir_.path() / ("store" + std::to_string(i)) / "image-0001.bin";
    return fs::exists(image) && itest::read_file(image) == data_;
  }
  fs::path part(int i) const {
    return dir_.path() / ("store" + std::to_string(i)) / "image-0001.part";
  }
  UnitProcess& unit(int i) { return *units_[static_cast<std::size_t>(i)]; }
  std::vector<QJsonObject> record() const { return itest::read_record(dir_.path() / "run.jsonl"); }

 private:
  TempDir dir_;
  std::string data_;
  std::vector<std::unique_ptr<UnitProcess>> units_;
};

// The end event of each unit, by name.
std::map<std::string, QJsonObject> ends_by_unit(const std::vector<QJsonObject>& record) {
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
  }
  const auto record = rig.record();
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

}  // namespace
}  // namespace romwell
