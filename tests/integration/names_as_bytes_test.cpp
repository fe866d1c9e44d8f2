// File and device names that are not UTF-8 (the byte 0xff in each): romwell-run takes them as
// the bytes given, with one unit, several and as a station. The script opens, the upload file
// it names is sent, the settings file is read, the port opens through its link and the record
// is made under exactly the name given, never a look-alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/unit_process.h"
#include "run_tool_support.h"
#include "testing/settings_file.h"

namespace romwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using itest::contains;
using itest::kNoComPorts;
using itest::ToolRun;
using itest::UploadRig;

// Every name of the run holds the byte 0xff, which no UTF-8 text does.
const std::string kScript = "s\xff.sld";
const std::string kImage = "fw\xff.bin";
const std::string kSettings = "line\xff.ini";
const std::string kRecord = "shift\xff.jsonl";
const std::string kPortLink = "unit\xff";

// The rig's unit and image under names that are not UTF-8, the script naming the image so.
struct ByteNames {
  explicit ByteNames(std::vector<std::string> unitArgs = {}) : rig(5000, std::move(unitArgs)) {
    const fs::path dir = rig.dir.path();
    fs::rename(dir / "fw.bin", dir / kImage);
    rig.dir.write(kScript, "_TC \"^M\"\n_LP 1\n_LF " + kImage + "\n_LA 0x8000\n_LV v1\n_LD\n");
    rig.dir.write(kSettings, sim::SettingsFile{.primaryPrompt = "#", .secondaryPrompt = ">"}.text());
    fs::create_symlink(rig.unit->link(), dir / kPortLink);
  }
  fs::path path(const std::string& name) const { return rig.dir.path() / name; }

  UploadRig rig;
};

TEST(NamesAsBytes, oneUnitRunsTheScriptSendsItsFileAndKeepsTheRecordUnderTheNamesGiven) {
  ByteNames names;
  ASSERT_TRUE(names.rig.unit->ready());
  ToolRun run(names.rig.dir.path(),
              {"--yes", "--ini", kSettings, "--port", kPortLink, "--record", kRecord, kScript},
              kNoComPorts);
  EXPECT_EQ(run.finish(), 0) << run.err();
  EXPECT_TRUE(itest::read_file(names.rig.stored()) == names.rig.data) << "the image as stored";
  ASSERT_TRUE(fs::is_regular_file(names.path(kRecord))) << run.err();
  const auto record = itest::read_record(names.path(kRecord));
  const auto start = itest::events(record, "start");
  ASSERT_EQ(start.size(), 1u);
  // The record itself is UTF-8: the stray byte is shown as a replacement character.
  EXPECT_EQ(start.front().value("script").toString(), QString::fromUtf8("s\xEF\xBF\xBD.sld"));
  EXPECT_EQ(start.front().value("script_sha256").toString().toStdString(),
            itest::sha256_hex(itest::read_file(names.path(kScript))));
  // Nothing was made under another spelling of a name.
  for (const auto& entry : fs::directory_iterator(names.rig.dir.path())) {
    EXPECT_FALSE(contains(entry.path().filename().string(), "\xEF\xBF\xBD"))
        << entry.path().filename();
  }
}

TEST(NamesAsBytes, unitsOfSeveralGetTheNamesAsGiven) {
  ByteNames names;
  ASSERT_TRUE(names.rig.unit->ready());
  const fs::path dir = names.rig.dir.path();
  fs::create_directory(dir / "store2");
  itest::UnitProcess second(names.rig.dir, {"--store", (dir / "store2").string()},
                            dir / "second");
  ASSERT_TRUE(second.ready()) << second.error_text();
  ToolRun run(dir,
              {"--yes", "--ini", kSettings, "--port", kPortLink, "--port", second.link().string(),
               "--record", kRecord, kScript},
              kNoComPorts);
  EXPECT_EQ(run.finish(), 0) << run.err();
  EXPECT_TRUE(itest::read_file(names.rig.stored()) == names.rig.data) << "the image as stored";
  EXPECT_TRUE(itest::read_file(dir / "store2" / "image-0001.bin") == names.rig.data);
  EXPECT_TRUE(fs::is_regular_file(dir / kRecord));
}

TEST(NamesAsBytes, aStationLoadsItsUnitWithTheNamesAsGiven) {
  ByteNames names;
  ASSERT_TRUE(names.rig.unit->ready());
  ToolRun run(names.rig.dir.path(),
              {"--station", "--count", "1", "--ini", kSettings, "--port", kPortLink, "--record",
               kRecord, kScript},
              kNoComPorts);
  EXPECT_EQ(run.finish(), 0) << run.err();
  EXPECT_TRUE(itest::read_file(names.rig.stored()) == names.rig.data) << "the image as stored";
  EXPECT_TRUE(contains(itest::read_file(names.path(kRecord)), "\"event\":\"station\""));
}

}  // namespace
}  // namespace romwell
