// What romwell-run says about itself and its run is true: the help, the quiet mode, the last
// status after a stop, the names of network ports, where a relative upload file was looked
// for, the settings file used, the wait line on a terminal and the port list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <csignal>
#include <filesystem>

#include "console/port_list.h"
#include "harness/pty_support.h"
#include "harness/unit_process.h"
#include "run_tool_support.h"
#include "runner/run_notes.h"
#include "runner/run_session.h"

namespace romwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using itest::ChildProcess;
using itest::TempDir;
using itest::contains;
using itest::kNoComPorts;
using itest::lines_of;
using itest::loader_unit;
using itest::ToolRun;
using testing_pty::PeerUnit;
using testing_pty::Pty;

// The last line that starts with `prefix`, or "<none>".
std::string last_line_starting(const std::string& text, const std::string& prefix) {
  // Later matches overwrite earlier ones, so the result is what the operator reads last. The start
  // value looks like no real status, so a missing line shows up as a plain mismatch.
  std::string last = "<none>";
  for (const auto& line : lines_of(text)) {
    if (line.starts_with(prefix)) last = line;
  }
  return last;
}

// --- 1. The help -------------------------------------------------------------------------------

TEST(RunHelp, groupsTheOptionsNamesNetworkPortsAndTheDefaultDeviceAndEndsWithThreeExamples) {
  TempDir dir;
  ToolRun help(dir.path(), {"--help"});
  ASSERT_EQ(help.finish(), 0);
  const std::string& text = help.out();
  // Each search begins where the last heading was found, so the headings must come in this order.
  // The line feeds on both sides make the match a whole line, not a phrase inside some option's
  // text.
  std::size_t at = 0;
  for (const char* heading :
       {"\nPorts:\n", "\nThe run:\n", "\nOutput:\n", "\nThe record:\n",
        "\nThe hub (romwell-hub):\n", "\nExamples:\n"}) {
    const std::size_t found = text.find(heading, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << heading << text;
    at = found;
  }
  EXPECT_TRUE(contains(text, "rfc2217://HOST:PORT")) << text;
  EXPECT_TRUE(contains(text, "/dev/ttyS0")) << text;
  EXPECT_TRUE(contains(text, "--json")) << text;
  const auto lines = lines_of(text);
  // Needed before the index arithmetic below: size() is unsigned, and with fewer than four lines
  // size() - 4 would wrap round to a huge index.
  ASSERT_GE(lines.size(), 4u);
  for (const auto& line : lines) EXPECT_LE(line.size(), 79u) << "wider than a terminal: " << line;
  EXPECT_EQ(lines[lines.size() - 4], "Examples:");
  for (std::size_t i = lines.size() - 3; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("  romwell-run ")) << lines[i];
  }
  // Each option under the heading it belongs to.
  const struct {
    const char* option;
    const char* heading;
  } places[] = {{"--port", "Ports:"},       {"--list-ports", "Ports:"}, {"--ini", "The run:"},
                {"--check", "The run:"},    {"--quiet", "Output:"},     {"--verbose", "Output:"},
                {"--record", "The record:"}, {"--station", "The station:"},
                {"--count", "The station:"}};
  // For each option, walks the help from the top and remembers the latest heading, an unindented
  // line that ends in a colon. The first indented line that begins with a dash and holds the
  // option's name is taken as its entry, so a mention in running text does not count. At the entry
  // of --quiet the heading must be "Output:".
  for (const auto& place : places) {
    std::string heading;
    for (const auto& line : lines) {
      if (!line.empty() && line.back() == ':' && line[0] != ' ') heading = line;
      if (line.starts_with("  ") && contains(line, place.option) &&
          line.find_first_not_of(' ') == line.find("-")) {
        EXPECT_EQ(heading, place.heading) << place.option;
        break;
      }
    }
  }
}

// --- 2. Quiet: errors and the final status only -----------------------------------------------

TEST(RunQuiet, aScriptNoteThatNeedsNoAnswerIsNotShownButTheLoadersErrorsAre) {
  TempDir dir;
  Pty good;
  PeerUnit loader(good, loader_unit());
  Pty stubborn;  // never enters loader mode
  PeerUnit primaryOnly(stubborn, [](const std::string&, int) { return std::string("#"); });
  dir.write("fine.sld", "_DM \"a note for the operator\"\n_TC \"^M\"\n");
  dir.write("stops.sld", "_DM \"a note for the operator\"\n_TC \"^M\"\n");
  struct Case {
    const char* name;
    std::string port;
    const char* script;
    int status;
    std::vector<std::string> lines;  // standard error, whole
  };
  const std::vector<Case> cases = {
      {"completed",
       good.slavePath(),
       "fine.sld",
       0,
       {"status: SUCCESS. Reading script file complete"}},
      {"stopped",
       stubborn.slavePath(),
       "stops.sld",
       1,
       {"message: Error! Unit not in Loader Mode! Exiting script",
        "status: Stopped on " + stubborn.slavePath() + " before the end of the script."}},
  };
  for (const Case& c : cases) {
    ToolRun run(dir.path(), {"-q", "--yes", "--port", c.port, c.script}, kNoComPorts);
    EXPECT_EQ(run.finish(), c.status) << c.name << "\n" << run.err();
    // The whole of standard error is compared, line for line, so the operator's note or a status
    // beyond the expected ones fails the case.
    EXPECT_EQ(lines_of(run.err()), c.lines) << c.name << "\n" << run.err();
  }
}

// --- 3. The last status after a stop ------------------------------------------------------------

TEST(RunInterrupted, everyUnitEndsWithTheInterruptionAndItsDeviceNotAStaleStatus) {
  TempDir dir;
  // The line after _TC tells that the run has gone on into its delay.
  dir.write("s.sld", "_TC \"^M\"\n_SC \"now\"\n_DY 3000\n");
  // First one port with -q, then two ports without it. The pseudo-terminals and units are made
  // anew in each round: a unit kept from the first would already hold "now" in received(), and the
  // second signal could go out before the script was in its delay.
  for (const bool several : {false, true}) {
    Pty first;
    Pty second;
    PeerUnit unitA(first, loader_unit());
    PeerUnit unitB(second, loader_unit());
    std::vector<std::string> args = {"--yes", "--port", first.slavePath()};
    if (several) {
      args.insert(args.end(), {"--port", second.slavePath()});
    } else {
      args.push_back("-q");
    }
    args.push_back((dir.path() / "s.sld").string());
    const fs::path err = dir.path() / "run.err";
    ChildProcess run(itest::bin_dir() / "romwell-run", args, err);
    // Each unit has had the line after _TC: _TC is done and the run is in the delay.
    auto inDelay = [](const PeerUnit& unit) { return contains(unit.received(), "now\r"); };
    // The second unit is asked about only when its port is part of the run; otherwise it gets
    // nothing and the wait would time out.
    ASSERT_TRUE(
        itest::wait_for([&] { return inDelay(unitA) && (!several || inDelay(unitB)); }, 30s));
    // The limit of 20 s is shorter than the 30 s delay, so a run that sat out its delay would not
    // pass.
    EXPECT_EQ(run.stop(SIGINT, 20s), 1) << several;
    const std::string text = itest::read_file(err);
    std::vector<const Pty*> ports = {&first};
    if (several) ports.push_back(&second);
    for (const Pty* port : ports) {
      // With several ports each line begins with its port, as in "[/dev/pts/3] status: "; with one
      // port it begins with "status: " at once. Taking the last such line of each port shows that
      // no older status follows the interruption.
      const std::string prefix = several ? "[" + port->slavePath() + "] status: " : "status: ";
      EXPECT_EQ(last_line_starting(text, prefix),
                prefix + "Interrupted on " + port->slavePath() + ".")
          << text;
    }
  }
}

// One outcome and the words of its closing status. With a null text final_status must return no
// value, so that nothing is added after a status the loader has already given.
struct FinalCase {
  const char* name;
  Outcome outcome;
  const char* says;  // nullptr: the loader's own last status stands
};
// GoogleTest finds this through the parameter's type and prints the case's name in its reports;
// without it, they would show the struct's raw bytes.
void PrintTo(const FinalCase& row, std::ostream* os) {
  *os << row.name;
}
class FinalStatusTest : public testing::TestWithParam<FinalCase> {};

TEST_P(FinalStatusTest, theLastStatusTellsTheOutcomeAndTheDevice) {
  const auto status = run::final_status(GetParam().outcome, "/dev/ttyUSB0");
  if (GetParam().says == nullptr) {
    // The text streamed after the check is evaluated only when the check fails, that is, when
    // there is a value to read.
    EXPECT_FALSE(status.has_value()) << *status;
  } else {
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, GetParam().says);
  }
}

// The last argument names each test after its case, so the names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FinalStatusTest,
    testing::Values(FinalCase{"Interrupted", Outcome::Interrupted,
                              "Interrupted on /dev/ttyUSB0."},
                    FinalCase{"Stopped", Outcome::Stopped,
                              "Stopped on /dev/ttyUSB0 before the end of the script."},
                    FinalCase{"NoUnit", Outcome::NoUnit, "No unit found on /dev/ttyUSB0."},
                    FinalCase{"Completed", Outcome::Completed, nullptr},
                    FinalCase{"UploadFailed", Outcome::UploadFailed, nullptr},
                    FinalCase{"PreflightFailed", Outcome::PreflightFailed, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// --- 4. Network ports named as given ------------------------------------------------------------

TEST(RunNetworkPortNames, aRefusedNetworkPortIsNamedAsGivenWithIPv6InBrackets) {
  TempDir dir;
  dir.write("s.sld", "_SC \"x\"\n");
  struct Case {
    std::string url;
    std::string target;  // how the connection names where it went
  };
  // Port 1 is served by nobody on these machines: the connection is refused at once.
  for (const Case& c :
       {Case{"rfc2217://127.0.0.1:1", "127.0.0.1:1"}, Case{"rfc2217://[::1]:1", "[::1]:1"}}) {
    ToolRun run(dir.path(), {"--port", c.url, "s.sld"}, kNoComPorts);
    // The port's message and the final status repeat the whole URL, while the cause gives only
    // host and port. For IPv6 the brackets stay in all of them, since ::1:1 would not tell where
    // the address ends and the port begins.
    EXPECT_EQ(run.finish(), 2) << c.url;
    EXPECT_TRUE(contains(run.err(), "romwell-run: " + c.url + ": the port cannot be opened: "))
        << run.err();
    EXPECT_TRUE(contains(run.err(), "cannot connect to " + c.target + " (")) << run.err();
    EXPECT_FALSE(contains(run.err(), "COM1")) << "the port's inner number leaks\n" << run.err();
    EXPECT_EQ(last_line_starting(run.err(), "status: "), "status: No unit found on " + c.url + ".");
  }
}

// --- 7. Which devices are probed
// ------------------------------------------------------------------

TEST(RunProbe, withoutPortTheRunSaysWhichDevicesItProbes) {
  TempDir dir;
  Pty pty;
  PeerUnit unit(pty, loader_unit());
  dir.write("s.sld", "_SC \"x\"\n");
  ToolRun run(dir.path(), {"s.sld"},
              {{"ROMWELL_COM1", pty.slavePath()}, {"ROMWELL_COM2", kMissingDevice}});
  ASSERT_EQ(run.finish(), 0) << run.err();
  // The very first line of standard error, so the operator knows which devices are meant before
  // any other message comes.
  EXPECT_EQ(lines_of(run.err()).front(), "probe: looking for the unit on COM1 (" + pty.slavePath() +
                                             ") or COM2 (" + kMissingDevice + ")");
  ToolRun quiet(dir.path(), {"-q", "s.sld"},
                {{"ROMWELL_COM1", pty.slavePath()}, {"ROMWELL_COM2", kMissingDevice}});
  ASSERT_EQ(quiet.finish(), 0) << quiet.err();
  EXPECT_FALSE(contains(quiet.err(), "probe:")) << quiet.err();
}

// The settings' port is COM1 too, and COM1 will not open (a file, not a serial device): each
// port is named once, and its fault is told once, in its precise words.
TEST(RunProbe, eachPortIsNamedOnceAndItsFaultToldOnce) {
  TempDir dir;
  dir.write("s.sld", "_SC \"x\"\n");
  dir.write("LoaderDefault.ini", "K1=1\n");
  // An ordinary empty file: it exists, so COM1 fails as the wrong kind of device, while COM2 fails
  // as a missing one.
  const std::string notSerial = (dir.path() / "not-a-port").string();
  dir.write("not-a-port", "");
  ToolRun run(dir.path(), {"s.sld"},
              {{"ROMWELL_COM1", notSerial}, {"ROMWELL_COM2", kMissingDevice}});
  ASSERT_EQ(run.finish(), 2) << run.err();
  const std::vector<std::string> lines = lines_of(run.err());
  // (The short settings file leaves the prompts empty: the preflight says so first.)
  EXPECT_EQ(last_line_starting(run.err(), "probe: "),
            "probe: looking for the unit on COM1 (" + notSerial + ") or COM2 (" + kMissingDevice +
                ")");
  EXPECT_FALSE(contains(run.err(), "is not responding")) << run.err();
  // Counts the lines that begin with the program's name and a COM number and also hold the text;
  // rfind at position 0 is a prefix test. The probe line names both devices too but begins with
  // "probe: ", so it is not counted.
  const auto naming = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind("romwell-run: COM", 0) == 0 && contains(line, text);
    });
  };
  // The closing bracket and colon tie the match to the line that tells the fault, "COM1 (device):
  // fault"; the summary checked below has ") or" in that place.
  EXPECT_EQ(naming(notSerial + "): "), 1) << run.err();
  EXPECT_EQ(naming(kMissingDevice), 1) << run.err();
  EXPECT_TRUE(contains(run.err(), "no unit answered on COM1 (" + notSerial + ") or COM2 (")) << run.err();
}

// --- 9. The settings file used
// --------------------------------------------------------------------

TEST(RunVerbose, namesTheSettingsFileReadOrSaysNoneWasFound) {
  TempDir dir;
  dir.write("s.sld", "_SC \"x\"\n");
  // Two working folders, one with a default settings file and one without. The script and
  // line3.ini lie outside both and are given by full path.
  fs::create_directory(dir.path() / "with-default");
  fs::create_directory(dir.path() / "without");
  itest::write_file(dir.path() / "with-default" / "LoaderDefault.ini", "K1=1\n");
  itest::write_file(dir.path() / "line3.ini", "K1=1\n");
  const fs::path script = dir.path() / "s.sld";
  // The expected lines are built from the resolved path, so they also match where the temporary
  // folder is reached through a symbolic link.
  const std::string root = fs::canonical(dir.path()).string();
  struct Case {
    const char* name;
    fs::path folder;
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"default file",
       dir.path() / "with-default",
       {},
       "settings: " + root + "/with-default/LoaderDefault.ini"},
      {"--ini",
       dir.path() / "without",
       {"--ini", (dir.path() / "line3.ini").string()},
       "settings: " + root + "/line3.ini"},
      {"none",
       dir.path() / "without",
       {},
       "settings: no LoaderDefault.ini in " + root + "/without: every setting keeps its default"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (const char* a : {"-v", "--check"}) args.push_back(a);
    args.push_back(script.string());
    ToolRun run(c.folder, args, kNoComPorts);
    EXPECT_EQ(run.finish(), 0) << c.name << "\n" << run.err();
    EXPECT_TRUE(contains(run.err(), c.says + "\n")) << c.name << "\n" << run.err();
    ToolRun plain(c.folder, {"--check", script.string()}, kNoComPorts);
    EXPECT_EQ(plain.finish(), 0);
    EXPECT_FALSE(contains(plain.err(), "settings:")) << c.name << ": only with -v";
  }
}

// --- 10. Long waits on a terminal
// -----------------------------------------------------------------

TEST(RunWaitLine, onATerminalALongWaitShowsOneLineTakenBackAsItEnds) {
  TempDir dir;
  Pty unitLine;
  PeerUnit unit(unitLine, loader_unit());
  Pty terminal;  // romwell-run's standard error
  // _DY 150 is 1.5 s, the figure the wait line must show.
  dir.write("s.sld", "_SC \"x\"\n_DY 150\n_SC \"y\"\n");
  ChildProcess run(itest::bin_dir() / "romwell-run",
                   {"--yes", "--port", unitLine.slavePath(), (dir.path() / "s.sld").string()},
                   terminal.slavePath());
  // Reads up to the final status while the program still runs, and only then waits for its exit. A
  // pseudo-terminal buffers little, and a program whose output nobody reads can block in its
  // write.
  const std::string seen = terminal.readUntil("SUCCESS", 60s);
  EXPECT_EQ(run.wait(20s), 0) << seen;
  // CR goes back to the start of the line and ESC [ K clears it to the end, so the wait line
  // replaces whatever stood there.
  const std::string line =
      "\r\033[Kwaiting up to 1.5 s for the script's delay (_DY) on " + unitLine.slavePath();
  const std::size_t shown = seen.find(line);
  ASSERT_NE(shown, std::string::npos) << seen;
  // Taken back before anything else is printed, and never left with a line feed.
  EXPECT_EQ(seen.substr(shown + line.size(), 4), "\r\033[K") << seen;

  // Two units: each unit's line of the board says what it waits for.
  Pty otherLine;
  PeerUnit other(otherLine, loader_unit());
  Pty board;
  ChildProcess several(itest::bin_dir() / "romwell-run",
                       {"--yes", "--port", unitLine.slavePath(), "--port", otherLine.slavePath(),
                        (dir.path() / "s.sld").string()},
                       board.slavePath());
  const std::string drawn = board.readUntil("seconds", 60s);  // the summary's heading
  EXPECT_EQ(several.wait(20s), 0) << drawn;
  for (const Pty* port : {&unitLine, &otherLine}) {
    EXPECT_TRUE(contains(drawn, "[" + port->slavePath() +
                                    "] waiting up to 1.5 s for the script's delay (_DY) on " +
                                    port->slavePath()))
        << drawn;
  }

  // Off a terminal nothing new in the default mode.
  ToolRun plain(dir.path(), {"--yes", "--port", unitLine.slavePath(), "s.sld"}, kNoComPorts);
  // Standard error is no terminal here. The absence of a CR shows that no line was drawn and taken
  // back, whatever its words.
  ASSERT_EQ(plain.finish(), 0) << plain.err();
  EXPECT_FALSE(contains(plain.err(), "waiting")) << plain.err();
  EXPECT_FALSE(contains(plain.err(), "\r")) << plain.err();
  ToolRun plainSeveral(
      dir.path(),
      {"--yes", "--port", unitLine.slavePath(), "--port", otherLine.slavePath(), "s.sld"},
      kNoComPorts);
  ASSERT_EQ(plainSeveral.finish(), 0) << plainSeveral.err();
  EXPECT_FALSE(contains(plainSeveral.err(), "waiting")) << plainSeveral.err();
}

// --- 11. The port list
// ----------------------------------------------------------------------------

struct ColumnsCase {
  const char* name;
  std::vector<std::vector<std::string>> rows;
  const char* text;
};
void PrintTo(const ColumnsCase& row, std::ostream* os) {
  *os << row.name;
}
class AlignedColumnsTest : public testing::TestWithParam<ColumnsCase> {};

// Two blanks separate a column from the next. In the first case /dev/ttyS0 has 10 characters, so
// DEVICE, with 6, gets 4 blanks to fill its column and 2 as the gap: STATE starts 6 blanks after
// it.
TEST_P(AlignedColumnsTest, eachColumnIsAsWideAsItsWidestCell) {
  EXPECT_EQ(run::aligned_columns(GetParam().rows, "  "), GetParam().text);
}

// The last table ends in an empty cell: its row must stop after "ccc", with no blanks to fill the
// column or to separate it from the next.
INSTANTIATE_TEST_SUITE_P(
    Tables, AlignedColumnsTest,
    testing::Values(ColumnsCase{"HeadingWiderThanCells",
                                {{"COM", "DEVICE", "STATE"}, {"COM1", "/dev/ttyS0", "exists"}},
                                "  COM   DEVICE      STATE\n  COM1  /dev/ttyS0  exists\n"},
                    ColumnsCase{"TwoDigitNumbers",
                                {{"COM9", "a", "x"}, {"COM10", "bb", "y"}},
                                "  COM9   a   x\n  COM10  bb  y\n"},
                    ColumnsCase{
                        "NoTrailingBlanks", {{"a", "b"}, {"ccc", ""}}, "  a    b\n  ccc\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunListPorts, columnsLineUpAndJsonTellsTheSame) {
  TempDir dir;
  Pty pty;
  // One number is set to a device that exists and the next to one that does not, so both states
  // can be checked.
  const std::vector<std::pair<std::string, std::string>> env = {{"ROMWELL_COM3", pty.slavePath()},
                                                                {"ROMWELL_COM4", kMissingDevice}};
  ToolRun text(dir.path(), {"--list-ports"}, env);
  ASSERT_EQ(text.finish(), 0) << text.err();
  const auto lines = lines_of(text.out());
  const auto heading = std::find(lines.begin(), lines.end(), "COM numbers:");
  ASSERT_NE(heading, lines.end()) << text.out();
  // One heading line, one row of column names and COM1 to COM16, with nothing after them. This
  // also makes heading + 1 and the loop below valid.
  ASSERT_EQ(lines.end() - heading, 1 + 1 + 16) << text.out();
  // The state column starts at the same place in every row.
  const std::size_t stateAt = (heading + 1)->find("STATE");
  ASSERT_NE(stateAt, std::string::npos);
  for (auto row = heading + 2; row != lines.end(); ++row) {
    // The two positions before STATE must be blank and the one at STATE must not.
    // find_first_not_of, started at stateAt - 2, returns that same position only if a character
    // other than a blank stands there.
    EXPECT_NE(row->find_first_not_of(' ', stateAt - 2), stateAt - 2) << *row;
    EXPECT_EQ(row->at(stateAt - 1), ' ') << *row;
    EXPECT_NE(row->at(stateAt), ' ') << *row;
  }
  EXPECT_TRUE(contains(text.out(), "  COM3 ")) << text.out();
  EXPECT_TRUE(contains(text.out(), "ROMWELL_COM3")) << text.out();

  ToolRun json(dir.path(), {"--list-ports", "--json"}, env);
  ASSERT_EQ(json.finish(), 0) << json.err();
  QJsonParseError error{};
  // Parses the whole of standard output, so a stray line beside the JSON is an error. After a
  // parse error object() is empty, hence the check of the error before a value is read.
  const QJsonObject all =
      QJsonDocument::fromJson(QByteArray::fromStdString(json.out()), &error).object();
  ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out();
  EXPECT_TRUE(all.value("ports").isArray());
  const QJsonArray coms = all.value("com").toArray();
  ASSERT_EQ(coms.size(), 16);
  // The array starts at COM1, so index 2 is COM3 and index 3 below is COM4; the size is checked
  // before either is read.
  const QJsonObject com3 = coms.at(2).toObject();
  EXPECT_EQ(com3.value("name").toString(), "COM3");
  EXPECT_EQ(com3.value("device").toString().toStdString(), pty.slavePath());
  EXPECT_EQ(com3.value("set_by").toString(), "ROMWELL_COM3");
  EXPECT_TRUE(com3.value("exists").toBool());
  EXPECT_FALSE(coms.at(3).toObject().value("exists").toBool());

  // This folder holds no s.sld, and a missing script alone would give status 1. Status 2 shows
  // that the misplaced option is found first.
  ToolRun misplaced(dir.path(), {"--json", "s.sld"}, env);
  EXPECT_EQ(misplaced.finish(), 2);
  EXPECT_TRUE(contains(misplaced.err(), "--json goes with --list-ports")) << misplaced.err();
}

}  // namespace
}  // namespace romwell
