// Outcomes a production line can trust, on the real programs: romwell-run against romwell-unit
// on a pseudo-terminal. A run that loaded nothing never exits 0; a lost unit, a stop request,
// a file that is no file or a reader of our output that stalls or leaves never hangs the run
// or turns into a success.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "harness/port_test_support.h"
#include "harness/pty_support.h"
#include "harness/unit_process.h"
#include "testing/settings_file.h"

namespace romwell {
namespace {

using namespace std::chrono_literals;
using itest::ChildProcess;
using itest::TempDir;
using itest::UnitProcess;
namespace fs = std::filesystem;

constexpr char kUnsuccessful[] = "status: Unsuccessful. Upload terminated by user/error(s).";
constexpr char kSuccess[] = "SUCCESS. Reading script file complete";

using itest::contains;

// romwell-run started in the background with COM1 on `link`; its standard output stays a
// pipe the test reads, stalls or closes.
class LoaderRun {
 public:
  LoaderRun(const TempDir& dir, const fs::path& link, std::vector<std::string> args)
      : child(launch(dir, link, std::move(args))) {}
  int finish(std::chrono::milliseconds timeout = 120s) { return child.wait(timeout).value_or(-1); }
  std::string errors() const { return child.error_text(); }
  // Waits until standard error holds `text`; false when the run ended or time ran out first.
  bool awaitError(const std::string& text) { return child.await_error(text); }

  ChildProcess child;

 private:
  static itest::Launch launch(const TempDir& dir, const fs::path& link,
                              std::vector<std::string> args) {
    args.insert(args.begin(), "--yes");
    return {.program = itest::bin_dir() / "romwell-run",
            .args = std::move(args),
            .env = {{"ROMWELL_COM1", link.string()}, {"ROMWELL_COM2", kMissingDevice}},
            .stderrFile = dir.path() / "run.err"};
  }
};

fs::path write(const TempDir& dir, const std::string& name, const std::string& text) {
  itest::write_file(dir.path() / name, text);
  return dir.path() / name;
}

std::string upload_lines(const fs::path& image) {
  return "_LF " + image.string() + "\n_LA 0\n_LV 1\n_LD\n";
}

TEST(HonestOutcomes, aUnitKilledBetweenCommandsFailsTheNextCommandAndTheRun) {
  TempDir dir;
  UnitProcess unit(dir, {});
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  std::string script = "_TC \"^M\"\n_DM \"unit ready\"\n";
  for (int i = 0; i < 5; ++i) script += "_DY 50\n_SC \"after " + std::to_string(i) + "\"\n";
  LoaderRun run(dir, unit.link(), {write(dir, "s.sld", script).string()});
  ASSERT_TRUE(run.awaitError("unit ready")) << run.errors();
  unit.stop(SIGKILL);
  EXPECT_EQ(run.finish(), 1);
  const std::string errors = run.errors();
  EXPECT_TRUE(contains(errors, "message: Error! RS232 port failure: ")) << errors;
  EXPECT_TRUE(contains(errors, unit.link().string())) << "the device is named: " << errors;
  EXPECT_TRUE(contains(errors, kUnsuccessful)) << errors;
  EXPECT_FALSE(contains(errors, kSuccess)) << errors;
  EXPECT_FALSE(contains(errors, "RS232 Config menu")) << errors;
}

// The port-failure message names the port as the operator named it: COM1 with its device, or
// the device path itself when the port was given by its path.
TEST(HonestOutcomes, aLostDeviceIsNamedAsTheOperatorNamedThePort) {
  for (const bool byPath : {false, true}) {
    SCOPED_TRACE(byPath ? "--port PATH" : "COM1");
    TempDir dir;
    UnitProcess unit(dir, {});
    ASSERT_TRUE(unit.ready()) << unit.error_text();
    std::string script = "_TC \"^M\"\n_DM \"unit ready\"\n";
    for (int i = 0; i < 5; ++i) script += "_DY 50\n_SC \"after " + std::to_string(i) + "\"\n";
    const fs::path record = dir.path() / "run.jsonl";
    std::vector<std::string> args{"--record", record.string(), write(dir, "s.sld", script).string()};
    if (byPath) args.insert(args.begin(), {"--port", unit.link().string()});
    LoaderRun run(dir, unit.link(), args);
    ASSERT_TRUE(run.awaitError("unit ready")) << run.errors();
    unit.stop(SIGKILL);
    EXPECT_EQ(run.finish(), 1);
    const std::string named =
        byPath ? unit.link().string() : "COM1 (" + unit.link().string() + ")";
    EXPECT_TRUE(contains(run.errors(), "message: Error! RS232 port failure: " + named +
                                           ": the device has gone away"))
        << run.errors();
    // The record tells of the loss as an event of its own, not only inside the message.
    const std::string lines = itest::read_file(record);
    EXPECT_TRUE(contains(lines, "\"event\":\"port_lost\"")) << lines;
    EXPECT_TRUE(contains(lines, "\"port\":\"COM1 (" + unit.link().string() + ")\"")) << lines;
    EXPECT_TRUE(contains(lines, "\"reason\":\"the device has gone away")) << lines;
  }
}

// romwell-run's preflight check finds a missing upload file before the unit is touched; the
// loader's own handling (the script goes on, the run is unsuccessful) is what the desktop
// program and the unit tests show.
TEST(HonestOutcomes, aMissingUploadFileEndsTheRunWithOneBeforeTheUnitIsTouched) {
  TempDir dir;
  UnitProcess unit(dir, {});
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  const fs::path script = write(
      dir, "s.sld", "_TC \"^M\"\n" + upload_lines(dir.path() / "none.bin") + "_DM \"went on\"\n");
  LoaderRun run(dir, unit.link(), {script.string()});
  EXPECT_EQ(run.finish(), 1);
  const std::string errors = run.errors();
  EXPECT_TRUE(contains(errors, ":2: error: upload file \"" + (dir.path() / "none.bin").string() +
                                   "\" does not exist"))
      << errors;
  EXPECT_FALSE(contains(errors, "message: went on")) << errors;
  EXPECT_FALSE(contains(errors, kSuccess)) << errors;
}

TEST(HonestOutcomes, aStopDuringALongSettlePauseEndsTheRunAtOnceAndSaysWhere) {
  TempDir dir;
  UnitProcess unit(dir, {});
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  const fs::path image = write(dir, "image.bin", itest::pseudo_random_bytes(3000, 1));
  LoaderRun run(dir, unit.link(),
                {write(dir, "s.sld", "_TC \"^M\"\n_LP 30\n" + upload_lines(image)).string()});
  // The unit's line for the image comes once its last byte is in: the settle pause has begun.
  const auto line = unit.read_line(60s);
  ASSERT_TRUE(line && contains(*line, " OK")) << unit.error_text();
  const auto start = std::chrono::steady_clock::now();
  const auto status = run.child.stop(SIGINT, 20s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, 1);
  // Far below the 30 s pause; the pause itself answers in milliseconds.
  EXPECT_LT(took, 15s);
  const std::string errors = run.errors();
  EXPECT_TRUE(contains(errors, "romwell-run: interrupted at script line 6 (_LD)")) << errors;
  EXPECT_FALSE(contains(errors, kSuccess)) << errors;
}

TEST(HonestOutcomes, aStopDuringAnUploadSaysHowManyBlocksHadGoneOut) {
  TempDir dir;
  UnitProcess unit(dir, {"--rate", "20000"});
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  const fs::path image = write(dir, "image.bin", itest::pseudo_random_bytes(400'000, 2));
  LoaderRun run(dir, unit.link(),
                {write(dir, "s.sld", "_TC \"^M\"\n" + upload_lines(image)).string()});
  ASSERT_TRUE(run.awaitError("upload: " + image.string())) << run.errors();
  EXPECT_EQ(run.child.stop(SIGTERM, 20s), 1);
  const std::string errors = run.errors();
  EXPECT_TRUE(contains(errors, "during the upload of " + image.string() + ": ")) << errors;
  EXPECT_TRUE(contains(errors, " of 200 blocks had gone out")) << errors;
}

TEST(HonestOutcomes, aStopWhileProbingIsAnInterruptionNotAMissingUnit) {
  TempDir dir;
  testing_pty::Pty pty;
  testing_pty::PeerUnit silent(pty, [](const std::string&, int) { return std::string(); });
  LoaderRun run(dir, pty.slavePath(),
                {"--port", "COM1", write(dir, "s.sld", "_SC \"x\"\n").string()});
  // The probe's carriage return has reached the unit: the run is waiting for a prompt.
  ASSERT_TRUE(itest::wait_for([&] { return !silent.received().empty(); }));
  ASSERT_EQ(silent.received().substr(0, 1), "\r");
  EXPECT_EQ(run.child.stop(SIGINT, 20s), 1);
  EXPECT_TRUE(contains(
      run.errors(),
      "romwell-run: interrupted while looking for the unit on COM1 (" + pty.slavePath() + ")"))
      << run.errors();
}

struct NoFileCase {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // the path to pass to --ini
};

void PrintTo(const NoFileCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsNoFileTest : public testing::TestWithParam<NoFileCase> {};

// None of these may hang the run: each is refused before a byte is read from it.
TEST_P(SettingsNoFileTest, isRefusedAtOnceWithExitTwo) {
  TempDir dir;
  write(dir, "s.sld", "_SC \"x\"\n");
  const std::string ini = GetParam().make(dir);
  const auto result =
      itest::run_program("romwell-run", {"--ini", ini, "s.sld"}, {{"ROMWELL_COM1", kMissingDevice}},
                         dir.path().string(), 20s);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_TRUE(contains(result.err, ini)) << result.err;
}

// The same file as the default LoaderDefault.ini is refused with the very message and status
// --ini gives it (never skipped for the defaults), by one unit, several and a station.
TEST_P(SettingsNoFileTest, asTheDefaultFileIsRefusedAsByIni) {
  TempDir dir;
  write(dir, "s.sld", "_SC \"x\"\n");
  const std::string made = GetParam().make(dir);
  const fs::path placed = dir.path() / "LoaderDefault.ini";
  if (fs::path(made) != placed) fs::create_symlink(made, placed);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"ROMWELL_COM1", kMissingDevice}, {"ROMWELL_COM2", std::string(kMissingDevice) + "-2"}};
  const std::vector<std::pair<const char*, std::vector<std::string>>> runs = {
      {"one unit", {}},
      {"several", {"--port", "COM1", "--port", "COM2"}},
      {"station", {"--station", "--port", "COM1"}}};
  for (const auto& [name, args] : runs) {
    auto withIni = args;
    withIni.insert(withIni.end(), {"--ini", "LoaderDefault.ini", "s.sld"});
    auto asDefault = args;
    asDefault.push_back("s.sld");
    const auto named = itest::run_program("romwell-run", withIni, env, dir.path().string(), 20s);
    const auto found = itest::run_program("romwell-run", asDefault, env, dir.path().string(), 20s);
    EXPECT_EQ(named.status, 2) << name << "\n" << named.err;
    EXPECT_EQ(found.status, 2) << name << "\n" << found.err;
    EXPECT_EQ(found.err, named.err) << name;
    EXPECT_TRUE(contains(found.err, "LoaderDefault.ini")) << name << "\n" << found.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsNoFileTest,
    testing::Values(
        NoFileCase{"fifo",
                   [](const TempDir& dir) {
                     const std::string path = (dir.path() / "fifo.ini").string();
                     ::mkfifo(path.c_str(), 0600);
                     return path;
                   }},
        NoFileCase{"endlessDevice", [](const TempDir&) { return std::string("/dev/zero"); }},
        NoFileCase{"folder",
                   [](const TempDir& dir) {
                     fs::create_directory(dir.path() / "folder.ini");
                     return (dir.path() / "folder.ini").string();
                   }},
        NoFileCase{"utf16",
                   [](const TempDir& dir) {
                     return write(dir, "u.ini", std::string("\xFF\xFE[\0A\0]\0", 8)).string();
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HonestOutcomes, aSettingsFileWithAByteOrderMarkKeepsItsPositions) {
  TempDir dir;
  fs::create_directory(dir.path() / "store");
  UnitProcess unit(dir, {"--store", (dir.path() / "store").string()});
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  const std::string ini = sim::SettingsFile{.baud = "38400",
                                            .primaryPrompt = "#",
                                            .secondaryPrompt = ">",
                                            .lineEnd = "\r\n",
                                            .byteOrderMark = true}
                              .text();
  const fs::path image = write(dir, "image.bin", itest::pseudo_random_bytes(5000, 3));
  LoaderRun run(
      dir, unit.link(),
      {"--ini", write(dir, "bom.ini", ini).string(),
       write(dir, "s.sld", "\xEF\xBB\xBF_TC \"^M\"\r\n_LP 1\r\n" + upload_lines(image)).string()});
  EXPECT_EQ(run.finish(), 0) << run.errors();
  EXPECT_FALSE(contains(run.errors(), "Baud Rate")) << run.errors();
  EXPECT_EQ(itest::read_file(dir.path() / "store" / "image-0001.bin"), itest::read_file(image));
}

TEST(HonestOutcomes, aUtf16ScriptIsRefusedAndSendsNothing) {
  TempDir dir;
  UnitProcess unit(dir, {});
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("_SC \"x\"\r\n")) utf16 += std::string{c, '\0'};
  LoaderRun run(dir, unit.link(), {write(dir, "wide.sld", utf16).string()});
  EXPECT_EQ(run.finish(), 1);
  EXPECT_TRUE(contains(run.errors(),
                       "is saved as UTF-16 (little-endian) text. Save it as ANSI or "
                       "UTF-8."))
      << run.errors();
}

// The unit answers every carriage return in command mode with a prompt of 1000 characters:
// two script lines make it say about 190 KB, far more than a pipe holds.
class ChattyUnit : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir.path() / "store");
    unit.emplace(dir, std::vector<std::string>{"--primary", std::string(999, 'p') + "#", "--store",
                                               (dir.path() / "store").string()});
    ASSERT_TRUE(unit->ready()) << unit->error_text();
    std::string many;
    for (int i = 0; i < 95; ++i) many += "^M";
    // The pause after each line lets the loader take in what the unit says.
    const std::string chatter = "_SC \"" + many + "\"\n_DY 100\n";
    image = write(dir, "image.bin", itest::pseudo_random_bytes(100'000, 4));
    script = write(dir, "s.sld", chatter + chatter + "_TC \"^M\"\n_LP 1\n" + upload_lines(image));
  }
  void expectTheImageArrived() {
    const auto line = unit->read_line(30s);
    ASSERT_TRUE(line) << unit->error_text();
    EXPECT_TRUE(contains(*line, " OK")) << *line;
    EXPECT_EQ(itest::read_file(dir.path() / "store" / "image-0001.bin"), itest::read_file(image));
  }

  TempDir dir;
  std::optional<UnitProcess> unit;
  fs::path image;
  fs::path script;
};

TEST_F(ChattyUnit, aStalledReaderOfStandardOutputLosesOutputNotTime) {
  LoaderRun run(dir, unit->link(), {script.string()});
  // Nobody reads the run's standard output until it has ended.
  EXPECT_EQ(run.finish(), 0) << run.errors();
  expectTheImageArrived();
  EXPECT_TRUE(contains(run.errors(), "bytes of the unit's output were dropped")) << run.errors();
}

TEST_F(ChattyUnit, aClosedStandardOutputStopsTheEchoNotTheRun) {
  LoaderRun run(dir, unit->link(), {script.string()});
  run.child.close_stdout();
  EXPECT_EQ(run.finish(), 0) << run.errors();
  expectTheImageArrived();
  EXPECT_TRUE(contains(run.errors(), "standard output was closed")) << run.errors();
}

}  // namespace
}  // namespace romwell
