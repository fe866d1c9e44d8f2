// Faults on the real programs: romwell-run against romwell-unit on a pseudo-terminal, with
// the unit killed, stalled, slow or late, and files that change under the run. Each ends with
// its message and exit status, and the unit never gets a byte of data that is not the file's.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "harness/port_test_support.h"
#include "harness/pty_support.h"
#include "harness/unit_process.h"

namespace romwell {
namespace {

using namespace std::chrono_literals;
using itest::ChildProcess;
using itest::TempDir;
using itest::UnitProcess;
namespace fs = std::filesystem;

// romwell-run in the background on `script` (a path), COM1 on the unit's link, its standard
// error in run.err of the test's folder.
class BackgroundRun {
 public:
  BackgroundRun(const TempDir& dir, const fs::path& link, const fs::path& script,
                std::vector<std::string> extra = {},
                std::vector<std::pair<std::string, std::string>> env = {})
      : child_(launch(dir, link, script, std::move(extra), std::move(env))) {}
  int finish(std::chrono::milliseconds timeout = 120s) { return child_.wait(timeout).value_or(-1); }
  std::string errors() const { return child_.error_text(); }
  // Waits until standard error holds `text`.
  bool awaitError(const std::string& text) { return child_.await_error(text); }

 private:
  static itest::Launch launch(const TempDir& dir, const fs::path& link, const fs::path& script,
                              std::vector<std::string> extra,
                              std::vector<std::pair<std::string, std::string>> env) {
    extra.insert(extra.begin(), "--yes");
    extra.push_back(script.string());
    env.insert(env.begin(), {{"ROMWELL_COM1", link.string()}, {"ROMWELL_COM2", kMissingDevice}});
    return {.program = itest::bin_dir() / "romwell-run",
            .args = std::move(extra),
            .env = std::move(env),
            .stderrFile = dir.path() / "run.err"};
  }

  ChildProcess child_;
};

// Puts the unit into loader mode before the run, so a script's _TC is answered at once.
void enter_loader_mode(const UnitProcess& unit) {
  itest::RawTty tty(unit.link());
  ASSERT_TRUE(tty.write("LOADR\r"));
  // What the unit echoes, then its loader prompt.
  EXPECT_TRUE(tty.read_until(">").ends_with(">"));
}

using itest::contains;

TEST(FaultInjection, aUnitKilledMidUploadIsAPortErrorAndTheNextRunWorks) {
  TempDir dir;
  const fs::path link = dir.path() / "unit";
  const std::string data = itest::pseudo_random_bytes(400'000, 3);
  itest::write_file(dir.path() / "image.bin", data);
  const fs::path script = dir.path() / "s.sld";
  itest::write_file(script, "_TC \"^M\"\n_LP 1\n_LF " + (dir.path() / "image.bin").string() +
                                "\n_LA 0\n_LV 1\n_LD\n_SC \"after\"\n");
  {
    // Its store is a folder of its own: the next unit numbers its images afresh.
    const fs::path killedStore = dir.path() / "store-killed";
    fs::create_directory(killedStore);
    UnitProcess unit(dir, {"--rate", "100000", "--store", killedStore.string()}, link);
    ASSERT_TRUE(unit.ready());
    BackgroundRun run(dir, link, script);
    // Killed well into the upload: once a tenth of the file has arrived.
    ASSERT_TRUE(itest::wait_for([&] {
      std::error_code ec;
      return fs::file_size(killedStore / "image-0001.part", ec) >= 40'000 && !ec;
    })) << run.errors();
    unit.stop(SIGKILL);
    EXPECT_EQ(run.finish(), 1);
    const std::string errors = run.errors();
    EXPECT_TRUE(contains(errors,
                         "message: Timeout error! RS232 connection failure! Please check "
                         "RS232 connection. Exiting script. ("))
        << errors;
    // The reason names the device that went away.
    EXPECT_TRUE(contains(errors, "Exiting script. (COM1 (" + link.string())) << errors;
    EXPECT_TRUE(contains(errors, "status: Unsuccessful. Upload terminated by user/error(s)."))
        << errors;
  }
  // A new unit on the same link: the next run is as good as the first would have been.
  fs::create_directory(dir.path() / "store");
  std::error_code ignored;
  fs::remove(link, ignored);
  UnitProcess unit(dir, {"--store", (dir.path() / "store").string()}, link);
  ASSERT_TRUE(unit.ready());
  BackgroundRun again(dir, link, script);
  EXPECT_EQ(again.finish(), 0) << again.errors();
  EXPECT_TRUE(itest::read_file(dir.path() / "store" / "image-0001.bin") == data);
}

TEST(FaultInjection, aSlowNineSixHundredBaudUnitTakesEveryBlock) {
  TempDir dir;
  fs::create_directory(dir.path() / "store");
  UnitProcess unit(dir, {"--rate", "960", "--store", (dir.path() / "store").string()});
  ASSERT_TRUE(unit.ready());
  // 9600 baud at position 2 of the positional settings; the prompts at 14 and 15.
  std::string ini;
  for (int position = 1; position <= 15; ++position) {
    const char* value = position == 1    ? "1"
                        : position == 2  ? "9600"
                        : position == 14 ? "#"
                        : position == 15 ? ">"
                                         : "";
    ini += "Setting" + std::to_string(position) + "=" + value + "\n";
  }
  itest::write_file(dir.path() / "slow.ini", ini);
  // More than the pseudo-terminal buffers by itself (about 14 KiB, like a deep line buffer),
  // so that the later blocks each wait about 2.1 s for the line: past a fixed 900 ms. The
  // settle pause covers what is still buffered when the last block has been handed over.
  const std::string data = itest::pseudo_random_bytes(24'000, 5);
  itest::write_file(dir.path() / "image.bin", data);
  const fs::path script = dir.path() / "s.sld";
  itest::write_file(script, "_TC \"^M\"\n_LP 8\n_LF " + (dir.path() / "image.bin").string() +
                                "\n_LA 0\n_LV 1\n_LD\n");
  BackgroundRun run(dir, unit.link(), script, {"--ini", (dir.path() / "slow.ini").string()});
  EXPECT_EQ(run.finish(180s), 0) << run.errors();
  EXPECT_TRUE(itest::read_file(dir.path() / "store" / "image-0001.bin") == data);
}

TEST(FaultInjection, aUnitThatHoldsEachBlockBrieflyStillTakesTheFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "store");
  // Short holds: the pseudo-terminal may buffer several blocks ahead of the unit, and each
  // block's wait is then the sum of the holds in front of it.
  UnitProcess unit(dir, {"--hold-ms", "150", "--store", (dir.path() / "store").string()});
  ASSERT_TRUE(unit.ready());
  const std::string data = itest::pseudo_random_bytes(30'000, 9);
  itest::write_file(dir.path() / "image.bin", data);
  const fs::path script = dir.path() / "s.sld";
  itest::write_file(script, "_TC \"^M\"\n_LP 1\n_LF " + (dir.path() / "image.bin").string() +
                                "\n_LA 0\n_LV 1\n_LD\n");
  BackgroundRun run(dir, unit.link(), script);
  EXPECT_EQ(run.finish(), 0) << run.errors();
  EXPECT_TRUE(itest::read_file(dir.path() / "store" / "image-0001.bin") == data);
}

TEST(FaultInjection, aUnitThatAnswersOnlyLateIsNotFound) {
  TempDir dir;
  UnitProcess unit(dir, {"--answer-after", "3"});
  ASSERT_TRUE(unit.ready());
  const fs::path script = dir.path() / "s.sld";
  itest::write_file(script, "_SC \"never\"\n");
  BackgroundRun run(dir, unit.link(), script);
  EXPECT_EQ(run.finish(), 2);
  EXPECT_TRUE(contains(run.errors(), "no unit answered")) << run.errors();
}

TEST(FaultInjection, aScriptDeletedWhileItRunsRunsToItsEnd) {
  TempDir dir;
  UnitProcess unit(dir, {});
  ASSERT_TRUE(unit.ready());
  enter_loader_mode(unit);
  const fs::path script = dir.path() / "s.sld";
  itest::write_file(script, "_TC \"^M\"\n_DY 150\n_SC \"after\"\n");
  // --verbose: the delay is said as it starts.
  BackgroundRun run(dir, unit.link(), script, {"--verbose"});
  // The script is open and in its delay.
  ASSERT_TRUE(run.awaitError("for the script's delay (_DY)")) << run.errors();
  fs::remove(script);
  EXPECT_EQ(run.finish(), 0) << run.errors();
  EXPECT_TRUE(contains(run.errors(), "status: SUCCESS. Reading script file complete"));
}

TEST(FaultInjection, anUploadFileThatShrinksBeforeLdSendsOnlyItsOwnBytes) {
  TempDir dir;
  fs::create_directory(dir.path() / "store");
  UnitProcess unit(dir, {"--store", (dir.path() / "store").string()});
  ASSERT_TRUE(unit.ready());
  enter_loader_mode(unit);
  const fs::path image = dir.path() / "image.bin";
  const std::string data = itest::pseudo_random_bytes(9'000, 11);
  itest::write_file(image, data);
  const fs::path script = dir.path() / "s.sld";
  itest::write_file(script,
                    "_TC \"^M\"\n_LF " + image.string() + "\n_LA 0\n_LV 1\n_DY 3000\n_LD\n");
  // --verbose: the delay is said as it starts. The pauses at a tenth: the delay lasts 3 s, the
  // prompt check after the failed transfer a tenth of its 12.
  BackgroundRun run(dir, unit.link(), script, {"--verbose"}, {kShortPauses});
  // Once the run is in its 3-second delay, _LF has read the file: it is shrunk then.
  ASSERT_TRUE(run.awaitError("for the script's delay (_DY)")) << run.errors();
  fs::resize_file(image, 5'000);
  EXPECT_EQ(run.finish(), 1);
  const std::string errors = run.errors();
  EXPECT_TRUE(contains(errors, "is shorter than the 9000 bytes announced")) << errors;
  EXPECT_TRUE(contains(errors, "message: Upload cancelled/incomplete!!!")) << errors;
  // The unit got the two whole blocks the file still had (the short third block is not sent)
  // and nothing in place of the rest: only the carriage returns of the prompt check that
  // follows a failed transfer.
  unit.stop(SIGTERM);
  const std::string received = itest::read_file(dir.path() / "store" / "image-0001.part");
  ASSERT_GE(received.size(), 4'000u);
  EXPECT_TRUE(received.compare(0, 4'000, data, 0, 4'000) == 0);
  EXPECT_EQ(received.substr(4'000).find_first_not_of('\r'), std::string::npos);
}

}  // namespace
}  // namespace romwell
