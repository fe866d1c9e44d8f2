// What a production engineer tries in the first week, on the real programs: a record that
// would go over an input or cannot be written, two loaders on one unit, an image that changes
// under the loader, scripts that load nothing, and files that are no scripts. Nothing is lost,
// and no run that loaded nothing (or kept no record) exits 0.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "harness/pty_support.h"
#include "run_tool_support.h"
#include "harness/unit_process.h"
#include "testing/settings_file.h"

namespace romwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using itest::TempDir;
using itest::contains;
using itest::kNoComPorts;
using itest::loader_unit;
using itest::ToolRun;
using itest::UploadRig;
using testing_pty::PeerUnit;
using testing_pty::Pty;

// --- The record never goes over an input -----------------------------------------------------

struct RecordTarget {
  const char* name;
  std::string record;  // relative to the run's folder; "PORT" stands for the unit's device
  std::string says;
};

class RecordOverAnInput : public testing::TestWithParam<RecordTarget> {};

TEST_P(RecordOverAnInput, isRefusedBeforeTheUnitHearsAnythingAndTheInputIsKept) {
  TempDir dir;
  Pty pty;
  PeerUnit unit(pty, loader_unit());
  const std::string image = itest::pseudo_random_bytes(3000, 5);
  itest::write_file(dir.path() / "fw.bin", image);
  const std::string script = "_TC \"^M\"\n_LF fw.bin\n_LA 0\n_LV 1\n_LD\n";
  dir.write("s.sld", script);
  const std::string ini =
      sim::SettingsFile{.baud = "38400", .primaryPrompt = "#", .secondaryPrompt = ">"}.text();
  dir.write("LoaderDefault.ini", ini);
  fs::create_symlink(dir.path() / "fw.bin", dir.path() / "alias.bin");
  fs::create_symlink(pty.slavePath(), dir.path() / "port-link");
  ::mkfifo((dir.path() / "fifo").c_str(), 0600);
  fs::create_directory(dir.path() / "folder");

  const std::string record = GetParam().record == "PORT" ? pty.slavePath() : GetParam().record;
  ToolRun run(dir.path(), {"--port", "port-link", "--record", record, "s.sld"}, kNoComPorts);
  EXPECT_EQ(run.finish(30s), 2) << run.err();
  EXPECT_TRUE(contains(run.err(), GetParam().says)) << run.err();
  EXPECT_EQ(unit.received(), "") << "the unit must not hear anything";
  EXPECT_EQ(itest::read_file(dir.path() / "fw.bin"), image);
  EXPECT_EQ(itest::read_file(dir.path() / "s.sld"), script);
  EXPECT_EQ(itest::read_file(dir.path() / "LoaderDefault.ini"), ini);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RecordOverAnInput,
    testing::Values(
        RecordTarget{"theUploadFile", "fw.bin", "is upload file fw.bin: writing the record would"},
        RecordTarget{"theUploadFileByALink", "alias.bin", "would destroy it"},
        RecordTarget{"theUploadFileByAnotherSpelling", "./folder/../fw.bin", "would destroy it"},
        RecordTarget{"theScript", "s.sld", "is the script: writing the record would destroy it"},
        RecordTarget{"theSettingsFile", "LoaderDefault.ini", "is the settings file"},
        RecordTarget{"thePort", "PORT", "not a regular file"},
        RecordTarget{"aFifoNobodyReads", "fifo", "not a regular file"},
        RecordTarget{"aFolder", "folder", "is a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A record that cannot be written fails the run --------------------------------------------

TEST(RecordWrites, aRecordOnAFullDeviceFailsARunThatLoadedTheFirmware) {
  UploadRig rig(5000, {});
  ASSERT_TRUE(rig.unit->ready());
  // The record on standard output, and standard output on a device that is always full.
  itest::ChildProcess run({.program = itest::bin_dir() / "romwell-run",
                           .args = {"--port", rig.unit->link().string(), "--record", "-", "s.sld"},
                           .folder = rig.dir.path(),
                           .stderrFile = rig.dir.path() / "run.err",
                           .stdoutFile = "/dev/full"});
  EXPECT_EQ(run.wait(120s), 1) << run.error_text();
  const std::string errors = run.error_text();
  EXPECT_TRUE(contains(errors, "cannot write the record on standard output: No space left on device"))
      << errors;
  EXPECT_TRUE(contains(errors, "the firmware went in, but the run fails for want of its record"))
      << errors;
  EXPECT_EQ(itest::read_file(rig.stored()), rig.data) << "loading goes on";
}

// A small file system that fills while the run writes its record (root only: it mounts one).
class SmallFileSystem : public testing::Test {
 protected:
  void SetUp() override {
    mount_ = dir_.path() / "small";
    fs::create_directory(mount_);
    if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
  }
  TempDir dir_;
  fs::path mount_;
  bool mounted_ = false;
};

TEST_F(SmallFileSystem, aRecordThatFillsTheDiskMidRunFailsTheRunAndSaysSo) {
  Pty pty;
  PeerUnit unit(pty, loader_unit());
  // Most of the room taken: the record's first lines fit, its later ones do not.
  itest::write_file(mount_ / "ballast", std::string(60 * 1024, 'b'));
  std::string script = "_TC \"^M\"\n";
  for (int i = 0; i < 80; ++i) script += "_DM \"message " + std::string(60, 'm') + "\"\n";
  dir_.write("s.sld", script);
  ToolRun run(dir_.path(),
              {"--yes", "--port", pty.slavePath(), "--record", (mount_ / "run.jsonl").string(),
               "s.sld"},
              kNoComPorts);
  EXPECT_EQ(run.finish(), 1) << run.err();
  EXPECT_TRUE(contains(run.err(), "cannot write the record " + (mount_ / "run.jsonl").string() +
                                      ": No space left on device"))
      << run.err();
  EXPECT_TRUE(contains(run.err(), "message: message " + std::string(60, 'm')))
      << "the script went on to its end: " << run.err();
  EXPECT_TRUE(contains(run.err(), "the record " + (mount_ / "run.jsonl").string() +
                                      " is incomplete"))
      << run.err();
  // The part of the line that did not fit is taken back: the record holds whole lines, and a
  // later run's start line begins a line of its own.
  const std::string record = itest::read_file(mount_ / "run.jsonl");
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record.back(), '\n') << record.substr(record.size() > 200 ? record.size() - 200 : 0);
}

// --- One unit, one loader --------------------------------------------------------------------

TEST(OneUnitOneLoader, aSecondLoaderOnAnotherNameOfTheDeviceIsRefusedAsBusy) {
  UploadRig rig(200'000, {"--rate", "40000"});
  ASSERT_TRUE(rig.unit->ready());
  const fs::path alias = rig.dir.path() / "by-id-link";
  fs::create_symlink(rig.unit->link(), alias);
  ToolRun first(rig.dir.path(), {"--port", rig.unit->link().string(), "s.sld"}, kNoComPorts);
  ASSERT_TRUE(itest::wait_for([&] {
    std::error_code ec;
    return fs::file_size(rig.part(), ec) >= 10'000 && !ec;
  }));
  rig.dir.write("probe.sld", "_TC \"^M\"\n_SC \"ver\"\n");
  ToolRun second(rig.dir.path(), {"--port", alias.string(), "probe.sld"}, kNoComPorts);
  EXPECT_EQ(second.finish(30s), 2) << second.err();
  EXPECT_TRUE(contains(second.err(), "busy")) << second.err();
  EXPECT_EQ(first.finish(), 0) << first.err();
  EXPECT_EQ(itest::read_file(rig.stored()), rig.data) << "the image arrives whole and unmixed";
}

TEST(OneUnitOneLoader, theSameDeviceNamedTwiceInOneRunIsRefusedBeforeAnyOpens) {
  TempDir dir;
  Pty pty;
  PeerUnit unit(pty, loader_unit());
  fs::create_symlink(pty.slavePath(), dir.path() / "alias");
  dir.write("s.sld", "_TC \"^M\"\n");
  ToolRun run(dir.path(), {"--port", pty.slavePath(), "--port", "alias", "s.sld"}, kNoComPorts);
  EXPECT_EQ(run.finish(30s), 2) << run.err();
  EXPECT_TRUE(contains(run.err(), "--port alias: that is the device of --port " + pty.slavePath() +
                                      " again"))
      << run.err();
  EXPECT_EQ(unit.received(), "");
}

// --- The bytes sent are the bytes announced --------------------------------------------------

// The file is read once: the bytes summed are the bytes sent, whatever happens to the file
// afterwards. (A file rewritten in place, or shortened, is caught by the transfer's own checks:
// see the unit tests of the transfer and the fault-injection tests.)
TEST(BytesAnnounced, anImageReplacedAfterItsSumWasTakenStillSendsTheBytesSummed) {
  UploadRig rig(30'000, {});
  ASSERT_TRUE(rig.unit->ready());
  rig.dir.write("s.sld",
                "_TC \"^M\"\n_LF fw.bin\n_LA 0x8000\n_LV v1\n_DM \"summed\"\n_DY 300\n_LD\n");
  ToolRun run(rig.dir.path(),
              {"--yes", "--port", rig.unit->link().string(), "--record", "run.jsonl", "s.sld"},
              kNoComPorts);
  // The sum is taken; the file is replaced by rename, as a build that writes a new image does.
  ASSERT_TRUE(itest::wait_for([&] {
    return contains(itest::read_file(rig.dir.path() / "run.jsonl"), "summed");
  }));
  itest::write_file(rig.dir.path() / "fw.new", itest::pseudo_random_bytes(30'000, 99));
  fs::rename(rig.dir.path() / "fw.new", rig.dir.path() / "fw.bin");
  EXPECT_EQ(run.finish(), 0) << run.err();
  EXPECT_EQ(itest::read_file(rig.stored()), rig.data) << "the unit holds the image summed";
  const auto uploads = itest::events(itest::read_record(rig.dir.path() / "run.jsonl"), "upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].value("ok").toBool());
  EXPECT_EQ(uploads[0].value("sent_size").toInt(), 30'000);
  EXPECT_EQ(uploads[0].value("sha256").toString().toStdString(), itest::sha256_hex(rig.data));
}

// --- Scripts that load nothing, files that are no scripts -----------------------------------

TEST(Strictness, aScriptThatLoadsNothingFailsAStrictQuietRunWithNothingSent) {
  TempDir dir;
  Pty pty;
  PeerUnit unit(pty, loader_unit());
  itest::write_file(dir.path() / "fw.bin", std::string(100, 'x'));
  // Saved with carriage returns alone: the whole script reads as one _TC line.
  dir.write("s.sld", "_TC \"^M\"\r_LF fw.bin\r_LA 0\r_LV 1\r_LD\r");
  ToolRun relaxed(dir.path(), {"--check", "s.sld"}, kNoComPorts);
  EXPECT_EQ(relaxed.finish(30s), 0) << relaxed.err();
  EXPECT_TRUE(contains(relaxed.err(), "s.sld: warning: the lines end in carriage returns"))
      << relaxed.err();
  ToolRun strict(dir.path(), {"--strict", "-q", "--port", pty.slavePath(), "s.sld"}, kNoComPorts);
  EXPECT_EQ(strict.finish(30s), 1) << strict.err();
  EXPECT_TRUE(contains(strict.err(), "s.sld: error: the lines end in carriage returns"))
      << strict.err();
  EXPECT_TRUE(contains(strict.err(), "with --strict every warning is one")) << strict.err();
  EXPECT_EQ(unit.received(), "");
}

struct OddScript {
  const char* name;
  std::string make;  // "fifo", "zero" or "sparse"
  std::string says;
};

class OddScriptWithARecord : public testing::TestWithParam<OddScript> {};

// The record's hash of the script comes after the script's checks: nothing blocks, spins or
// reads gigabytes before the run refuses the file.
TEST_P(OddScriptWithARecord, endsAtOnceWithStatusOne) {
  TempDir dir;
  std::string script = (dir.path() / "s.sld").string();
  if (GetParam().make == "fifo") {
    ASSERT_EQ(::mkfifo(script.c_str(), 0600), 0);
  } else if (GetParam().make == "zero") {
    script = "/dev/zero";
  } else {
    // 3 GiB of nothing but NUL bytes, taking no room on the disk.
    std::ofstream(script).close();
    fs::resize_file(script, std::uintmax_t{3} << 30);
  }
  ToolRun run(dir.path(), {"--record", "run.jsonl", script}, kNoComPorts);
  EXPECT_EQ(run.finish(30s), 1) << run.err();
  EXPECT_TRUE(contains(run.err(), GetParam().says)) << run.err();
  const auto record = itest::read_record(dir.path() / "run.jsonl");
  ASSERT_EQ(itest::events(record, "start").size(), 1u);
  EXPECT_TRUE(itest::events(record, "start")[0].value("script_sha256").isNull());
}

INSTANTIATE_TEST_SUITE_P(NoRegularFile, OddScriptWithARecord,
                         testing::Values(
                             OddScript{"aFifoNobodyWrites", "fifo", "is not a regular file"},
                             OddScript{"devZero", "zero", "is not a regular file"},
                             OddScript{"sparseGigabytes", "sparse", "it holds a NUL byte"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace romwell
