// romwell-run as an operator's console or a production line runs it: the real program on a
// pseudo-terminal against a unit of the test's own.
#include <gtest/gtest.h>

#include <csignal>

#include "harness/port_test_support.h"
#include "harness/pty_support.h"
#include "testing/settings_file.h"
#include "testing/temp_folder.h"

namespace romwell {
namespace {

using namespace std::chrono_literals;
using itest::ProgramRun;
using sim::TempFolder;
using testing_pty::loader_unit;
using testing_pty::PeerUnit;
using testing_pty::Pty;

// Gives the program the pseudo-terminal as COM1 and a missing device as COM2, so a run without
// --port can find only the test's own unit. It returns once the run is over; a test that must act
// on a running program starts a ChildProcess instead.
ProgramRun run(const TempFolder& folder, const Pty& pty, std::vector<std::string> args,
               std::chrono::milliseconds timeout = 60s,
               std::vector<std::pair<std::string, std::string>> env = {}) {
  env.insert(env.begin(), {{"ROMWELL_COM1", pty.slavePath()}, {"ROMWELL_COM2", kMissingDevice}});
  return itest::run_program("romwell-run", args, env, folder.path().string(), timeout);
}

TEST(RomwellRun, aScriptReachesTheUnitByteForByteAndExitsZero) {
  TempFolder folder;
  Pty pty;
  PeerUnit unit(pty, loader_unit());
  // Covers a comment, CR LF line ends, an indented command and a last line without an end. _SC
  // adds a CR to its text and turns ^M into one, so "a^Mb" goes out as a, CR, b, CR.
  folder.write("demo.sld",
               "; a demo script\r\n"
               "_TC \"^M\"\r\n"
               "   _SC \"ver\"\r\n"
               "_PC \"LDR>\"\r\n"
               "_DY 5\r\n"
               "_SC \"a^Mb\"");  // the last line has no line end
  const auto result = run(folder, pty, {"--yes", "demo.sld"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The probe's CR, the ladder's CR, the loader-mode command, its CR, then the two _SC lines.
  EXPECT_EQ(unit.received(), "\r\rLOADR\r\rver\ra\rb\r");
  EXPECT_NE(result.err.find("status: Established communication on COM 1"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("status: SUCCESS. Reading script file complete"), std::string::npos)
      << result.err;
}

// The tests' time scale: a 30-second _DY at a hundredth of its length ends long before the
// run's limit, and the program says the hook is on; a value out of its range is ignored and said.
TEST(RomwellRun, theTestTimeScaleShortensTheScriptsPausesAndIsNeverSilent) {
  TempFolder folder;
  Pty pty;
  PeerUnit unit(pty, loader_unit());
  // _DY counts hundredths of a second: 3000 is 30 s, and at a scale of 0.01 it lasts 0.3 s. This
  // run's limit is 20 s, so a pause left at full length would overrun it.
  folder.write("long.sld", "_DY 3000\n_SC \"after\"\n");
  const auto scaled = itest::run_program("romwell-run", {"long.sld"},
                                         {{"ROMWELL_COM1", pty.slavePath()},
                                          {"ROMWELL_COM2", kMissingDevice},
                                          {"ROMWELL_TEST_TIME_SCALE", "0.01"}},
                                         folder.path().string(), 20s);
  EXPECT_EQ(scaled.status, 0) << scaled.err;
  EXPECT_NE(scaled.err.find("romwell-run: ROMWELL_TEST_TIME_SCALE=0.01 (a test hook)"),
            std::string::npos)
      << scaled.err;
  EXPECT_NE(unit.received().find("after\r"), std::string::npos);

  // An ignored scale leaves the pause at its full length, so this one is only 10 ms.
  folder.write("short.sld", "_DY 1\n");
  // One value below the range, one above it, one with a decimal comma and one that is no number.
  for (const char* nonsense : {"0", "10", "0,1", "fast"}) {
    const auto ignored = itest::run_program("romwell-run", {"short.sld"},
                                            {{"ROMWELL_COM1", pty.slavePath()},
                                             {"ROMWELL_COM2", kMissingDevice},
                                             {"ROMWELL_TEST_TIME_SCALE", nonsense}},
                                            folder.path().string(), 60s);
    EXPECT_EQ(ignored.status, 0) << ignored.err;
    EXPECT_NE(ignored.err.find(std::string("ROMWELL_TEST_TIME_SCALE=") + nonsense +
                               " ignored: this test hook takes a number from 0.01 to 1"),
              std::string::npos)
        << ignored.err;
  }
}

TEST(RomwellRun, settingsFromTheIniFileAreUsed) {
  TempFolder folder;
  Pty pty;
  // Both modes show the same prompt here. The first CR of _TC already brings back the secondary
  // prompt, so the ladder ends there and ENTER is not needed: the unit gets one CR from the probe
  // and one from _TC.
  PeerUnit unit(pty, [](const std::string& line, int) -> std::string {
    return line == "ENTER" ? "" : "ok>";
  });
  folder.write("custom.ini",
               sim::SettingsFile{
                   .primaryPrompt = "ok>", .secondaryPrompt = "ok>", .loaderModeCommand = "ENTER"}
                   .text());
  folder.write("s.sld", "_TC \"^M\"\n");
  const auto result = run(folder, pty, {"--ini", "custom.ini", "s.sld"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(unit.received(), "\r\r");
}

TEST(RomwellRun, aSilentUnitIsNotFoundAndGivesStatusTwo) {
  TempFolder folder;
  Pty pty;
  PeerUnit unit(pty, [](const std::string&, int) { return std::string(); });
  folder.write("s.sld", "_SC \"never\"\n");
  const auto result = run(folder, pty, {"s.sld"});
  // Status 2 is for a run that finds no unit; a script stopped partway gives 1.
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("no unit answered"), std::string::npos) << result.err;
  EXPECT_EQ(unit.received(), "\r\r") << "a primary and a secondary probe, nothing more";
}

TEST(RomwellRun, aUnitThatFallsSilentStopsTheScriptAtTcWithStatusOne) {
  TempFolder folder;
  Pty pty;
  // Only the first line, the probe's CR, is answered. The unit is therefore found, and the failure
  // belongs to _TC.
  PeerUnit unit(pty, [](const std::string&, int n) { return n == 1 ? "#" : ""; });
  folder.write("s.sld", "_TC \"^M\"\n_SC \"not sent\"\n");
  // The whole ladder, at a tenth of its pauses (their lengths are the unit tests').
  const auto result = run(folder, pty, {"s.sld"}, 60s, {kShortPauses});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("message: Error! Unable to get response from unit(_TC)! Exiting script"),
            std::string::npos)
      << result.err;
  // How many tries the ladder makes is left open here; what counts is that nothing after the
  // failed _TC goes out.
  EXPECT_EQ(unit.received().find("not sent"), std::string::npos);
}

TEST(RomwellRun, aMissingScriptGivesItsMessageAndStatusOne) {
  TempFolder folder;
  Pty pty;
  PeerUnit unit(pty, loader_unit());
  const auto result = run(folder, pty, {"absent.sld"});
  EXPECT_EQ(result.status, 1);
  // The preflight check finds it before any port is opened.
  EXPECT_NE(result.err.find("absent.sld: error: the script does not exist"), std::string::npos)
      << result.err;
  EXPECT_EQ(unit.received(), "");
}

TEST(RomwellRun, aDevicePathCanBeGivenDirectly) {
  TempFolder folder;
  Pty pty;
  PeerUnit unit(pty, loader_unit());
  folder.write("s.sld", "_SC \"x\"\n");
  // Both COM numbers lead to a missing device, so the unit can be reached only through --port.
  const auto result =
      itest::run_program("romwell-run", {"--port", pty.slavePath(), "s.sld"},
                         {{"ROMWELL_COM1", kMissingDevice}, {"ROMWELL_COM2", kMissingDevice}},
                         folder.path().string(), 30s);
  EXPECT_EQ(result.status, 0) << result.err;
  // One CR for the probe, then x and its CR: without _TC there is no ladder in between.
  EXPECT_EQ(unit.received(), "\rx\r");
}

TEST(RomwellRun, wrongArgumentsGiveTheUsageAndStatusTwo) {
  TempFolder folder;
  Pty pty;
  // No script, an unknown option, two scripts, an option without its value, and a settings file
  // that does not exist. Nothing answers on this pseudo-terminal, and that too would give status
  // 2, so the hint in the text is checked as well.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--bogus", "s.sld"}, {"a.sld", "b.sld"}, {"--port"}, {"--ini", "none.ini", "s.sld"}}) {
    const auto result = run(folder, pty, args, 10s);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("Try 'romwell-run --help'."), std::string::npos) << result.err;
  }
  // Help that was asked for is a success and goes to standard output, while the hint after a wrong
  // call goes to standard error.
  const auto help = run(folder, pty, {"--help"}, 10s);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: romwell-run"), std::string::npos);
}

}  // namespace
}  // namespace romwell

namespace romwell {
namespace {

TEST(RomwellRun, ctrlCStopsTheScriptAtItsNextWaitWithStatusOne) {
  using namespace std::chrono_literals;
  sim::TempFolder folder;
  testing_pty::Pty pty;
  testing_pty::PeerUnit unit(pty, [](const std::string&, int) { return std::string("#"); });
  // The line before the delay tells that the script is in it.
  folder.write("s.sld", "_SC \"now\"\n_DY 3000\n_SC \"too late\"\n");
  // Started without waiting for its end, since the signal has to reach the program while it runs.
  itest::ChildProcess process({.program = itest::bin_dir() / "romwell-run",
                               .args = {"s.sld"},
                               .env = {{"ROMWELL_COM1", pty.slavePath()},
                                       {"ROMWELL_COM2", kMissingDevice}},
                               .folder = folder.path(),
                               .stderrFile = folder.path() / "stderr.txt"});
  // Once the line before it has come, the script is in its 30-second delay.
  ASSERT_TRUE(itest::wait_for([&] { return unit.received() == "\rnow\r"; })) << unit.received();
  ::kill(process.pid(), SIGINT);
  // Ten seconds is well under the 30 of the delay, so a run that slept through the signal gives no
  // status here.
  const auto status = process.wait(10s);
  ASSERT_TRUE(status.has_value()) << "the delay was not cut short";
  EXPECT_TRUE(process.exited());
  EXPECT_EQ(*status, 1);
  // The same bytes as before the signal: the line after the delay was not sent.
  EXPECT_EQ(unit.received(), "\rnow\r");
}

}  // namespace
}  // namespace romwell
