// romwell-run's command line as a production line uses it: GNU options, the port list, the
// port errors told apart, the preflight check, the progress lines and the run record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QSerialPort>
#include <csignal>
#include <filesystem>
#include <optional>

#include "harness/pty_support.h"
#include "harness/unit_process.h"
#include "run_tool_support.h"

namespace romwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using itest::TempDir;
using itest::contains;
using itest::kNoComPorts;
using itest::lines_of;
using itest::loader_unit;
using itest::ToolRun;
using itest::UnitProcess;
using itest::UploadRig;
using testing_pty::PeerUnit;
using testing_pty::Pty;


// The folder is empty, so these options must be answered without a settings file or a script. The
// version text is compared whole, the help just for the options it has to mention.
TEST(RunCommandLine, versionAndHelpPrintAndExitZero) {
  TempDir dir;
  for (const char* option : {"--version", "-V"}) {
    ToolRun run(dir.path(), {option});
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.out(), "romwell-run 1.01\n");
  }
  ToolRun help(dir.path(), {"-h"});
  EXPECT_EQ(help.finish(), 0);
  for (const char* option : {"--ini", "--port", "--baud", "--yes", "--check", "--record", "--quiet",
                             "--verbose", "--list-ports", "--version"}) {
    EXPECT_TRUE(contains(help.out(), option)) << option;
  }
}

#ifdef ROMWELL_HAVE_DESKTOP
TEST(RunCommandLine, theDesktopProgramAnswersHelpAndVersionWithoutAWindow) {
  TempDir dir;
  // A platform that does not exist: creating the application object would abort the program.
  const std::vector<std::pair<std::string, std::string>> noWindows = {
      {"QT_QPA_PLATFORM", "no-such-platform"}, {"ROMWELL_COM1", kMissingDevice}};
  const auto version =
      itest::run_program("romwell", {"--version"}, noWindows, dir.path().string(), 10s);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "romwell 1.01\n");
  const auto help = itest::run_program("romwell", {"--help"}, noWindows, dir.path().string(), 10s);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("Usage: romwell")) << help.out;
}

// What the desktop program does not take is refused before any window or port exists (the
// platform does not exist), not silently ignored.
TEST(RunCommandLine, theDesktopProgramRefusesWhatItDoesNotTake) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> noWindows = {
      {"QT_QPA_PLATFORM", "no-such-platform"}, {"ROMWELL_COM1", kMissingDevice}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  };
  // `says` must follow "romwell: " at once. A joined value is left out of the message: --ini=x.ini
  // is reported as '--ini'. In the last case -style and its value fusion are taken as Qt's, so the
  // first word refused is flash.sld.
  const std::vector<Case> cases = {
      {"a script", {"demo.sld"}, "unexpected argument 'demo.sld'"},
      {"a settings file", {"--ini", "x.ini"}, "unknown option '--ini'"},
      {"a settings file joined", {"--ini=x.ini"}, "unknown option '--ini'"},
      {"a short option", {"-x"}, "unknown option '-x'"},
      {"after Qt's own option", {"-style", "fusion", "flash.sld"}, "unexpected argument 'flash.sld'"},
  };
  for (const auto& c : cases) {
    const auto run = itest::run_program("romwell", c.args, noWindows, dir.path().string(), 10s);
    EXPECT_EQ(run.status, 2) << c.name << ": " << run.err;
    const auto lines = lines_of(run.err);
    // Stops the test unless there are two lines, as both are indexed below.
    ASSERT_EQ(lines.size(), 2u) << c.name << ": " << run.err;
    EXPECT_TRUE(lines[0].starts_with("romwell: " + c.says)) << c.name << ": " << lines[0];
    EXPECT_EQ(lines[1], "Try 'romwell --help'.") << c.name;
    EXPECT_EQ(run.out, "") << c.name;
  }
}
#endif

TEST(RunCommandLine, aUsageErrorIsOneLineAndAHintWithStatusTwo) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  // -qv joins two short options, which must be read as -q and -v. COM3 and com3 count as one
  // device, so the case of a port name does not matter, and the message gives the earlier
  // spelling. `says` may stand anywhere in the first line.
  const std::vector<Case> cases = {
      {"unknown option", {"--bogus", "s.sld"}, "bogus"},
      {"no script", {"--yes"}, "no SCRIPT"},
      {"two scripts", {"a.sld", "b.sld"}, "only one SCRIPT"},
      {"value missing", {"s.sld", "--port"}, "port"},
      {"bad baud", {"--baud=fast", "s.sld"}, "--baud 'fast'"},
      {"zero baud", {"--baud", "0", "s.sld"}, "--baud '0'"},
      {"quiet and verbose", {"-qv", "s.sld"}, "exclude"},
      {"settings file missing", {"--ini", "none.ini", "s.sld"}, "none.ini"},
      {"same device twice", {"--port", "COM3", "--port=com3", "s.sld"}, "that is the device of --port COM3 again"},
  };
  for (const auto& c : cases) {
    ToolRun run(dir.path(), c.args, kNoComPorts);
    EXPECT_EQ(run.finish(), 2) << c.name;
    const auto lines = lines_of(run.err());
    ASSERT_EQ(lines.size(), 2u) << c.name << ": " << run.err();
    EXPECT_TRUE(lines[0].starts_with("romwell-run: ")) << c.name;
    EXPECT_TRUE(contains(lines[0], c.says)) << c.name << ": " << lines[0];
    EXPECT_EQ(lines[1], "Try 'romwell-run --help'.") << c.name;
  }
}

TEST(RunCommandLine, optionsTakeTheirValueAfterAnEqualsSignAndDoubleDashEndsThem) {
  TempDir dir;
  Pty pty;
  PeerUnit unit(pty, loader_unit());
  dir.write("-odd.sld", "_SC \"x\"\n");
  // Without "--" the script's name would be read as options, because it begins with a dash. Port
  // and baud rate use the joined form of a value.
  ToolRun run(dir.path(), {"--port=" + pty.slavePath(), "--baud=9600", "--", "-odd.sld"},
              kNoComPorts);
  EXPECT_EQ(run.finish(), 0) << run.err();
  // The script sends just x, so the first carriage return is the program's own, sent before the
  // script's line; the second one ends that line.
  EXPECT_EQ(unit.received(), "\rx\r");
}

TEST(RunCommandLine, aDevicePathRelativeToTheWorkingFolderIsFound) {
  TempDir dir;
  Pty pty;
  PeerUnit unit(pty, loader_unit());
  // The link's name has no folder in it, so it must be looked up in the program's working folder.
  // The bytes that reach the pseudo-terminal behind the link prove that this was the device
  // opened.
  fs::create_symlink(pty.slavePath(), dir.path() / "line-port");
  dir.write("s.sld", "_SC \"y\"\n");
  ToolRun run(dir.path(), {"--port", "line-port", "s.sld"}, kNoComPorts);
  EXPECT_EQ(run.finish(), 0) << run.err();
  EXPECT_EQ(unit.received(), "\ry\r");
}

TEST(RunCommandLine, listPortsShowsAComNumberMappedToAPseudoTerminal) {
  TempDir dir;
  Pty pty;
  // Listing needs no script. COM3 maps to a device that exists and COM4 to one that does not, so
  // both states appear.
  ToolRun run(dir.path(), {"--list-ports"},
              {{"ROMWELL_COM3", pty.slavePath()}, {"ROMWELL_COM4", kMissingDevice}});
  EXPECT_EQ(run.finish(), 0) << run.err();
  EXPECT_TRUE(contains(run.out(), "Serial ports:\n")) << run.out();
  // Columns: COM, device, the variable that names it, state (blanks between them vary).
  std::string words;
  for (const char c : run.out()) {
    // Keeps one blank of a run and drops those at the start of the text or of a line, so "  COM3
    // /dev/x" becomes "COM3 /dev/x". A blank before a line feed would stay, so the texts looked
    // for below also show that the state ends its line.
    if (c != ' ' || (!words.empty() && words.back() != ' ' && words.back() != '\n')) words += c;
  }
  EXPECT_TRUE(contains(words, "COM3 " + pty.slavePath() + " ROMWELL_COM3 exists\n")) << words;
  EXPECT_TRUE(contains(words, std::string("COM4 ") + kMissingDevice + " ROMWELL_COM4 missing\n"))
      << words;
  EXPECT_TRUE(contains(run.out(), "  COM16  ")) << run.out();
}

TEST(RunPortErrors, eachKindOfFaultIsNamedWithStatusTwo) {
  TempDir dir;
  dir.write("s.sld", "_SC \"x\"\n");
  dir.write("plain-file", "not a device");
  Pty silentPty;
  // Answers whatever it receives with nothing, so the port opens and the wait for a prompt runs
  // out.
  PeerUnit silent(silentPty, [](const std::string&, int) { return std::string(); });
  struct Case {
    const char* name;
    std::string port;
    std::vector<std::string> says;
  };
  // The faults are told apart by what the path leads to: nothing, a regular file, a folder, or a
  // device that opens and stays quiet. No rate is given on the command line, so 38400 is the one
  // the program takes by itself. The texts of a case must all be present, in whatever order.
  const std::vector<Case> cases = {
      {"missing", kMissingDevice, {"the device does not exist", "--list-ports"}},
      {"plain file",
       (dir.path() / "plain-file").string(),
       {"not a serial device (a regular file)"}},
      {"folder", dir.path().string(), {"not a serial device (a folder)"}},
      {"silent",
       silentPty.slavePath(),
       {"the port opened but no prompt came", "\"#\" and then \">\"", "at 38400 baud"}},
  };
  for (const auto& c : cases) {
    ToolRun run(dir.path(), {"--port", c.port, "s.sld"}, kNoComPorts);
    EXPECT_EQ(run.finish(), 2) << c.name;
    EXPECT_TRUE(contains(run.err(), "romwell-run: " + c.port + ": ")) << c.name << run.err();
    for (const auto& text : c.says) EXPECT_TRUE(contains(run.err(), text)) << c.name << run.err();
  }
}

TEST(RunPortErrors, aPortHeldByAnotherProgramIsBusy) {
  testing_pty::ensure_qt_application();
  TempDir dir;
  dir.write("s.sld", "_SC \"x\"\n");
  Pty pty;
  QSerialPort holder;
  holder.setPortName(QString::fromStdString(pty.slavePath()));
  // QSerialPort opens a port for exclusive access, and `holder` keeps it until the test returns,
  // so the started program meets a device in use. If the open fails the test stops, as nothing
  // would hold the port.
  ASSERT_TRUE(holder.open(QIODevice::ReadWrite)) << holder.errorString().toStdString();
  ToolRun run(dir.path(), {"--port", pty.slavePath(), "s.sld"}, kNoComPorts);
  EXPECT_EQ(run.finish(), 2);
  EXPECT_TRUE(contains(run.err(), "the device is busy: another program holds it open"))
      << run.err();
}

TEST(RunPortErrors, aDeviceWithoutAccessSaysWhoOwnsIt) {
  // Root opens every device: as root the program runs as an ordinary user.
  std::optional<itest::RunAs> user;
  // `user` stays empty for an ordinary user, and the program then runs as the test itself does.
  if (::geteuid() == 0) {
    user = itest::unprivileged_user();
    if (!user) GTEST_SKIP() << "running as root, and there is no user 'nobody' to run as";
    const std::string why = itest::cannot_run_as(*user, itest::bin_dir() / "romwell-run");
    // An empty text means the program can be started as that user. Otherwise it holds the reason,
    // and the test is skipped rather than failed.
    if (!why.empty()) GTEST_SKIP() << "running as root, and cannot run as 'nobody': " << why;
  }
  TempDir dir;
  dir.write("s.sld", "_SC \"x\"\n");
  // The folder and the script readable by that user.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir.path() / "s.sld", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
  Pty pty;
  // Takes the access from the owner too, so the fault also comes when the program runs as the user
  // who owns the pseudo-terminal.
  fs::permissions(pty.slavePath(), fs::perms::none);
  itest::CollectedRun run({.program = itest::bin_dir() / "romwell-run",
                           .args = {"--port", pty.slavePath(), "s.sld"},
                           .env = kNoComPorts,
                           .folder = dir.path(),
                           .runAs = user});
  EXPECT_EQ(run.finish(120s).status, 2) << run.err();
  // Mode 0000: no group to join would help (the advice itself is table-tested in-process).
  EXPECT_TRUE(contains(run.err(), "access denied. It belongs to the user '")) << run.err();
}

TEST(RunPortErrors, withoutPortEachSearchedComNumberIsExplained) {
  TempDir dir;
  dir.write("s.sld", "_SC \"x\"\n");
  dir.write("plain-file", "x");
  // Without --port the program goes through the COM numbers. Two of them lead to different faults,
  // and both must be explained with their device, not summed up as one failed search.
  ToolRun run(
      dir.path(), {"s.sld"},
      {{"ROMWELL_COM1", kMissingDevice}, {"ROMWELL_COM2", (dir.path() / "plain-file").string()}});
  EXPECT_EQ(run.finish(), 2);
  EXPECT_TRUE(
      contains(run.err(), std::string("COM1 (") + kMissingDevice + "): the device does not exist"))
      << run.err();
  EXPECT_TRUE(contains(run.err(), "plain-file): not a serial device")) << run.err();
}

// --check: every finding with its line, compiler style.
TEST(RunPreflight, checkReportsEachErrorAndWarningAtItsLine) {
  TempDir dir;
  dir.write("image.bin", std::string(5000, 'A'));
  fs::create_directory(dir.path() / "folder");
  // Five characters before the text, 200 in it and the closing quote make 206, over the limit of
  // 199.
  const std::string longLine = "_SC \"" + std::string(200, 'x') + "\"";
  dir.write("s.sld",
            "; findings, one per line\r\n"  // 1
            "_SX \"typo\"\r\n"              // 2
            "_LA 0x100\r\n"                 // 3
            "_LV 1\r\n"                     // 4
            "_LD\r\n"                       // 5
            "_PC \"ten chars!x\"\r\n"       // 6
            "_LF missing.bin\r\n"           // 7
            "_LF folder\r\n"                // 8
            "_LF image.bin\r\n"             // 9
            "_LA " +
                std::string(50, '7') + "\r\n" +  // 10
                "_LF image.bin\r\n"              // 11
                "_LA 0x8000\r\n"                 // 12
                "_LV " +
                std::string(90, 'v') + "\r\n" +  // 13
                "_DM \"read me\"\r\n"            // 14
                + longLine + "\r\n");            // 15
  // Positions 14 and 15 of the settings file give the prompts; 14 is left empty here.
  std::string ini;
  // Writes the lines K1= to K15=. The names are made up, as a value is found by its position.
  // Position 2 holds 38400 and position 15 holds ">"; the others are empty.
  for (int position = 1; position <= 15; ++position) {
    const std::string value = position == 2 ? "38400" : position == 15 ? ">" : "";
    ini += "K" + std::to_string(position) + "=" + value + "\n";
  }
  dir.write("empty-prompt.ini", ini);
  ToolRun run(dir.path(), {"--check", "--yes", "--ini", "empty-prompt.ini", "s.sld"}, kNoComPorts);
  EXPECT_EQ(run.finish(), 1);
  // Errors, warnings and notes come mixed, and the errors among them give the status 1 above.
  // fs::canonical resolves links in the temporary folder's path, because the message gives the
  // path resolved as well.
  const std::vector<std::string> expected = {
      "empty-prompt.ini: warning: the primary prompt (position 14) is empty",
      "s.sld:2: warning: \"_SX\" starts like a command but matches none",
      "s.sld:3: warning: _LA has no complete chain before it in this script",
      "s.sld:4: warning: _LV has no complete chain before it",
      "s.sld:5: warning: _LD has no complete chain before it",
      "s.sld:6: error: prompt text of 11 characters, over its width of 9",
      // A relative path is found from the working folder: the error names the path tried.
      "s.sld:7: error: upload file \"missing.bin\" does not exist (looked for " +
          (fs::canonical(dir.path()) / "missing.bin").string() + ")",
      "s.sld:8: error: upload file \"folder\" is a folder (looked for " +
          (fs::canonical(dir.path()) / "folder").string() + ")",
      "s.sld:10: error: load address of 50 characters, over its width of 49",
      "s.sld:13: error: version text of 90 characters, over its width of 89",
      "s.sld:14: note: _DM does not wait",
      "s.sld:15: error: command line of 206 characters, over the limit of 199",
  };
  for (const auto& finding : expected) {
    EXPECT_TRUE(contains(run.err(), finding)) << "missing: " << finding << "\n" << run.err();
  }
  // One finding for the settings file and 11 for the script make 12 lines. A finding that is not
  // expected fails here, where the search above would not notice it.
  EXPECT_EQ(lines_of(run.err()).size(), expected.size()) << run.err();
}

TEST(RunPreflight, checkTellsWhatEachCompleteChainWouldSend) {
  TempDir dir;
  const std::string data = itest::pseudo_random_bytes(4321, 7);
  itest::write_file(dir.path() / "fw.bin", data);
  dir.write("s.sld", "_LF fw.bin\n_LA 0x8000\n_LV rel 2\n_LD\n");
  ToolRun run(dir.path(), {"--check", "s.sld"}, kNoComPorts);
  EXPECT_EQ(run.finish(), 0) << run.err();
  const std::string sum = itest::byte_sum_hex(data);
  // The report pads the sum to four digits, while the load command line has it unpadded: "9da" is
  // shown as "09da" and sent as "9da". The sum must not be longer than four digits, or the
  // unsigned subtraction would wrap round.
  const std::string sum4 = std::string(4 - sum.size(), '0') + sum;
  // The whole output is compared. The version text "rel 2" appears in capitals, and the carriage
  // return of the command line is shown as a backslash and an r; the line feed after it is real.
  EXPECT_EQ(run.err(), "s.sld:4: upload: fw.bin\n  size 4321 bytes, sum " + sum4 +
                           ", address 0x8000, version REL 2\n  load command line: LF 0x8000 4321 " +
                           sum + " REL 2\\r\n");
}

TEST(RunPreflight, moreCommandLinesThanAScriptHoldsIsAnErrorAtTheFirstOneOver) {
  TempDir dir;
  std::string script;
  for (int i = 0; i < 301; ++i) script += "_DY 0\n";
  dir.write("s.sld", script);
  ToolRun run(dir.path(), {"--check", "s.sld"}, kNoComPorts);
  EXPECT_EQ(run.finish(), 1);
  EXPECT_TRUE(contains(run.err(), "s.sld:301: error: command line 301, over the limit of 300"))
      << run.err();
}

TEST(RunPreflight, aScriptThatIsNoTextFileIsAnError) {
  TempDir dir;
  // The lengths are given because a string made from the literal alone would end at its first NUL.
  // The 8 bytes are a byte-order mark of two and three characters of two each. The 17 below are 8
  // for the first line and 9 for the second, which holds the NUL and so gets the fault.
  itest::write_file(dir.path() / "wide.sld", std::string("\xFF\xFE_\0S\0C\0", 8));
  itest::write_file(dir.path() / "nul.sld", std::string("_SC \"a\"\n_SC \"b\0\"\n", 17));
  struct Case {
    const char* script;
    const char* says;
  };
  // absent.sld is not written, so it does not exist. A script that cannot be read is a finding of
  // the check, with status 1, not a usage error with status 2.
  for (const Case& c :
       {Case{"wide.sld",
             "wide.sld: error: the script is saved as UTF-16 (little-endian) text. Save it as ANSI or UTF-8."},
        Case{"nul.sld", "nul.sld:2: error: the script is not a text file: it holds a NUL byte"},
        Case{"absent.sld", "absent.sld: error: the script does not exist"}}) {
    ToolRun run(dir.path(), {"--check", c.script}, kNoComPorts);
    EXPECT_EQ(run.finish(), 1) << c.script;
    EXPECT_TRUE(contains(run.err(), c.says)) << run.err();
  }
}

TEST(RunPreflight, anErrorEndsTheRunBeforeThePortIsOpened) {
  TempDir dir;
  Pty pty;
  PeerUnit unit(pty, loader_unit());
  dir.write("s.sld", "_TC \"^M\"\n_LF absent.bin\n_LA 0\n_LV 1\n_LD\n");
  ToolRun run(dir.path(), {"--port", pty.slavePath(), "--record", "run.jsonl", "s.sld"},
              kNoComPorts);
  EXPECT_EQ(run.finish(), 1);
  EXPECT_TRUE(contains(run.err(), "s.sld:2: error: upload file \"absent.bin\" does not exist"))
      << run.err();
  EXPECT_TRUE(contains(run.err(), "no port was opened")) << run.err();
  // Not even the carriage return that comes before a script's first line was sent. This unit would
  // have answered it.
  EXPECT_EQ(unit.received(), "") << "the unit must not hear anything";
  const auto record = itest::read_record(dir.path() / "run.jsonl");
  // The record is written although no port was opened: one end line that gives the reason, and no
  // port line. The count is asserted because the line is indexed next.
  ASSERT_EQ(itest::events(record, "end").size(), 1u);
  EXPECT_EQ(itest::events(record, "end")[0].value("outcome").toString(), "preflight failed");
  EXPECT_TRUE(itest::events(record, "port").empty());
}


TEST(RunRecord, aGoodUploadLeavesEveryFieldWithTheFilesSumAndDigest) {
  UploadRig rig(12345, {});
  ASSERT_TRUE(rig.unit->ready());
  ToolRun run(rig.dir.path(), {"--port", rig.unit->link().string(), "--record=run.jsonl", "s.sld"},
              kNoComPorts);
  ASSERT_EQ(run.finish(), 0) << run.err();
  const auto record = itest::read_record(rig.dir.path() / "run.jsonl");
  ASSERT_FALSE(record.empty());
  for (const auto& object : record) {
    EXPECT_TRUE(object.value("event").isString());
    EXPECT_TRUE(object.value("t").isDouble());
    EXPECT_TRUE(object.value("time").isString());
    // One unit: every line is of its run.
    EXPECT_EQ(object.value("run"), record.front().value("run"));
  }
  // A missing key reads as undefined, and two undefined values compare equal, so the loop alone
  // would pass a record without run ids. The string in the first line rules that out.
  EXPECT_TRUE(record.front().value("run").isString());
  // Not asked for its identity: the unit is started without one.
  ASSERT_EQ(itest::events(record, "unit_start").size(), 1u);
  // isNull() is false for a missing key, so the key must be there with the value null.
  EXPECT_TRUE(itest::events(record, "unit_start").front().value("unit_id").isNull());
  const auto start = itest::events(record, "start");
  ASSERT_EQ(start.size(), 1u);
  for (const char* field : {"tool", "version", "script", "script_sha256", "settings", "host"}) {
    EXPECT_TRUE(start[0].contains(field)) << field;
  }
  EXPECT_EQ(start[0].value("tool").toString(), "romwell-run");
  EXPECT_EQ(start[0].value("script_sha256").toString().toStdString(),
            itest::sha256_hex(itest::read_file(rig.dir.path() / "s.sld")));
  const auto port = itest::events(record, "port");
  ASSERT_EQ(port.size(), 1u);
  EXPECT_EQ(port[0].value("device").toString().toStdString(), rig.unit->link().string());
  EXPECT_EQ(port[0].value("baud").toInt(), 38400);
  EXPECT_TRUE(port[0].value("found").toBool());
  const auto uploads = itest::events(record, "upload");
  ASSERT_EQ(uploads.size(), 1u);
  const QJsonObject& u = uploads[0];
  for (const char* field :
       {"unit", "file", "size", "sum", "sha256", "address", "version", "blocks", "blocks_sent",
        "seconds", "bytes_per_second", "line_rate_fraction", "ok"}) {
    EXPECT_TRUE(u.contains(field)) << field;
  }
  const std::string sum = itest::byte_sum_hex(rig.data);
  EXPECT_EQ(u.value("sum").toString().toStdString(), std::string(4 - sum.size(), '0') + sum);
  EXPECT_EQ(u.value("sha256").toString().toStdString(), itest::sha256_hex(rig.data));
  EXPECT_EQ(u.value("size").toInt(), 12345);
  // 7 blocks fit a block size of 2000 bytes: six full ones hold 12000 and the last one 345. In the
  // same way the 200000 bytes of the next test make 100.
  EXPECT_EQ(u.value("blocks").toInt(), 7);
  EXPECT_EQ(u.value("blocks_sent").toInt(), 7);
  EXPECT_EQ(u.value("version").toString(), "V1");
  EXPECT_TRUE(u.value("ok").toBool());
  const auto end = itest::events(record, "end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].value("outcome").toString(), "completed");
  EXPECT_EQ(end[0].value("exit").toInt(), 0);
  EXPECT_FALSE(itest::events(record, "status").empty());
  // Compared inside EXPECT_TRUE so that a mismatch does not print the binary data. This tests what
  // the unit stored, not just what the record says.
  EXPECT_TRUE(itest::read_file(rig.dir.path() / "store" / "image-0001.bin") == rig.data);
}

TEST(RunRecord, anUploadCutShortIsRecordedAsNotOk) {
  // The image is large and the unit takes it at a limited rate, so the upload is still under way
  // when the unit is stopped.
  UploadRig rig(200'000, {"--rate", "40000"});
  ASSERT_TRUE(rig.unit->ready());
  ToolRun run(rig.dir.path(),
              {"--port", rig.unit->link().string(), "--record", "run.jsonl", "s.sld"}, kNoComPorts);
  // Some blocks have arrived: the unit keeps them in its part file.
  const fs::path part = rig.dir.path() / "store" / "image-0001.part";
  ASSERT_TRUE(itest::wait_for([&] {
    std::error_code ec;
    // On an error, such as a part file that does not exist yet, file_size returns the largest
    // value of its type, which would pass the comparison. Testing `ec` keeps the wait going.
    return fs::file_size(part, ec) >= 20000 && !ec;
  }));
  // The record already holds the run so far.
  EXPECT_FALSE(itest::events(itest::read_record(rig.dir.path() / "run.jsonl"), "port").empty());
  // SIGKILL cannot be caught, so the unit ends at once. This must come after the wait above, or
  // the upload might not have begun.
  rig.unit->stop(SIGKILL);
  // Status 1, not 2: the unit had been found, and the run failed later.
  EXPECT_EQ(run.finish(), 1) << run.err();
  const auto record = itest::read_record(rig.dir.path() / "run.jsonl");
  const auto uploads = itest::events(record, "upload");
  ASSERT_EQ(uploads.size(), 1u) << run.err();
  EXPECT_FALSE(uploads[0].value("ok").toBool());
  EXPECT_EQ(uploads[0].value("blocks").toInt(), 100);
  EXPECT_LT(uploads[0].value("blocks_sent").toInt(), 100);
  const auto end = itest::events(record, "end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].value("exit").toInt(), 1);
}

// A run that searched the configured ports and found no unit names none, the same way on every
// line: null, never an empty name.
TEST(RunRecord, aRunThatFoundNoUnitNamesNoneOnEveryLine) {
  TempDir dir;
  dir.write("s.sld", "_TC \"^M\"\n");
  ToolRun run(dir.path(), {"--record", "run.jsonl", "s.sld"}, kNoComPorts);
  EXPECT_EQ(run.finish(), 2) << run.err();
  const auto record = itest::read_record(dir.path() / "run.jsonl");
  for (const char* kind : {"unit_start", "port", "status", "end"}) {
    const auto lines = itest::events(record, kind);
    // Asserted so that a kind without lines cannot pass with nothing tested. The isNull() below is
    // false for an empty string and for a missing key alike.
    ASSERT_FALSE(lines.empty()) << kind;
    for (const auto& line : lines) {
      EXPECT_TRUE(line.value("unit").isNull())
          << kind << ": " << QJsonDocument(line).toJson().toStdString();
    }
  }
  EXPECT_EQ(itest::events(record, "end").front().value("outcome").toString(), "no unit");
}

TEST(RunProgress, offATerminalItIsOnePlainLinePerTenth) {
  UploadRig rig(100'000, {});
  ASSERT_TRUE(rig.unit->ready());
  ToolRun run(rig.dir.path(), {"--port", rig.unit->link().string(), "s.sld"}, kNoComPorts);
  ASSERT_EQ(run.finish(), 0) << run.err();
  // The error output is collected by the test and is no terminal, so progress must not be redrawn
  // in place.
  EXPECT_FALSE(contains(run.err(), "\r")) << "no carriage returns off a terminal";
  std::vector<std::string> progress;
  for (const auto& line : lines_of(run.err())) {
    if (line.starts_with("progress: ")) progress.push_back(line);
  }
  // A tenth of 100000 bytes is 10000, so index 0 is the line at 10%, index 4 the one at 50% and
  // index 9 the one at 100%.
  ASSERT_EQ(progress.size(), 10u) << run.err();
  EXPECT_TRUE(progress[0].starts_with("progress: fw.bin  10%  10000/100000 bytes")) << progress[0];
  EXPECT_TRUE(progress[9].starts_with("progress: fw.bin  100%  100000/100000 bytes"))
      << progress[9];
  EXPECT_TRUE(contains(progress[4], "% of the line rate")) << progress[4];

  // A second upload to the same unit. With -q the final status line is the whole of the error
  // output, without progress lines.
  ToolRun quiet(rig.dir.path(), {"-q", "--port", rig.unit->link().string(), "s.sld"}, kNoComPorts);
  ASSERT_EQ(quiet.finish(), 0) << quiet.err();
  EXPECT_EQ(quiet.err(), "status: SUCCESS. Reading script file complete\n");
}

TEST(RunProgress, verboseTellsEveryLongWaitAndTheSettlePause) {
  TempDir dir;
  Pty pty;
  PeerUnit unit(pty, loader_unit());
  // The delay counts in hundredths of a second: 120 is reported below as 1.2 s.
  dir.write("s.sld", "_DY 120\n");
  ToolRun run(dir.path(), {"--verbose", "--port", pty.slavePath(), "s.sld"}, kNoComPorts);
  ASSERT_EQ(run.finish(), 0) << run.err();
  // This wait belongs to the search for the prompt, not to the script, whose one command is the
  // delay.
  EXPECT_TRUE(contains(run.err(), "wait: up to 1.1 s for the prompt \"#\"\n")) << run.err();
  EXPECT_TRUE(contains(run.err(), "wait: up to 1.2 s for the script's delay (_DY)\n")) << run.err();
}

}  // namespace
}  // namespace romwell
