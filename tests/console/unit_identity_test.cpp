// A unit's identity: what IdentityReader takes from an answer fed byte by byte (as a station's
// probe feeds it) and what ask_identity sends and waits for on the simulated unit, in virtual
// time (as romwell-run asks), and the --id-* options.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "runner/run_options.h"
#include "runner/unit_identity.h"
#include "testing/rig.h"

namespace romwell::run {
namespace {

// --- The reader --------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  // The identity is its first capture group, so a pattern without a group never gives one, even
  // where it matches.
  const char* pattern;
  std::string prompt;
  std::vector<std::string> feeds;  // the answer as it arrives, piece by piece
  // Whether the prompt has come; this can be true with no identity, as when the unit answers with
  // an error text.
  bool complete;
  // Empty for a missing prompt, no match, no capture group, and a group that matched nothing.
  std::optional<std::string> identity;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class IdentityRead : public testing::TestWithParam<ReadCase> {};

TEST_P(IdentityRead, takesTheFirstGroupOfTheFirstMatchBeforeThePrompt) {
  const ReadCase& c = GetParam();
  IdentityReader reader(QRegularExpression(QString::fromUtf8(c.pattern)), c.prompt);
  int completions = 0;
  for (const auto& piece : c.feeds) {
    for (char byte : piece) {
      // feed returns true only for the byte that completes the prompt, while complete() stays true
      // afterwards. Counting the returns shows that a caller acting on that result acts once.
      if (reader.feed(byte)) ++completions;
    }
  }
  EXPECT_EQ(reader.complete(), c.complete);
  EXPECT_EQ(completions, c.complete ? 1 : 0) << "the answer completes once";
  EXPECT_EQ(reader.identity(), c.identity);
}

// The prompt is matched across feeds: in promptAmidNoiseEndsTheAnswerThere the "o" and "k " of two
// pieces look like its start but fail at the blank, and the later "ok>" ends the answer before
// "Serial: 12". Bytes are read as Latin-1 and the identity is given as UTF-8, so the three bytes
// e9 74 e9 come out as five.
INSTANTIATE_TEST_SUITE_P(
    Answers, IdentityRead,
    testing::Values(
        ReadCase{"echoThenSerialThenPrompt", "Serial: (\\S+)", "#",
                 {"SN\r\nSerial: 4711\r\n#"}, true, "4711"},
        ReadCase{"answerSplitOverManyFeeds", "Serial: (\\S+)", "ok>",
                 {"S", "N\r", "\nSer", "ial: 47", "11\r", "\nok", ">"}, true, "4711"},
        ReadCase{"aPromptSplitAcrossFeedsIsStillOnePrompt", "Serial: (\\S+)", "LDR>",
                 {"Serial: A-7 LD", "R>"}, true, "A-7"},
        ReadCase{"noPromptYetGivesNothing", "Serial: (\\S+)", "#", {"Serial: 4711\r\n"}, false,
                 std::nullopt},
        ReadCase{"noMatch", "Serial: (\\S+)", "#", {"SN\r\nUnknown command\r\n#"}, true,
                 std::nullopt},
        ReadCase{"patternWithoutGroupGivesNothing", "Serial: \\S+", "#",
                 {"Serial: 4711\r\n#"}, true, std::nullopt},
        ReadCase{"anEmptyGroupIsNoIdentity", "Serial: (\\d*)", "#", {"Serial: x\r\n#"}, true,
                 std::nullopt},
        ReadCase{"anOptionalGroupThatTookNoPartIsNoIdentity", "Serial:( \\d+)?", "#",
                 {"Serial:\r\n#"}, true, std::nullopt},
        // The first prompt ends the answer: a serial number after it is not read.
        ReadCase{"onlyWhatCameBeforeThePromptCounts", "Serial: (\\S+)", "#",
                 {"noise#Serial: 4711\r\n#"}, true, std::nullopt},
        ReadCase{"promptAmidNoiseEndsTheAnswerThere", "Serial: (\\S+)", "ok>",
                 {"\x01\xff garbage o", "k Serial: 99 \x1b[0m", "ok>Serial: 12"}, true, "99"},
        ReadCase{"twoMatchesGiveTheFirst", "Serial: (\\S+)", "#",
                 {"Serial: 1111\r\nSerial: 2222\r\n#"}, true, "1111"},
        ReadCase{"theFirstOfTwoGroups", "(\\w+)-(\\d+)", "#", {"board AB-42\r\n#"}, true,
                 "AB"},
        ReadCase{"bytesAboveAsciiAreOneCharacterEach", "Serial: (\\S+)", "#",
                 {"Serial: \xe9t\xe9\r\n#"}, true, "\xc3\xa9t\xc3\xa9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdentityRead, aFloodingUnitIsKeptToTheBeginningOfItsAnswerAndItsPromptStillEndsIt) {
  IdentityReader reader(QRegularExpression("Serial: (\\S+)"), "#");
  // The serial number stands at the front because only the beginning of the answer is kept, up to
  // kMaxIdentityAnswer bytes; what comes after that is dropped.
  std::string flood = "Serial: 4711\r\n" + std::string(kMaxIdentityAnswer * 4, 'x');
  for (char byte : flood) EXPECT_FALSE(reader.feed(byte));
  // The kept answer has long been full, so the prompt has to be recognized from the incoming bytes
  // and not from what was stored.
  EXPECT_TRUE(reader.feed('#'));
  EXPECT_EQ(reader.answer().size(), kMaxIdentityAnswer);
  EXPECT_EQ(reader.identity(), "4711");
  EXPECT_FALSE(reader.feed('#')) << "once complete, later bytes change nothing";
}

TEST(IdentityRead, theCutOffAnswerNeverHoldsPartOfThePrompt) {
  // The pattern matches the prompt's own letters, so an identity here would mean that the prompt
  // was read as part of the answer.
  IdentityReader reader(QRegularExpression("(ok)"), "ok>");
  // Stops one byte short of the limit, so that the "o" of the prompt still fits and "k>" does not.
  for (std::size_t i = 0; i + 1 < kMaxIdentityAnswer; ++i) reader.feed('.');
  for (char byte : std::string("ok>")) reader.feed(byte);
  EXPECT_TRUE(reader.complete());
  // The one prompt byte that fitted has to be taken off again, which leaves only the dots.
  EXPECT_EQ(reader.answer(), std::string(kMaxIdentityAnswer - 1, '.'));
  EXPECT_EQ(reader.identity(), std::nullopt);
}

// --- Asking, in virtual time ----------------------------------------------------------------

class AskIdentity : public testing::Test {
 protected:
  void SetUp() override {
    rig.openPort();
    // The same prompt as the reader's below; the two are set separately and must agree.
    rig.state.AwaitedPrompt = "#";
  }
  // The unit answers a line ending in a carriage return with `answer`, in pieces `gapMs` apart.
  void answerWith(std::vector<std::string> pieces, std::int64_t gapMs) {
    // The pieces are captured by value because the handler runs later, when the unit receives the
    // command, after answerWith has returned.
    rig.unit.onReceive = [this, pieces, gapMs](std::string_view bytes) {
      if (bytes.find('\r') == std::string_view::npos) return;
      std::int64_t delay = 0;
      // The delay adds up: with a gap of 300, three pieces arrive 300, 600 and 900 ms after the
      // command.
      for (const auto& piece : pieces) rig.unit.sendToHost(piece, delay += gapMs);
    };
  }
  sim::Rig rig;
  // A reader takes one answer and then ignores further bytes, so each test uses the new one that
  // its fixture brings.
  IdentityReader reader{QRegularExpression("Serial: (\\S+)"), "#"};
};

TEST_F(AskIdentity, sendsTheCommandAndReadsTheAnswerAsItArrivesHidingItFromTheTerminal) {
  answerWith({"SN\r\nSer", "ial: 4711", "\r\n#"}, 300);
  rig.unit.sendToHost("stale#");  // left over from before: discarded, not read as the answer
  // Lets the stale bytes arrive before the question is asked. Their "#" would otherwise pass for
  // the prompt and end the answer before the serial number.
  rig.clock.advanceTo(rig.clock.now() + 1);
  const std::int64_t start = rig.clock.now();
  EXPECT_EQ(ask_identity(rig.loader, "SN\r", reader), IdentityAsked::Answered);
  EXPECT_EQ(rig.unit.received(), "SN\r");
  EXPECT_EQ(reader.identity(), "4711");
  // The prompt is in the third piece, 3 x 300 ms after the command.
  EXPECT_EQ(rig.clock.now() - start, 900) << "done as the prompt came, not at the deadline";
  EXPECT_EQ(rig.port.terminalBytes(), "");
}

TEST_F(AskIdentity, aUnitThatNeverPromptsIsGivenUpAfterThePromptTimeout) {
  answerWith({"Serial: 4711\r\n"}, 10);
  // The timeout is counted in ticks of 55 ms, so 20 ticks are 1100 ms; the bounds below allow less
  // than one tick more.
  rig.state.PromptTimeoutTicks = 20;
  const std::int64_t start = rig.clock.now();
  EXPECT_EQ(ask_identity(rig.loader, "SN\r", reader), IdentityAsked::NoPrompt);
  const std::int64_t waited = rig.clock.now() - start;
  EXPECT_GE(waited, 20 * 55);
  EXPECT_LT(waited, 21 * 55);
  // The serial number came after 10 ms and matches the pattern, yet it is withheld because it
  // might have been cut short.
  EXPECT_EQ(reader.identity(), std::nullopt) << "an answer without its prompt is incomplete";
}

TEST_F(AskIdentity, aStopEndsTheWaitAtOnce) {
  // The stop is raised from inside the wait, when it lets messages be processed. No answer is
  // scripted, so nothing else could end the wait this early.
  rig.desk.onProcessMessages = [this] { rig.desk.quit = true; };
  const std::int64_t start = rig.clock.now();
  EXPECT_EQ(ask_identity(rig.loader, "SN\r", reader), IdentityAsked::Stopped);
  EXPECT_LT(rig.clock.now() - start, 100);
}

TEST_F(AskIdentity, aDeviceThatGoesAwayIsAPortError) {
  rig.unit.unplugAt(200);
  // Losing the device is thrown, unlike a missing prompt or a stop, which come back as results the
  // caller can go on from.
  EXPECT_THROW(ask_identity(rig.loader, "SN\r", reader), PortError);
}

// --- The options -----------------------------------------------------------------------------

struct IdOptionCase {
  const char* name;
  std::vector<const char*> args;
  std::string says;  // empty: accepted
};

class IdOptions : public testing::TestWithParam<IdOptionCase> {};

TEST_P(IdOptions, areCheckedWhenTheCommandLineIsRead) {
  QStringList list;
  for (const char* arg : GetParam().args) list << QString::fromUtf8(arg);
  // The list holds the arguments alone, without the program's name in front.
  const CommandLine line = parse_command_line(list);
  if (GetParam().says.empty()) {
    EXPECT_EQ(line.action, Action::Run) << line.error;
    return;
  }
  EXPECT_EQ(line.action, Action::UsageError);
  // Only a part of the message is compared, so the wording around it may change without breaking
  // the case.
  EXPECT_NE(line.error.find(GetParam().says), std::string::npos) << line.error;
  // The error must fit on one line, even where it quotes the pattern the user gave.
  EXPECT_EQ(line.error.find('\n'), std::string::npos) << line.error;
}

// Each refused row has a single fault, so the message can only come from the check it is meant
// for: emptyCommand and commandTwice also give a valid pattern, which keeps them clear of "give
// both or neither".
INSTANTIATE_TEST_SUITE_P(
    Forms, IdOptions,
    testing::Values(
        IdOptionCase{"both", {"--id-command=SN^M", "--id-pattern=Serial: (\\S+)", "s.sld"}, ""},
        IdOptionCase{"commandAlone", {"--id-command=SN^M", "s.sld"}, "give both or neither"},
        IdOptionCase{"patternAlone", {"--id-pattern=(x)", "s.sld"}, "give both or neither"},
        IdOptionCase{"invalidPattern",
                     {"--id-command=SN^M", "--id-pattern=Serial: (\\S+", "s.sld"},
                     "--id-pattern 'Serial: (\\S+' is no regular expression"},
        IdOptionCase{"patternWithoutGroup",
                     {"--id-command=SN^M", "--id-pattern=Serial: \\S+", "s.sld"},
                     "has no capture group"},
        IdOptionCase{"emptyCommand", {"--id-command=", "--id-pattern=(x)", "s.sld"},
                     "--id-command needs the text"},
        IdOptionCase{"commandTwice",
                     {"--id-command=A", "--id-command=B", "--id-pattern=(x)", "s.sld"},
                     "--id-command may be given only once"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace romwell::run
