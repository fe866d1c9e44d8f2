// Uploads from romwell-run into romwell-unit over a pseudo-terminal, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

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
                             const std::string& script, std::vector<std::string> options = {}) {
  itest::write_file(dir.path() / "upload.sld", script);
  options.insert(options.begin(), "--yes");
  options.push_back("upload.sld");
  return itest::run_program(
      "romwell-run", options,
      {{"ROMWELL_COM1", unit.link().string()}, {"ROMWELL_COM2", kMissingDevice}, kShortPauses},
      dir.path().string(), 180s);
}

TEST(UploadEndToEnd, filesOfEverySizeArriveByteForByteWithTheirSums) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "store");
  UnitProcess unit(dir, {"--store", (dir.path() / "store").string()});
  ASSERT_TRUE(unit.ready());
  // An empty file, three sizes straddling 2000, and one of 1 MiB.
  const std::vector<std::size_t> sizes = {0, 1999, 2000, 2001, 5000, 1u << 20};
  std::string script = "_TC \"^M\"\n_LP 1\n";
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    contents.push_back(itest::pseudo_random_bytes(sizes[i], static_cast<std::uint32_t>(i + 1)));
    const std::string name = "image" + std::to_string(i) + ".bin";
    itest::write_file(dir.path() / name, contents.back());
    // The index goes into both address and version, so swapped images would show: i = 2 gives
    // address 8020 and version v1.2.
    script += "_LF " + name + "\n_LA 80" + std::to_string(i) + "0\n_LV v1." + std::to_string(i) +
              "\n_LD\n";
  }
  const auto result = run_script(dir, unit, script);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("status: SUCCESS. Reading script file complete"), std::string::npos);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // One report line is taken per image, in upload order.
    const auto line = unit.read_line();
    ASSERT_TRUE(line.has_value()) << "image " << i;
    // The script's lower-case v1.2 is expected back as V1.2.
    EXPECT_EQ(*line, "image address=80" + std::to_string(i) + "0 size=" +
                         std::to_string(sizes[i]) + " sum=" + itest::byte_sum_hex(contents[i]) +
                         " version=V1." + std::to_string(i) + " OK");
    // Stored names count from 1, so image2.bin is kept as image-0003.bin.
    char stored[32];
    std::snprintf(stored, sizeof stored, "image-%04zu.bin", i + 1);
    // Compared inside EXPECT_TRUE, so a mismatch does not print up to 1 MiB of binary.
    EXPECT_TRUE(itest::read_file(dir.path() / "store" / stored) == contents[i])
        << stored << " differs from what was sent";
  }
}

// With -v the run also says, once per upload, what the drain waits found still queued after the
// hand-overs: a pseudo-terminal reports no driver queue, so here the bytes it refused once its
// reader stopped.
TEST(UploadEndToEnd, aUnitThatStopsReadingFailsTheRunWithTheDrainMessage) {
  TempDir dir;
  UnitProcess unit(dir, {"--stop-after", "3000"});
  ASSERT_TRUE(unit.ready());
  itest::write_file(dir.path() / "big.bin", itest::pseudo_random_bytes(20000, 7));
  const auto result =
      run_script(dir, unit, "_TC \"^M\"\n_LF big.bin\n_LA 0\n_LV 1\n_LD\n_SC \"after\"\n",
                 {"--verbose"});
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

  const std::string& err = result.err;
  const std::regex said(R"(drain: (\d+) of the (\d+) blocks? (was|were) still queued for the line )"
                        R"(when handed over \(at most (\d+) bytes)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, said)) << err;
  // The block that never drained is among them.
  EXPECT_GE(std::stoi(m[1]), 1);
  EXPECT_LE(std::stoi(m[1]), std::stoi(m[2]));
  EXPECT_EQ(m[3] == "was", m[1] == "1");
  EXPECT_GT(std::stoi(m[4]), 0);
  EXPECT_LE(std::stoi(m[4]), 2000);
  // One line, before the upload's end.
  const auto at = static_cast<std::size_t>(m.position(0));
  EXPECT_EQ(err.find("drain: ", at + 1), std::string::npos) << err;
  EXPECT_LT(at, err.find("upload: stopped after ")) << err;
}

}  // namespace
}  // namespace romwell
