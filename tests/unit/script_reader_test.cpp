// The script file reader: its line rules, its ways out with their status texts and messages,
// cancel and quit, its capacities, large and binary files, and the script button.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "script/script_job.h"
#include "script/script_reader.h"
#include "testing/rig.h"
#include "testing/temp_folder.h"

namespace romwell {
namespace {

using sim::Rig;
using sim::TempFolder;
using Strings = std::vector<std::string>;

constexpr char kSuccess[] = "SUCCESS. Reading script file complete";
// Both a cancelled run and a run with a failed upload step end with this text, so a test that must
// tell the two apart checks the ScriptOutcome as well.
constexpr char kUnsuccessful[] = "Unsuccessful. Upload terminated by user/error(s).";

// A loader with a script file of the test's own.
struct ReaderRig : Rig {
  TempFolder folder;

  // Calls run_script directly rather than through read_ini, because read_ini answers only true or
  // false: it gives true even for a cancelled run or a failed upload step. The path stays in
  // ScriptPath, so a test can run the same file again or build an expected message from it.
  ScriptOutcome run(const std::string& script) {
    state.ScriptPath = folder.write("test.sld", script);
    return run_script(loader);
  }
  // The command lines run so far: the rows below CurrentLine.
  Strings executed() const {
    // CurrentLine counts the commands already run, so it is also the index one past the last of
    // them: after two commands it is 2 and rows 0 and 1 are returned. A command that stops the
    // script is not counted, while one during which cancel or quit arrives is.
    return Strings(state.ScriptLines.begin(), state.ScriptLines.begin() + state.CurrentLine);
  }
};

// --- Line rules ------------------------------------------------------------------------------

struct LineCase {
  // Becomes the last part of the GoogleTest test name, so it must be unique within its suite and
  // hold only letters, digits and underscores.
  const char* name;
  // A std::string rather than a char pointer, so that a case can carry NUL bytes when it is built
  // with an explicit length.
  std::string script;
  Strings executed;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints the
// parameter. Without it the output would show the raw bytes of the struct instead of the case
// name.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class LineRulesTest : public testing::TestWithParam<LineCase> {};

// The port is left closed here, yet the cases with an _SC line must still complete without a
// message. The rows therefore test only how the text is cut into command lines, not what goes out
// to the unit.
TEST_P(LineRulesTest, runsExactlyTheseCommandLines) {
  ReaderRig rig;
  EXPECT_EQ(rig.run(GetParam().script), ScriptOutcome::Completed);
  EXPECT_EQ(rig.executed(), GetParam().executed);
  EXPECT_EQ(rig.desk.statusText(), kSuccess);
  EXPECT_TRUE(rig.desk.messages().empty());
}

// A command line starts at the first underscore of a file line, unless a semicolon comes before
// it: "a_b_c" gives "_b_c", but "x;y_A 1" gives nothing. Ctrl-Z (0x1A) ends the file where it
// stands, and what was gathered up to there still runs, so "_B\x1a 2" runs as "_B". The NUL case
// passes its length of 13, because a plain literal would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineRulesTest,
    testing::Values(
        LineCase{"emptyFile", "", {}},
        LineCase{"onlyCommentsAndBlankLines", "; head\n\n   \n;_A 1\nplain text\n\n", {}},
        LineCase{"lineFeeds", "_A 1\n_B 2\n", {"_A 1", "_B 2"}},
        LineCase{"carriageReturnLineFeedsReadTheSame", "_A 1\r\n_B 2\r\n", {"_A 1", "_B 2"}},
        LineCase{"carriageReturnInsideTextIsDropped", "_SC \"a\rb\"\n", {"_SC \"ab\""}},
        LineCase{"lastLineWithoutLineFeed", "_A 1\n_B 2", {"_A 1", "_B 2"}},
        LineCase{"lastLineEndingInACarriageReturnOnly", "_A 1\r", {"_A 1"}},
        LineCase{"ctrlZEndsTheFileMidLine", "_A 1\n_B\x1a 2\n_C 3\n", {"_A 1", "_B"}},
        LineCase{"ctrlZAtALineStart", "_A 1\n\x1a_C 3\n", {"_A 1"}},
        LineCase{"semicolonFirstMakesAComment", ";_A 1\n", {}},
        LineCase{"semicolonBeforeTheUnderscoreMakesAComment", "x;y_A 1\n", {}},
        LineCase{"textBeforeTheUnderscoreIsSkipped", "  x_SC \"x\"\n", {"_SC \"x\""}},
        LineCase{"tabBeforeTheUnderscore", "\t_A 1\n", {"_A 1"}},
        LineCase{"semicolonInsideACommandLineIsKept", "_SC \"a;b\"\n", {"_SC \"a;b\""}},
        LineCase{"laterUnderscoresAreKept", "a_b_c\n", {"_b_c"}},
        LineCase{"blankLinesAround", "\n\n_A 1\n\n\n", {"_A 1"}},
        LineCase{"loneUnderscore", "_\n", {"_"}},
        LineCase{"highBytesAreKept", "_A \xfe\xff\n", {"_A \xfe\xff"}},
        LineCase{
            "nulOutsideCommandLinesIsHarmless", std::string(";a\0b\nx\0\n_A 1\n", 13), {"_A 1"}},
        LineCase{"utf8ByteOrderMarkIsSkipped", "\xEF\xBB\xBF_A 1\n_B 2\n", {"_A 1", "_B 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// If the end of the file cut off the last character, the closing quote would be missing. The bytes
// received show that the quotes are stripped and a carriage return is added, just as for a line
// that ends in a line feed.
TEST(ScriptReader, lastLineWithoutLineFeedIsSentWhole) {
  ReaderRig rig;
  rig.openPort();
  EXPECT_EQ(rig.run("_SC \"ver\""), ScriptOutcome::Completed);
  EXPECT_EQ(rig.unit.received(), "ver\r");
}

TEST(ScriptReader, eachCommandFinishesBeforeTheNextLineIsRead) {
  ReaderRig rig;
  rig.openPort();
  EXPECT_EQ(rig.run("_SC \"a\"\n_SC \"b\"\n"), ScriptOutcome::Completed);
  // Each _SC pauses 200 ms after sending: the second line went out only after that pause.
  ASSERT_EQ(rig.unit.chunks().size(), 2u);
  EXPECT_EQ(rig.unit.chunks()[1].at - rig.unit.chunks()[0].at, 200);
}

// --- Ways out --------------------------------------------------------------------------------

TEST(ScriptReader, endOfFileReportsSuccessAndGivesTheWindowBack) {
  ReaderRig rig;
  rig.state.ScriptPath = rig.folder.write("ok.sld", "_A 1\n");
  EXPECT_TRUE(read_ini(rig.loader));
  // Compares the whole log, so the order counts too: the status is blanked before reading starts,
  // the info display goes before the final status is set, and the buttons come back last.
  EXPECT_EQ(rig.desk.entries(), (Strings{"buttons off", "info shown", "status:  ", "info hidden",
                                         std::string("status: ") + kSuccess, "buttons on"}));
}

TEST(ScriptReader, fileThatDoesNotOpenIsReportedAndLeavesTheStatusBlank) {
  ReaderRig rig;
  rig.state.ScriptPath = rig.folder.file("missing.sld");
  // False is read_ini's answer for a file that could not be opened. The single blank status in the
  // log below shows that neither closing text is written in this case.
  EXPECT_FALSE(read_ini(rig.loader));
  const std::string text = "Error opening file " + rig.state.ScriptPath + " for read.";
  EXPECT_EQ(rig.state.MessageText, text);
  EXPECT_EQ(rig.desk.entries(), (Strings{"buttons off", "info shown", "status:  ",
                                         "message: " + text, "info hidden", "buttons on"}));
}

TEST(ScriptReader, emptyPathAndFolderDoNotOpen) {
  ReaderRig rig;
  rig.state.ScriptPath = "";
  EXPECT_EQ(run_script(rig.loader), ScriptOutcome::OpenFailed);
  // The two spaces are right: the empty path stands between them.
  EXPECT_EQ(rig.desk.messages(), Strings{"Error opening file  for read."});
  // On POSIX systems a plain open of a directory for reading can succeed and fail only at the
  // first read. Without a check of its own, a folder could then pass for an empty script and
  // report success.
  rig.state.ScriptPath = rig.folder.path().string();
  EXPECT_EQ(run_script(rig.loader), ScriptOutcome::OpenFailed);
  // The count is 2 because the message of the first run on this rig is still in the list.
  EXPECT_EQ(rig.desk.messages().size(), 2u);
}

TEST(ScriptReader, commandThatStopsEndsReadingWithItsOwnMessage) {
  ReaderRig rig;
  rig.openPort();
  // The unit never answers, so the wait in _TC fails and the script stops there.
  rig.unit.behaveAsLoader({.silent = true});
  EXPECT_EQ(rig.run("_A 1\n_B 2\n_TC \"^M\"\n_C 3\n"), ScriptOutcome::Stopped);
  EXPECT_EQ(rig.executed(), (Strings{"_A 1", "_B 2"}));
  EXPECT_EQ(rig.desk.messages(),
            Strings{"Error! Unable to get response from unit(_TC)! Exiting script"});
  // Only the blank from the start of the run is there. A stopped script tells its reason in the
  // message and writes neither the success nor the unsuccessful text.
  EXPECT_EQ(rig.desk.statuses(), Strings{" "});
  EXPECT_FALSE(rig.desk.infoShown);
  EXPECT_TRUE(rig.desk.buttonsEnabled);
  EXPECT_EQ(rig.desk.log().back().what, "buttons on");
}

// Run to the end "as if a line feed followed", a last line that stops the script is a stop,
// never a success.
TEST(ScriptReader, lastLineWithoutLineFeedThatStopsIsAStop) {
  ReaderRig rig;
  // No port is opened, which is enough to make _TC fail. As it is the last line and has no line
  // feed, it runs only once the end of the file is reached, and its stop must win over the success
  // that the end of the file would otherwise report.
  EXPECT_EQ(rig.run("_A 1\n_TC \"^M\""), ScriptOutcome::Stopped);
  EXPECT_EQ(rig.desk.messages().size(), 1u);
  EXPECT_EQ(rig.desk.statuses(), Strings{" "});
  EXPECT_TRUE(rig.desk.buttonsEnabled);
}

// --- Cancel and quit -------------------------------------------------------------------------

struct CancelCase {
  const char* name;
  std::string script;
  Strings executed;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
  *os << c.name;
}

class CancelTest : public testing::TestWithParam<CancelCase> {};

// A failure deep inside a command sets CancelRequested while the command runs (here: while
// the _DY command processes window messages).
TEST_P(CancelTest, cancelSetByACommandEndsReadingBeforeTheNextCharacter) {
  ReaderRig rig;
  rig.openPort();
  rig.desk.onProcessMessages = [&] {
    // LineCopy holds the command line being run, and rfind with position 0 is a test for a prefix.
    // The flag is thus set only while a _DY command runs, however often the hook is called.
    if (rig.state.LineCopy.rfind("_DY", 0) == 0) rig.state.CancelRequested = 1;
  };
  rig.state.ScriptPath = rig.folder.write("c.sld", GetParam().script);
  EXPECT_TRUE(read_ini(rig.loader));
  EXPECT_EQ(rig.executed(), GetParam().executed);
  // The port is open, so an _SC line that ran after the cancel would show up here.
  EXPECT_EQ(rig.unit.received(), "");
  EXPECT_EQ(rig.desk.statuses(), (Strings{" ", kUnsuccessful}));
  EXPECT_TRUE(rig.desk.messages().empty());
}

// The second case guards the run of an unfinished last line: after a cancel it must not be sent
// just because the file ends. In the third, the flag is set by the last line itself, when no
// further character is left to read, and the run must still end as unsuccessful.
INSTANTIATE_TEST_SUITE_P(
    Cases, CancelTest,
    testing::Values(CancelCase{"midScript", "_A 1\n_DY 1\n_SC \"b\"\n", {"_A 1", "_DY 1"}},
                    CancelCase{"lastLineWithoutLineFeedIsNotRun", "_DY 1\n_SC \"b\"", {"_DY 1"}},
                    CancelCase{"byTheLastLineItself", "_A 1\n_DY 1", {"_A 1", "_DY 1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// run_script does not clear CancelRequested at its start but obeys it. Clearing is left to the
// caller, as PickButtonClick does before it runs the chosen file.
TEST(ScriptReader, cancelAlreadySetRunsNothing) {
  ReaderRig rig;
  rig.state.CancelRequested = 1;
  EXPECT_EQ(rig.run("_A 1\n"), ScriptOutcome::Cancelled);
  EXPECT_TRUE(rig.executed().empty());
  EXPECT_EQ(rig.desk.statuses(), (Strings{" ", kUnsuccessful}));
}

TEST(ScriptReader, quitMidScriptLeavesQuietlyAtTheNextCharacter) {
  ReaderRig rig;
  rig.desk.onProcessMessages = [&] {
    if (rig.state.LineCopy.rfind("_DY", 0) == 0) rig.desk.quit = true;
  };
  // A quit gives Interrupted, not Cancelled: the window and buttons are restored, but no closing
  // status is written. The _DY during which the quit came still counts as run.
  EXPECT_EQ(rig.run("_A 1\n_DY 100\n_DM \"never\"\n_A 2\n"), ScriptOutcome::Interrupted);
  EXPECT_EQ(rig.executed(), (Strings{"_A 1", "_DY 100"}));
  EXPECT_TRUE(rig.desk.messages().empty());
  EXPECT_EQ(rig.desk.statuses(), Strings{" "});
  EXPECT_FALSE(rig.desk.infoShown);
  EXPECT_TRUE(rig.desk.buttonsEnabled);
}

// The same silent unit makes _TC stop the script with an error in the test above. Here the quit
// arrives during that wait and must win, so there is no message and the outcome is Interrupted.
TEST(ScriptReader, quitDuringAPromptWaitIsNoStopOfTheScript) {
  ReaderRig rig;
  rig.openPort();
  rig.unit.behaveAsLoader({.silent = true});
  rig.desk.onProcessMessages = [&] {
    // Quits only once the unit has received something. _TC sends "^M" as a carriage return first,
    // so the quit falls into the wait for the answer and not before it.
    if (!rig.unit.received().empty()) rig.desk.quit = true;
  };
  EXPECT_EQ(rig.run("_TC \"^M\"\n_SC \"x\"\n"), ScriptOutcome::Interrupted);
  EXPECT_EQ(rig.unit.received(), "\r");
  EXPECT_TRUE(rig.desk.messages().empty());
  EXPECT_EQ(rig.desk.statuses(), Strings{" "});
}

// --- Capacities ------------------------------------------------------------------------------

std::string command_lines(int count, const std::string& last) {
  std::string script = "; header comment\n";
  // Starts at 1 so that the given last line is command number count. The ";" line after each
  // command makes file line numbers differ from command numbers and shows that comments take up no
  // row of the table.
  for (int i = 1; i < count; ++i) script += "_A " + std::to_string(i) + "\n;\n";
  return script + last + "\n";
}

TEST(ScriptReader, threeHundredCommandLinesAllRun) {
  ReaderRig rig;
  EXPECT_EQ(rig.run(command_lines(300, "_A 300")), ScriptOutcome::Completed);
  EXPECT_EQ(rig.state.CurrentLine, 300);
  // Rows count from 0, so the 300th command stands in row 299, the last one that may be used.
  EXPECT_EQ(rig.state.ScriptLines[299], "_A 300");
}

TEST(ScriptReader, theThreeHundredAndFirstCommandLineStopsTheScriptUnrun) {
  ReaderRig rig;
  rig.openPort();
  // 301st command line: after the header and 300 pairs of command and comment, file line 602.
  EXPECT_EQ(rig.run(command_lines(301, "_SC \"never\"")), ScriptOutcome::Stopped);
  // The table stays full at 300 and the extra command is neither stored nor sent. The message
  // gives its line in the file, 602, and not its number among the commands, 301.
  EXPECT_EQ(rig.state.CurrentLine, 300);
  EXPECT_EQ(rig.unit.received(), "");
  ASSERT_EQ(rig.desk.messages().size(), 1u);
  const std::string text = rig.desk.messages()[0];
  EXPECT_NE(text.find("300 command lines"), std::string::npos) << text;
  EXPECT_NE(text.find("line 602"), std::string::npos) << text;
  EXPECT_NE(text.find("_SC \"never\""), std::string::npos) << text;
  EXPECT_EQ(rig.desk.statuses(), Strings{" "});
  EXPECT_TRUE(rig.desk.buttonsEnabled);
}

struct LengthCase {
  const char* name;
  std::string script;
  bool runs;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << c.name;
}

// `_SC "xxx…"` lines of a given total length (counted from the '_').
std::string sc_line(std::size_t length) {
  // Six characters are fixed: the five of `_SC "` and the closing quote. A length of 199 thus
  // gives 193 x's. The length must be at least 6, as the unsigned subtraction would otherwise wrap
  // to a huge count.
  return "_SC \"" + std::string(length - 6, 'x') + "\"";
}

class LineLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(LineLengthTest, aLineOverOneHundredNinetyNineCharactersNeverRuns) {
  ReaderRig rig;
  rig.openPort();
  const auto outcome = rig.run("_A 1\n" + GetParam().script);
  if (GetParam().runs) {
    EXPECT_EQ(outcome, ScriptOutcome::Completed);
    // The 193 characters between the quotes, plus the carriage return that _SC adds: 194 bytes.
    EXPECT_EQ(rig.unit.received().size(), 199u - 6u + 1u);
    EXPECT_TRUE(rig.desk.messages().empty());
    return;
  }
  EXPECT_EQ(outcome, ScriptOutcome::Stopped);
  EXPECT_EQ(rig.unit.received(), "");
  EXPECT_EQ(rig.state.CurrentLine, 1);
  ASSERT_EQ(rig.desk.messages().size(), 1u);
  const std::string text = rig.desk.messages()[0];
  EXPECT_NE(text.find("199 characters"), std::string::npos) << text;
  EXPECT_NE(text.find("line 2"), std::string::npos) << text;
  EXPECT_NE(text.find(": _SC \""), std::string::npos) << text;
  EXPECT_EQ(rig.desk.statuses(), Strings{" "});
}

// The limit applies to the command text alone: carriage returns and blanks before the underscore
// do not count towards the 199. The last case has neither a line feed nor a closing quote in a
// megabyte of data, so the limit must hold even when no line end ever comes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineLengthTest,
    testing::Values(
        LengthCase{"exactly199", sc_line(199) + "\n", true},
        LengthCase{"exactly199WithCarriageReturns", sc_line(199) + "\r\r\n", true},
        LengthCase{"exactly199Last", sc_line(199), true},
        LengthCase{"blanksBeforeTheUnderscoreDoNotCount", "      " + sc_line(199) + "\n", true},
        LengthCase{"exactly200", sc_line(200) + "\n", false},
        LengthCase{"exactly200Last", sc_line(200), false},
        LengthCase{"binaryWithoutLineEnds", "_SC \"" + std::string(1 << 20, '\x01'), false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Large and binary files ------------------------------------------------------------------

TEST(ScriptReader, aLargeFileRunsEveryLineIntact) {
  ReaderRig rig;
  std::string script;
  Strings expected;
  // Exactly 1000 bytes: the semicolon, 997 dashes and the line end. With one to seven of these
  // after each command the file grows past a megabyte, and the commands fall at ever different
  // offsets, so a fault where one read block meets the next would show as a damaged line.
  const std::string filler = ";" + std::string(997, '-') + "\r\n";
  for (int i = 0; i < 280; ++i) {
    const auto letter = static_cast<char>('a' + i % 26);
    // Stays within both capacities: 280 commands are under 300, and the longest line has 3 + 3 + 1
    // + 189 = 196 characters, under 199.
    const std::string line = "_A " + std::to_string(i) + " " + std::string(150 + i % 40, letter);
    expected.push_back(line);
    script += line + "\r\n";
    for (int k = 0; k < 1 + i % 7; ++k) script += filler;
  }
  EXPECT_EQ(rig.run(script), ScriptOutcome::Completed);
  EXPECT_EQ(rig.executed(), expected);
}

TEST(ScriptReader, binaryGarbageEndsCleanly) {
  ReaderRig rig;
  // The standard fixes the output of mt19937 for a given seed, so each run and platform reads the
  // same bytes.
  std::mt19937 random(20261215);
  std::string bytes(1 << 20, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xff);
  const auto outcome = rig.run(bytes);
  // How the run ends depends on what the bytes happen to hold first, such as a Ctrl-Z, an overlong
  // line or a NUL within a command. The test therefore only rules out the two outcomes that would
  // be wrong and checks that the window is given back.
  EXPECT_NE(outcome, ScriptOutcome::OpenFailed);
  EXPECT_NE(outcome, ScriptOutcome::Interrupted);
  EXPECT_FALSE(rig.desk.infoShown);
  EXPECT_TRUE(rig.desk.buttonsEnabled);
}

// --- Files as editors save them, and files that are no scripts ---------------------------------

struct RefusedCase {
  const char* name;
  std::string bytes;
  std::string encoding;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedEncodingTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedEncodingTest, isRefusedByNameAndRunsNothing) {
  ReaderRig rig;
  rig.openPort();
  // The file itself can be opened, but a refused encoding counts as OpenFailed too, as no line of
  // it was run.
  EXPECT_EQ(rig.run(GetParam().bytes), ScriptOutcome::OpenFailed);
  EXPECT_EQ(rig.desk.messages(), Strings{"Error! File " + rig.state.ScriptPath + " is saved as " +
                                         GetParam().encoding + " text. Save it as ANSI or UTF-8."});
  EXPECT_EQ(rig.unit.received(), "");
  EXPECT_NE(rig.desk.statusText(), kSuccess);
}

// The UTF-32 little-endian mark FF FE 00 00 begins with the UTF-16 little-endian mark FF FE, so
// the longer one has to be tried first or the third case would be named wrongly. The lengths are
// given because the literals hold NUL bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedEncodingTest,
    testing::Values(
        RefusedCase{"utf16LittleEndian", std::string("\xFF\xFE_\0S\0C\0 \0\"\0x\0\"\0\n\0", 18),
                    "UTF-16 (little-endian)"},
        RefusedCase{"utf16BigEndian", std::string("\xFE\xFF\0_\0S\0C", 8), "UTF-16 (big-endian)"},
        RefusedCase{"utf32LittleEndian", std::string("\xFF\xFE\0\0_\0\0\0", 8),
                    "UTF-32 (little-endian)"},
        RefusedCase{"utf32BigEndian", std::string("\0\0\xFE\xFF\0\0\0_", 8),
                    "UTF-32 (big-endian)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptReader, aNulInACommandLineStopsTheScriptAndNothingOfTheLineIsSent) {
  ReaderRig rig;
  rig.openPort();
  constexpr char kScript[] = "_SC \"one\"\n\n_SC \"tw\0o\"\n_SC \"three\"\n";
  // Built from the array size less its closing NUL. Made from the bare literal, the string would
  // end at the NUL inside "tw\0o" and the test would miss its point.
  const std::string script(kScript, sizeof kScript - 1);
  EXPECT_EQ(rig.run(script), ScriptOutcome::Stopped);
  EXPECT_EQ(rig.unit.received(), "one\r");
  EXPECT_EQ(rig.desk.messages(),
            Strings{"Error! Script line 3 holds a NUL character after: _SC \"tw Exiting script."});
  EXPECT_NE(rig.desk.statusText(), kSuccess);
}

#ifndef _WIN32
// On POSIX a blocking open of a FIFO for reading waits until some process opens it for writing. No
// one does so here, so a reader that opened the path before checking its type would hang this test
// instead of failing it.
TEST(ScriptReader, aFifoIsRefusedWithoutWaitingForAWriter) {
  ReaderRig rig;
  const std::string fifo = rig.folder.file("pipe.sld");
  // Mode 0600 lets the owner read the FIFO, so the refusal comes from its type and not from
  // missing rights.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  rig.state.ScriptPath = fifo;
  EXPECT_EQ(run_script(rig.loader), ScriptOutcome::OpenFailed);
  EXPECT_EQ(rig.desk.messages(),
            Strings{"Error opening file " + fifo +
                    " for read. It is not a regular file (a FIFO, device or socket)."});
}
#endif

// --- Failed upload steps ---------------------------------------------------------------------

// The script goes on after a failed upload step, as it always has; the run still ends
// unsuccessful, because nothing was loaded.
TEST(ScriptReader, aFailedUploadStepLetsTheScriptGoOnButEndsUnsuccessful) {
  ReaderRig rig;
  rig.openPort();
  const std::string script = "_LF " + rig.folder.file("missing.bin") + "\n_SC \"after\"\n";
  EXPECT_EQ(rig.run(script), ScriptOutcome::UploadFailed);
  EXPECT_EQ(rig.unit.received(), "after\r") << "the script went on";
  EXPECT_EQ(rig.desk.statusText(), kUnsuccessful);
  // This runs the whole script a second time, so the check of the received bytes has to stand
  // before it. True means only that the file could be read, not that the upload worked.
  EXPECT_TRUE(read_ini(rig.loader)) << "as the desktop sees it, the script ran";

  // The next run starts afresh.
  EXPECT_EQ(rig.run("_SC \"x\"\n"), ScriptOutcome::Completed);
  // The mark of a failed upload step must not carry over to the next run on the same loader,
  // unlike CancelRequested, which run_script leaves as it finds it.
  EXPECT_EQ(rig.desk.statusText(), kSuccess);
}

// --- The script button -----------------------------------------------------------------------

TEST(PickButton, cancelledDialogChangesNothing) {
  ReaderRig rig;
  rig.state.ScriptLines[0] = "_A 1";
  rig.state.CurrentLine = 1;
  rig.state.LinePos = 3;
  rig.state.CancelRequested = 1;
  PickButtonClick(rig.loader);
  EXPECT_EQ(rig.desk.entries(), Strings{"open dialog"});
  EXPECT_EQ(rig.desk.lastDialogFolder, current_directory());
  EXPECT_EQ(rig.state.ScriptLines[0], "_A 1");
  EXPECT_EQ(rig.state.CurrentLine, 1);
  EXPECT_EQ(rig.state.LinePos, 3);
  EXPECT_EQ(rig.state.CancelRequested, 1);
}

TEST(PickButton, runsTheChosenScriptFromACleanTable) {
  ReaderRig rig;
  rig.state.ScriptLines[5] = "_OLD";
  rig.state.CurrentLine = 6;
  rig.state.LinePos = 2;
  // Left set, this flag would end the new run as cancelled before its first command. The success
  // status further down shows that the click clears it before reading starts.
  rig.state.CancelRequested = 1;
  rig.state.FileReady = true;
  rig.state.UploadPath = "kept.bin";
  rig.desk.scriptFileChoice = rig.folder.write("pick.sld", "_A 1\n");
  PickButtonClick(rig.loader);
  EXPECT_EQ(rig.executed(), Strings{"_A 1"});
  // The new script fills only row 0, so an empty row 5 proves that the whole table is cleared and
  // not just overwritten from the top.
  EXPECT_EQ(rig.state.ScriptLines[5], "");
  EXPECT_EQ(rig.state.ScriptPath, *rig.desk.scriptFileChoice);
  EXPECT_EQ(rig.state.CancelRequested, 0);
  // The clean start covers the script's own state only; the file chosen for upload must outlive
  // it.
  EXPECT_TRUE(rig.state.FileReady);
  EXPECT_EQ(rig.state.UploadPath, "kept.bin");
  // The busy cursor encloses the whole run, and the terminal gets the focus only after the buttons
  // are enabled again.
  EXPECT_EQ(rig.desk.entries(),
            (Strings{"open dialog", "cursor busy", "buttons off", "info shown",
                     "status:  ", "info hidden", std::string("status: ") + kSuccess, "buttons on",
                     "terminal focused", "cursor arrow"}));
}

TEST(PickButton, scriptThatDoesNotOpenStillRestoresTheCursor) {
  ReaderRig rig;
  rig.desk.scriptFileChoice = rig.folder.file("gone.sld");
  PickButtonClick(rig.loader);
  EXPECT_EQ(rig.desk.messages().size(), 1u);
  // The cursor must be restored on the failing path too, or it would stay busy after the message.
  EXPECT_FALSE(rig.desk.busyCursor);
  EXPECT_EQ(rig.state.CancelRequested, 0);
}

// Every front end ends a run through the same outcome and exit status: how the reader's end
// maps onto them, and the record's word for each read back.
TEST(ScriptJob, theReadersEndMapsOntoOneOutcomeAndExitStatus) {
  // Six reader results fold into four outcomes: a cancel counts as a failed upload, and a file
  // that does not open counts as stopped. The reader's result can therefore not be recovered from
  // the outcome.
  const struct {
    ScriptOutcome read;
    Outcome outcome;
    int exit;
  } cases[] = {
      {ScriptOutcome::Completed, Outcome::Completed, 0},
      {ScriptOutcome::UploadFailed, Outcome::UploadFailed, 1},
      {ScriptOutcome::Cancelled, Outcome::UploadFailed, 1},
      {ScriptOutcome::OpenFailed, Outcome::Stopped, 1},
      {ScriptOutcome::Stopped, Outcome::Stopped, 1},
      {ScriptOutcome::Interrupted, Outcome::Interrupted, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(c.read), c.outcome) << outcome_word(c.outcome);
    EXPECT_EQ(exit_status(outcome_of(c.read)), c.exit) << outcome_word(c.outcome);
  }
  // These three have no counterpart in ScriptOutcome, so they are checked directly. A missing unit
  // has an exit status of its own, 2, which lets a caller tell it from the failures that give 1.
  EXPECT_EQ(exit_status(Outcome::NoUnit), 2);
  EXPECT_EQ(exit_status(Outcome::PreflightFailed), 1);
  EXPECT_EQ(exit_status(Outcome::NoIdentity), 1);
  // The round trip works only if each outcome has a word of its own. A new outcome must be added
  // to this list by hand, as nothing here makes the compiler ask for it.
  for (const Outcome o : {Outcome::Completed, Outcome::Stopped, Outcome::UploadFailed,
                          Outcome::NoUnit, Outcome::Interrupted, Outcome::PreflightFailed,
                          Outcome::NoIdentity}) {
    EXPECT_EQ(outcome_named(outcome_word(o)), o) << outcome_word(o);
  }
  // An unknown or empty word gives no outcome at all, rather than a default that could pass for a
  // real result.
  EXPECT_EQ(outcome_named("failed"), std::nullopt);
  EXPECT_EQ(outcome_named(""), std::nullopt);
}

TEST(ScriptJob, runsTheScriptItIsGivenAndTellsItsOutcome) {
  ReaderRig rig;
  const std::string script = rig.folder.write("job.sld", "; nothing to send\r\n");
  // A script of comments alone completes without an open port, as nothing in it needs the unit.
  EXPECT_EQ(run_script_job(rig.loader, script), Outcome::Completed);
  EXPECT_EQ(rig.state.ScriptPath, script);
  // The reader's OpenFailed comes out as Stopped here, by the mapping checked in the test above.
  EXPECT_EQ(run_script_job(rig.loader, rig.folder.file("gone.sld")), Outcome::Stopped);
}

TEST(CurrentDirectory, isTheAbsoluteWorkingDirectory) {
  const std::string dir = current_directory();
  EXPECT_TRUE(std::filesystem::path(dir).is_absolute()) << dir;
  // Compared as paths, element by element, so the check does not hang on how the separators are
  // written.
  EXPECT_EQ(std::filesystem::path(dir), std::filesystem::current_path());
#ifdef _WIN32
  // The drive form: a capital drive letter, a colon and a backslash.
  ASSERT_GE(dir.size(), 3u) << dir;
  // The size was asserted just before, which ends the test on a shorter string, so the indexing
  // here and the substr below stay in range.
  EXPECT_TRUE(dir[0] >= 'A' && dir[0] <= 'Z') << dir;
  EXPECT_EQ(dir.substr(1, 2), ":\\") << dir;
#endif
}

}  // namespace
}  // namespace romwell
