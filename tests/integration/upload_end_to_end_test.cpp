// Uploads from romwell-run into romwell-unit over a pseudo-terminal, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness/pty_support.h"
#include "harness/unit_process.h"
#include "harness/port_test_support.h"

namespace romwell {
namespace {

using namespace std::chrono_literals;
using itest::TempDir;
using itest::UnitProcess;

// What these tests look at is the bytes and the messages, not the pauses' lengths: the loader's
// pauses and prompt waits are shortened (the line's pacing is not).
itest::ProgramRun run_script(const TempDir& dir, const UnitProcess& unit,
                             const std::string& script) {
  itest::write_file(dir.path() / "upload.sld", script);
  return itest::run_program(
      "romwell-run", {"--yes", "upload.sld"},
      {{"ROMWELL_COM1", unit.link().string()}, {"ROMWELL_COM2", kMissingDevice}, kShortPauses},
      dir.path().string(), 180s);
}

TEST(UploadEndToEnd, filesOfEverySizeArriveByteForByteWithTheirSums) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "store");
  UnitProcess unit(dir, {"--store", (dir.path() / "store").string()});
  ASSERT_TRUE(unit.ready());
  const std::vector<std::size_t> sizes = {0, 1999, 2000, 2001, 5000, 1u << 20};
  std::string script = "_TC \"^M\"\n_LP 1\n";
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    contents.push_back(itest::pseudo_random_bytes(sizes[i], static_cast<std::uint32_t>(i + 1)));
    const std::string name = "image" + std::to_string(i) + ".bin";
    itest::write_file(dir.path() / name, contents.back());
    script += "_LF " + name + "\n_LA 80" + std::to_string(i) + "0\n_LV v1." + std::to_string(i) +
              "\n_LD\n";
  }
  const auto result = run_script(dir, unit, script);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("status: SUCCESS. Reading script file complete"), std::string::npos);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto line = unit.read_line();
    ASSERT_TRUE(line.has_value()) << "image " << i;
    EXPECT_EQ(*line, "image address=80" + std::to_string(i) + "0 size=" +
                         std::to_string(sizes[i]) + " sum=" + itest::byte_sum_hex(contents[i]) +
                         " version=V1." + std::to_string(i) + " OK");
    char stored[32];
    std::snprintf(stored, sizeof stored, "image-%04zu.bin", i + 1);
    EXPECT_TRUE(itest::read_file(dir.path() / "store" / stored) == contents[i])
        << stored << " differs from what was sent";
  }
}

TEST(UploadEndToEnd, aUnitThatStopsReadingFailsTheRunWithTheDrainMessage) {
  TempDir dir;
  UnitProcess unit(dir, {"--stop-after", "3000"});
  ASSERT_TRUE(unit.ready());
  itest::write_file(dir.path() / "big.bin", itest::pseudo_random_bytes(20000, 7));
  const auto result =
      run_script(dir, unit, "_TC \"^M\"\n_LF big.bin\n_LA 0\n_LV 1\n_LD\n_SC \"after\"\n");
  EXPECT_EQ(result.status, 1) << result.err;
  const auto drain = result.err.find(
      "message: Error! Output Buffer never empties. Check RS232 connection. Cancel upload.");
  const auto cancelled = result.err.find("message: Upload cancelled/incomplete!!! Upload for big.bin");
  EXPECT_NE(drain, std::string::npos) << result.err;
  EXPECT_NE(cancelled, std::string::npos) << result.err;
  EXPECT_LT(drain, cancelled);
  EXPECT_NE(result.err.find("status: Unsuccessful. Upload terminated by user/error(s)."),
            std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace romwell
