// The desktop program in automatic mode as a production line runs it: the real romwell
// (offscreen) against the real romwell-unit on a pseudo-terminal, ending by itself with the
// exit status of the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/pty_support.h"
#include "harness/unit_process.h"
#include "testing/settings_file.h"
#include "harness/port_test_support.h"

namespace romwell {
namespace {

using namespace std::chrono_literals;
using itest::TempDir;
using itest::UnitProcess;

constexpr char kNoPortMessage[] =
    "Romwell: Error!! COM port communication failed. Please check RS232 connection/INI "
    "settings. Exiting application";

void write_file(const std::filesystem::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A settings file that runs `script` unattended with the unit on COM1.
std::string automatic_settings(const std::string& script) {
  sim::SettingsFile file = sim::usual_settings();
  file.autoScript = script;
  file.mode = "AUTOMATIC";
  return file.text();
}

itest::ProgramRun run_romwell(const TempDir& dir, const std::string& com1,
                              std::vector<std::pair<std::string, std::string>> env = {}) {
  env.insert(env.begin(), {{"ROMWELL_COM1", com1},
                           {"ROMWELL_COM2", kMissingDevice},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"ROMWELL_AUTO_ACCEPT_MESSAGES", "1"}});
  return itest::run_program("romwell", {}, env, dir.path().string(), 120s);
}

class RomwellDesktop : public testing::Test {
 protected:
  void SetUp() override {
#ifndef ROMWELL_HAVE_DESKTOP
    GTEST_SKIP() << "the desktop program is not built";
#endif
  }
};

TEST_F(RomwellDesktop, automaticRunUploadsTheImageByteForByteAndExitsZeroByItself) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "store");
  UnitProcess unit(dir, {"--store", (dir.path() / "store").string()});
  ASSERT_TRUE(unit.ready());
  std::string image;
  for (int i = 0; i < 4500; ++i) image.push_back(static_cast<char>((i * 37 + i / 256) & 0xFF));
  write_file(dir.path() / "image.bin", image);
  write_file(dir.path() / "flash.sld",
             "_TC \"^M\"\n_LF image.bin\n_LA 0x4000\n_LV v2\n_LD\n_SC \"go\"\n");
  write_file(dir.path() / "LoaderDefault.ini", automatic_settings("flash.sld"));

  const auto result = run_romwell(dir, unit.link().string());
  EXPECT_EQ(result.status, 0) << result.err;
  const auto line = unit.read_line();
  ASSERT_TRUE(line.has_value()) << result.err;
  EXPECT_EQ(*line,
            "image address=0x4000 size=4500 sum=" + itest::byte_sum_hex(image) + " version=V2 OK");
  EXPECT_TRUE(itest::read_file(dir.path() / "store" / "image-0001.bin") == image)
      << "the stored image differs from the file";
  // No operator would have had anything to close.
  EXPECT_EQ(result.err.find("Romwell: "), std::string::npos) << result.err;
}

// Names that are not UTF-8 (the byte 0xff): the script the settings name opens and the file it
// uploads is sent.
TEST_F(RomwellDesktop, automaticRunTakesNamesAsTheirBytes) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "store");
  UnitProcess unit(dir, {"--store", (dir.path() / "store").string()});
  ASSERT_TRUE(unit.ready());
  const std::string image(3000, '\x5A');
  write_file(dir.path() / "image\xFF.bin", image);
  write_file(dir.path() / "flash\xFF.sld",
             "_TC \"^M\"\n_LF image\xFF.bin\n_LA 0x4000\n_LV v2\n_LD\n");
  write_file(dir.path() / "LoaderDefault.ini", automatic_settings("flash\xFF.sld"));

  const auto result = run_romwell(dir, unit.link().string());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(itest::read_file(dir.path() / "store" / "image-0001.bin") == image) << result.err;
}

TEST_F(RomwellDesktop, automaticRunWithoutAnAnsweringUnitSaysSoAndExitsTwo) {
  TempDir dir;
  UnitProcess unit(dir, {"--silent"});
  ASSERT_TRUE(unit.ready());
  write_file(dir.path() / "flash.sld", "_SC \"never\"\n");
  write_file(dir.path() / "LoaderDefault.ini", automatic_settings("flash.sld"));

  const auto result = run_romwell(dir, unit.link().string());
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find(kNoPortMessage), std::string::npos) << result.err;
}

struct FailingRun {
  const char* name;
  std::vector<std::string> unitArgs;
  const char* script;  // nullptr: the settings name a script that does not exist
  const char* message;
};
void PrintTo(const FailingRun& run, std::ostream* os) {
  *os << run.name;
}

class RomwellDesktopFailure : public RomwellDesktop,
                              public testing::WithParamInterface<FailingRun> {};

TEST_P(RomwellDesktopFailure, automaticRunThatDoesNotCompleteExitsOne) {
  const FailingRun& param = GetParam();
  TempDir dir;
  UnitProcess unit(dir, param.unitArgs);
  ASSERT_TRUE(unit.ready());
  std::string big(20000, 'x');
  write_file(dir.path() / "big.bin", big);
  if (param.script != nullptr) {
    std::string script = param.script;
    if (const auto at = script.find("%LONG%"); at != std::string::npos) {
      script.replace(at, 6, std::string(200, 'y'));
    }
    write_file(dir.path() / "run.sld", script);
  }
  write_file(dir.path() / "LoaderDefault.ini", automatic_settings("run.sld"));

  // The outcome is what counts here: the pauses at a tenth (a failed upload's prompt check
  // takes 12 s at their real lengths, which romwell-run's tests keep).
  const auto result = run_romwell(dir, unit.link().string(), {kShortPauses});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find(param.message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RomwellDesktopFailure,
    testing::Values(
        FailingRun{"MissingScript", {}, nullptr, "Romwell: Error opening file run.sld for read."},
        // A command line over 199 characters stops the script before anything is sent.
        FailingRun{"ScriptStops",
                   {},
                   "_TC \"^M\"\n_SC \"%LONG%\"\n_SC \"after\"\n",
                   "Romwell: Error! Script line 2 is longer than 199 characters"},
        // The unit takes 3000 bytes of the image and then nothing: the upload fails and the
        // script ends unsuccessfully.
        FailingRun{"UploadFails",
                   {"--stop-after", "3000"},
                   "_TC \"^M\"\n_LF big.bin\n_LA 0\n_LV 1\n_LD\n_SC \"after\"\n",
                   "Romwell: Upload cancelled/incomplete!!!"},
        // The upload file is missing: the script goes on, and still the run loaded nothing.
        FailingRun{"UploadFileMissing",
                   {},
                   "_TC \"^M\"\n_LF none.bin\n_LA 0\n_LV 1\n_LD\n_SC \"after\"\n",
                   "Romwell: Error! Unable to open file none.bin. Cannot upload file."},
        // A script saved as UTF-16 is refused by name (its byte-order mark is what tells).
        FailingRun{"Utf16Script",
                   {},
                   "\xFF\xFE_",
                   "is saved as UTF-16 (little-endian) text"}),
    [](const testing::TestParamInfo<FailingRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace romwell
