// The script commands: argument forms and escapes, the bytes each command sends, the
// loader-mode ladder, delays, the prompt command, the dispatch and the ways a command stops.
#include "script/script_commands.h"

#include <gtest/gtest.h>

#include "testing/rig.h"

namespace romwell {
namespace {

using sim::Rig;
using sim::SimUnit;
using Strings = std::vector<std::string>;

// One script line and the exact bytes the unit must get from it. An empty sent means the line
// transmits nothing, while the script still goes on.
struct SendCase {
  const char* name;
  std::string line;
  std::string sent;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// output, where it would otherwise dump the bytes of the struct.
void PrintTo(const SendCase& c, std::ostream* os) {
  *os << c.name;
}

class ScSendsTest : public testing::TestWithParam<SendCase> {};

// Each row must also return true and leave no message, so even a line without a quote or with an
// unknown name counts as handled and does not stop the script.
TEST_P(ScSendsTest, sendsExactlyTheseBytes) {
  Rig rig;
  rig.openPort();
  EXPECT_TRUE(rig.runLine(GetParam().line));
  EXPECT_EQ(rig.unit.received(), GetParam().sent);
  EXPECT_TRUE(rig.desk.messages().empty());
}

// The text starts after the first quote and loses its last character, whatever that is: "ver
// without a closing quote sends ve, and a blank after the closing quote is dropped in place of the
// quote. Each ^M then becomes a carriage return and one more return is added, so ^^M keeps its
// first caret and gives a caret and two returns. The name is matched by its leading characters,
// which is why _SCX still sends.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScSendsTest,
    testing::Values(SendCase{"plainText", "_SC \"ver\"", "ver\r"},
                    SendCase{"escapeInTheMiddle", "_SC \"a^Mb\"", "a\rb\r"},
                    SendCase{"smallMIsNoEscape", "_SC \"a^mb\"", "a^mb\r"},
                    SendCase{"twoEscapesInARow", "_SC \"^M^M\"", "\r\r\r"},
                    SendCase{"caretBeforeTheAddedReturnStays", "_SC \"x^\"", "x^\r"},
                    SendCase{"caretCaretM", "_SC \"^^M\"", "^\r\r"},
                    SendCase{"missingClosingQuoteDropsLastChar", "_SC \"ver", "ve\r"},
                    SendCase{"blankAfterClosingQuoteKeepsTheQuote", "_SC \"ver\" ", "ver\"\r"},
                    SendCase{"emptyText", "_SC \"\"", "\r"},
                    SendCase{"loneQuoteAtTheEndIsAnEmptyText", "_SC \"", "\r"},
                    SendCase{"noQuoteNoEffect", "_SC ver", ""},
                    SendCase{"semicolonInsideIsKept", "_SC \"a;b\"", "a;b\r"},
                    SendCase{"quoteAnywhereOnTheLine", "_SC junk\"ab\"", "ab\r"},
                    SendCase{"extraCharsAfterTheName", "_SCX \"a\"", "a\r"},
                    SendCase{"namesAreCaseSensitive", "_sc \"a\"", ""},
                    SendCase{"highBytesPassUnchanged", "_SC \"\xe9\xff\"", "\xe9\xff\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// The log must hold the sleep and nothing else, so a closed port brings no message here, unlike
// with _TC. The line counts as done: CurrentLine moves on to 1 and LinePos returns to 0.
TEST(ScCommand, pausesTwoHundredMillisecondsAndGoesOnWithAClosedPort) {
  Rig rig;
  EXPECT_TRUE(rig.runLine("_SC \"ver\""));
  EXPECT_EQ(rig.desk.entries(), Strings{"sleep 200"});
  EXPECT_EQ(rig.state.CurrentLine, 1);
  EXPECT_EQ(rig.state.LinePos, 0);
  EXPECT_EQ(rig.unit.received(), "");
}

TEST(ScCommand, portErrorMidCommandStopsTheScriptWithAMessage) {
  Rig rig;
  rig.openPort();
  // The port fails after two bytes, so of hello only he arrives. CurrentLine stays at 0, because a
  // failed line is not stepped over.
  rig.unit.failAfterBytes = 2;
  EXPECT_FALSE(rig.runLine("_SC \"hello\""));
  ASSERT_EQ(rig.desk.messages().size(), 1u);
  EXPECT_NE(rig.desk.messages()[0].find("RS232 port failure"), std::string::npos);
  EXPECT_EQ(rig.state.CurrentLine, 0);
  EXPECT_EQ(rig.unit.received(), "he");
}

// --- The loader-mode ladder ----------------------------------------------------------------

struct LadderCase {
  const char* name;
  // Only the fields that differ from the simulated unit's defaults are named in the rows; {} is a
  // unit that enters loader mode on the command.
  SimUnit::LoaderOptions unit;
  bool goesOn;
  std::string sent;
  // Milliseconds as text, in order, as the desk logs them after its "sleep " prefix. The waits for
  // a prompt are not among them.
  Strings sleeps;
  std::string message;
  // The prompt and tick count left in the state: ">" and 255 once the ladder succeeds, "#" and 20
  // when it gives up.
  std::string awaitedAfter;
  int ticksAfter;
};

void PrintTo(const LadderCase& c, std::ostream* os) {
  *os << c.name;
}

class LadderTest : public testing::TestWithParam<LadderCase> {};

// The ladder is judged by its traffic, its sleeps and the state it leaves, so a change in the
// order or number of tries shows up even when the outcome is the same.
TEST_P(LadderTest, endsAsTheUnitDecides) {
  const auto& c = GetParam();
  Rig rig;
  rig.openPort();
  rig.unit.behaveAsLoader(c.unit);
  EXPECT_EQ(rig.runLine("_TC \"^M\""), c.goesOn);
  EXPECT_EQ(rig.unit.received(), c.sent);
  EXPECT_EQ(rig.desk.entries("sleep "), c.sleeps);
  EXPECT_EQ(rig.desk.messages(), c.message.empty() ? Strings{} : Strings{c.message});
  EXPECT_EQ(rig.state.AwaitedPrompt, c.awaitedAfter);
  EXPECT_EQ(rig.state.PromptTimeoutTicks, c.ticksAfter);
  EXPECT_EQ(rig.state.CurrentLine, c.goesOn ? 1 : 0);
}

// The ladder sends the text, then LOADR with a return, then the text up to four more times.
// answerFromCarriageReturn counts every return, including the one after LOADR: 4 is therefore the
// third try (try 1, LOADR, try 2, try 3) and 5 the fourth. Sleeps of 100, 1000, 2500 and 2500 ms
// come before tries 1 to 4; try 5 follows without one. A unit that shows just the primary prompt
// and a silent one get the same bytes but different messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, LadderTest,
    testing::Values(
        LadderCase{
            "alreadyInLoaderMode", {.startsInLoaderMode = true}, true, "\r", {"100"}, "", ">", 255},
        LadderCase{
            "entersLoaderModeOnTheCommand", {}, true, "\rLOADR\r\r", {"100", "1000"}, "", ">", 255},
        LadderCase{"answersFromTheThirdTry",
                   {.startsInLoaderMode = true, .answerFromCarriageReturn = 4},
                   true,
                   "\rLOADR\r\r\r",
                   {"100", "1000", "2500"},
                   "",
                   ">",
                   255},
        LadderCase{"answersOnlyAtTheFourthTry",
                   {.startsInLoaderMode = true, .answerFromCarriageReturn = 5},
                   true,
                   "\rLOADR\r\r\r\r",
                   {"100", "1000", "2500", "2500"},
                   "",
                   ">",
                   255},
        LadderCase{"primaryPromptOnly",
                   {.entersLoaderMode = false},
                   false,
                   "\rLOADR\r\r\r\r\r",
                   {"100", "1000", "2500", "2500"},
                   "Error! Unit not in Loader Mode! Exiting script",
                   "#",
                   20},
        LadderCase{"silentUnit",
                   {.silent = true},
                   false,
                   "\rLOADR\r\r\r\r\r",
                   {"100", "1000", "2500", "2500"},
                   "Error! Unable to get response from unit(_TC)! Exiting script",
                   "#",
                   20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TcCommand, failedLadderTakesItsSleepsAndFiveWaitsInOrder) {
  Rig rig;
  rig.openPort();
  rig.unit.behaveAsLoader({.silent = true});
  const auto start = rig.clock.now();
  EXPECT_FALSE(rig.runLine("_TC \"^M\""));
  const auto end = rig.clock.now();
  // Try 1's CR, the loader-mode command's CR, then the CRs of tries 2 to 5.
  const auto cr = rig.unit.carriageReturnTimes();
  ASSERT_EQ(cr.size(), 6u);
  // The first try goes out after exactly 100 ms, and try 2 exactly 1000 ms after the loader-mode
  // command, so no prompt is awaited between those two.
  EXPECT_EQ(cr[0] - start, 100);
  EXPECT_EQ(cr[2] - cr[1], 1000);
  // Each entry is the wait of one try, from its return to the next event. The waits of tries 2 and
  // 3 are followed by a 2500 ms sleep, which is taken off; the last wait ends when the command
  // returns.
  const std::int64_t waits[] = {cr[1] - cr[0], cr[3] - cr[2] - 2500, cr[4] - cr[3] - 2500,
                                cr[5] - cr[4], end - cr[5]};
  // A wait that starts the very millisecond the last one ended starts on a tick boundary and
  // so runs its full 21st tick; every other start lies inside a tick.
  for (auto waited : waits) {
    // The limits are 20 and 21 ticks of 55 ms: 20 × 55 = 1100 and 21 × 55 = 1155.
    EXPECT_GE(waited, 1100);
    EXPECT_LE(waited, 1155);
  }
}

// The single return comes from the ^M in the text. _SC would add a second one to the same
// argument.
TEST(TcCommand, sendsItsTextWithoutAnAddedReturn) {
  Rig rig;
  rig.openPort();
  rig.unit.behaveAsLoader({.startsInLoaderMode = true});
  EXPECT_TRUE(rig.runLine("_TC \"ver^M\""));
  EXPECT_EQ(rig.unit.received(), "ver\r");
}

// _SC passes over a closed port, but _TC needs an answer from the unit, so it fails before its
// first sleep.
TEST(TcCommand, closedPortStopsAtOnceWithoutALadder) {
  Rig rig;
  EXPECT_FALSE(rig.runLine("_TC \"^M\""));
  EXPECT_EQ(rig.desk.entries("sleep "), Strings{});
  ASSERT_EQ(rig.desk.messages().size(), 1u);
  EXPECT_NE(rig.desk.messages()[0].find("No COM port is open"), std::string::npos);
}

// The port is closed here too, yet nothing is logged: a missing quote ends the command before the
// port is looked at.
TEST(TcCommand, withoutAQuoteItDoesNothing) {
  Rig rig;
  EXPECT_TRUE(rig.runLine("_TC ^M"));
  EXPECT_TRUE(rig.desk.entries().empty());
}

TEST(TcCommand, aCloseDuringTheLadderStopsItQuietly) {
  Rig rig;
  rig.openPort();
  rig.unit.behaveAsLoader({.silent = true});
  rig.desk.onProcessMessages = [&] {
    // The second return is the one after LOADR. Try 2 still goes out after it, and the quit takes
    // effect in the wait that follows.
    if (rig.unit.carriageReturnTimes().size() >= 2) rig.desk.quit = true;
  };
  EXPECT_FALSE(rig.runLine("_TC \"^M\""));
  EXPECT_TRUE(rig.desk.messages().empty());
  // Quit arrives in try 2's wait: tries 3 to 5 never go out.
  EXPECT_EQ(rig.unit.received(), "\rLOADR\r\r");
}

TEST(TcCommand, unitUnpluggedDuringTheLadderStopsWithAMessage) {
  Rig rig;
  rig.openPort();
  rig.unit.behaveAsLoader({.silent = true});
  // Try 1 leaves at 100 ms and waits 1100 to 1155 ms, so LOADR goes out by 1255 ms and try 2 is
  // due no earlier than 2200 ms. At 2000 ms the unit thus vanishes in the pause between them.
  rig.unit.unplugAt(rig.clock.now() + 2000);
  EXPECT_FALSE(rig.runLine("_TC \"^M\""));
  ASSERT_EQ(rig.desk.messages().size(), 1u);
  EXPECT_NE(rig.desk.messages()[0].find("RS232 port failure"), std::string::npos);
}

// --- Messages, delays, the settle pause, the prompt ---------------------------------------

TEST(DmCommand, showsTheTextWithEscapesReplaced) {
  // The line without a quote shows nothing, so one message remains. Its ^M becomes a carriage
  // return, and none is added at the end as _SC does.
  Rig rig;
  EXPECT_TRUE(rig.runLine("_DM \"Switch on^Mthe unit\""));
  EXPECT_TRUE(rig.runLine("_DM no quote"));
  EXPECT_EQ(rig.desk.messages(), Strings{"Switch on\rthe unit"});
}

struct DelayCase {
  const char* name;
  std::string line;
  std::int64_t waitedMs;
};

void PrintTo(const DelayCase& c, std::ostream* os) {
  *os << c.name;
}

class DyTest : public testing::TestWithParam<DelayCase> {};

TEST_P(DyTest, waitsTenMillisecondsPerUnit) {
  Rig rig;
  const auto start = rig.clock.now();
  EXPECT_TRUE(rig.runLine(GetParam().line));
  EXPECT_EQ(rig.clock.now() - start, GetParam().waitedMs);
}

// The number is read up to the first character that does not fit it, so 50ms gives 50 × 10 = 500
// ms. Negative or unreadable values wait 0 ms, as does a value with no blank before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DyTest,
    testing::Values(DelayCase{"zero", "_DY 0", 0}, DelayCase{"negative", "_DY -3", 0},
                    DelayCase{"noBlank", "_DY5", 0}, DelayCase{"trailingText", "_DY 50ms", 500},
                    DelayCase{"manyBlanks", "_DY    7", 70}, DelayCase{"plusSign", "_DY +2", 20},
                    DelayCase{"notANumber", "_DY abc", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The line asks for 10000 ms but ends at 250 ms when quit is set. It still returns true, whereas a
// close during the _TC ladder returns false.
TEST(DyCommand, aCloseDuringTheDelayEndsItAtOnce) {
  Rig rig;
  rig.clock.scheduleIn(250, [&] { rig.desk.quit = true; });
  const auto start = rig.clock.now();
  EXPECT_TRUE(rig.runLine("_DY 1000"));
  EXPECT_EQ(rig.clock.now() - start, 250);
}

struct PauseCase {
  const char* name;
  std::string line;
  int settleDelayMs;
};

void PrintTo(const PauseCase& c, std::ostream* os) {
  *os << c.name;
}

class LpTest : public testing::TestWithParam<PauseCase> {};

TEST_P(LpTest, setsThePauseAfterTheNextUpload) {
  Rig rig;
  EXPECT_TRUE(rig.runLine(GetParam().line));
  EXPECT_EQ(rig.state.SettleDelayMs, GetParam().settleDelayMs);
}

// The value is in seconds and stored in milliseconds: 10 gives 10000. Zero, negative and
// unreadable values leave the initial 3600 alone, and a product too large for an int stops at
// 2147483647.
INSTANTIATE_TEST_SUITE_P(Cases, LpTest,
                         testing::Values(PauseCase{"tenSeconds", "_LP 10", 10000},
                                         PauseCase{"zeroKeeps", "_LP 0", 3600},
                                         PauseCase{"negativeKeeps", "_LP -2", 3600},
                                         PauseCase{"noDigitsKeeps", "_LP x", 3600},
                                         PauseCase{"noBlankKeeps", "_LP5", 3600},
                                         PauseCase{"hugeIsClamped", "_LP 99999999999", 2147483647}),
                         [](const auto& info) { return std::string(info.param.name); });

// AwaitedPrompt is a copy of its own, so a new secondary prompt does not reach it until a command
// such as _TC sets it again.
TEST(PcCommand, changesTheSecondaryPromptButNotAnAwaitedCopy) {
  Rig rig;
  rig.state.AwaitedPrompt = ">";
  EXPECT_TRUE(rig.runLine("_PC \"LDR>\""));
  EXPECT_EQ(rig.state.SecondaryPrompt, "LDR>");
  EXPECT_EQ(rig.state.AwaitedPrompt, ">");
  EXPECT_TRUE(rig.runLine("_PC \"a^Mb\""));
  EXPECT_EQ(rig.state.SecondaryPrompt, "a^Mb") << "no escapes in a prompt";
}

TEST(PcCommand, theNewPromptIsAwaitedByTheNextLadder) {
  Rig rig;
  rig.openPort();
  rig.unit.behaveAsLoader({.secondary = "LDR>", .startsInLoaderMode = true});
  EXPECT_TRUE(rig.runLine("_PC \"LDR>\""));
  EXPECT_TRUE(rig.runLine("_TC \"^M\""));
  // One return and no LOADR means the first try already recognised the new prompt.
  EXPECT_EQ(rig.unit.received(), "\r");
}

// Nine characters are accepted and ten are refused. The refusal leaves the earlier prompt in
// place, and the message quotes the whole line so that it can be found in the script.
TEST(PcCommand, aPromptOverNineCharactersStopsTheScriptNamingLimitAndLine) {
  Rig rig;
  EXPECT_TRUE(rig.runLine("_PC \"123456789\""));
  EXPECT_FALSE(rig.runLine("_PC \"0123456789\""));
  EXPECT_EQ(rig.state.SecondaryPrompt, "123456789");
  ASSERT_EQ(rig.desk.messages().size(), 1u);
  const std::string text = rig.desk.messages()[0];
  EXPECT_NE(text.find("9 characters"), std::string::npos) << text;
  EXPECT_NE(text.find("_PC \"0123456789\""), std::string::npos) << text;
}

// --- Dispatch --------------------------------------------------------------------------------

TEST(Dispatch, unknownNamesAndOutOfOrderUploadCommandsDoNothingAndGoOn) {
  Rig rig;
  rig.openPort();
  // _PCX is taken as _PC but has no quote, and the upload commands come without the steps they
  // depend on. All six lines still advance CurrentLine, with the port open and nothing sent.
  for (const char* line : {"_XY \"a\"", "_", "_LA 1000", "_LV 1.0", "_LD", "_PCX"}) {
    EXPECT_TRUE(rig.runLine(line)) << line;
  }
  EXPECT_EQ(rig.state.CurrentLine, 6);
  EXPECT_EQ(rig.unit.received(), "");
  EXPECT_TRUE(rig.desk.entries().empty());
}

TEST(Dispatch, onlyTheFirstLinePosCharactersOfTheRowCount) {
  Rig rig;
  rig.openPort();
  rig.state.ScriptLines[0] = "_SC \"ab\"leftover";
  // The first 8 characters are _SC "ab" with its closing quote. If the whole row counted, the
  // dropped last character would be the r of leftover, and the quote and the rest would be sent.
  rig.state.LinePos = 8;
  EXPECT_TRUE(run_script_line(rig.loader));
  EXPECT_EQ(rig.unit.received(), "ab\r");
  EXPECT_EQ(rig.state.LineCopy, "_SC \"ab\"");
}

// Blanks before the value are skipped, but those inside and after it belong to it. A name followed
// by a blank and nothing else gives an empty value, while nullopt means that no blank follows the
// name.
TEST(ArgumentForms, blankSeparatedValueKeepsEmbeddedAndTrailingBlanks) {
  EXPECT_EQ(blank_separated_value("_LF   C:\\a b\\c.bin "), "C:\\a b\\c.bin ");
  EXPECT_EQ(blank_separated_value("_LF\tx"), std::nullopt) << "tabs are not blanks";
  EXPECT_EQ(blank_separated_value("_LF "), "");
}

}  // namespace
}  // namespace romwell

namespace romwell {
namespace {

// A device that goes away between two commands fails the next command that needs it, with the
// port-failure message naming the reason; nothing is taken for a closed port.
class LostDeviceTest : public testing::TestWithParam<std::string> {};

// The first _SC proves that the port works, so the failure afterwards comes from the loss alone. A
// port that was simply never opened would let _SC return true, hence the check that each command
// fails and gives the reason.
TEST_P(LostDeviceTest, theNextCommandStopsTheScriptWithThePortFailure) {
  sim::Rig rig;
  rig.openPort();
  rig.unit.behaveAsLoader({.startsInLoaderMode = true});
  rig.state.AwaitedPrompt = ">";
  rig.state.VersionReady = true;  // _LD runs only at the end of its chain
  ASSERT_TRUE(rig.runLine("_SC \"first\""));
  rig.unit.unplug();
  rig.port.closeBecauseUnplugged();
  // Taken after the loss, so the last check shows that the failing command got no byte through to
  // the unit.
  const std::size_t before = rig.unit.received().size();
  EXPECT_FALSE(rig.runLine(GetParam()));
  EXPECT_EQ(rig.desk.messages(),
            std::vector<std::string>{"Error! RS232 port failure: COM1: the device has gone away. "
                                     "Check RS232 connection. Exiting script."});
  // Hosts learn of the loss as a fact of its own, the port's label apart from the reason.
  EXPECT_EQ(rig.desk.entries("port lost: "),
            std::vector<std::string>{"COM1 | the device has gone away"});
  EXPECT_EQ(rig.desk.statusText(), "Unsuccessful. Upload terminated by user/error(s).");
  EXPECT_EQ(rig.unit.received().size(), before);
}

// The two letters after the underscore name each case (SC, TC, LD), since GoogleTest does not
// accept the quotes and blanks of the full line in a test name.
INSTANTIATE_TEST_SUITE_P(Commands, LostDeviceTest,
                         testing::Values("_SC \"second\"", "_TC \"^M\"", "_LD"),
                         [](const auto& info) { return info.param.substr(1, 2); });

}  // namespace
}  // namespace romwell
