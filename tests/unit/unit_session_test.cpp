// The virtual unit's protocol in-process: what UnitSession answers to each run of bytes, how it
// reads a load command line, and what it takes as image data.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "unit/romwell_unit_session.h"

namespace romwell::unit {
namespace {

// The default budget of feed(), so that only tests that pass their own budget see image data held
// back.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// What Recorder keeps of one image. An image whose data is still incomplete shows as finished ==
// false with a sum of 0.
struct Image {
  LoadCommand command;
  std::string data;
  bool finished = false;
  std::uint16_t receivedSum = 0;
};

// Everything the session tells its host, in order.
class Recorder : public UnitEvents {
 public:
  // Replies of successive feeds run together, so a test compares the whole conversation so far and
  // not just the latest answer.
  void reply(std::string_view bytes) override { replies.append(bytes); }
  // The new entry becomes images.back(), which image_data and image_finished write to. The session
  // must therefore call this first: back() on an empty vector is undefined.
  void image_started(const LoadCommand& command) override { images.push_back({command, {}}); }
  // Appends by length, so zero bytes are kept and data that arrives over several feeds is joined
  // in order.
  void image_data(const unsigned char* data, std::size_t n) override {
    images.back().data.append(reinterpret_cast<const char*>(data), n);
  }
  void image_finished(const LoadCommand&, std::uint16_t received_sum) override {
    images.back().finished = true;
    images.back().receivedSum = received_sum;
  }
  // Line and reason are joined with ": ", so one string comparison checks both.
  void rejected_line(std::string_view line, std::string_view reason) override {
    rejected.push_back(std::string(line) + ": " + std::string(reason));
  }

  std::string replies;
  std::vector<Image> images;
  std::vector<std::string> rejected;
};

// Returns how many bytes the session took. That can be fewer than were given once the budget for
// image data is used up.
std::size_t feed(UnitSession& session, std::string_view bytes, std::uint64_t budget = kNoLimit) {
  return session.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), budget);
}

// Echo is on in a default UnitBehaviour. With it off, the replies hold only what the unit itself
// says, such as "##" for two empty lines.
UnitBehaviour quiet() {
  UnitBehaviour behaviour;
  behaviour.echo = false;
  return behaviour;
}

// --- Prompts and modes -----------------------------------------------------------------------

struct AnswerCase {
  const char* name;
  UnitBehaviour behaviour;
  std::string input;
  std::string replies;
  // The mode expected after the whole input has been read, not after its first line.
  bool loaderMode;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of its bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class UnitAnswers : public testing::TestWithParam<AnswerCase> {};

// The whole input goes in as one feed and must be taken in full, since no row starts an image that
// could hold bytes back.
TEST_P(UnitAnswers, answerEachCarriageReturnWithThePromptOfItsMode) {
  const AnswerCase& c = GetParam();
  Recorder events;
  UnitSession session(c.behaviour, events);
  EXPECT_EQ(feed(session, c.input), c.input.size());
  EXPECT_EQ(events.replies, c.replies);
  EXPECT_EQ(session.in_loader_mode(), c.loaderMode);
  EXPECT_TRUE(events.images.empty());
}

// Takes its behaviour by value and returns the changed copy, so a table row can adjust one inside
// an expression. The plain function pointer means the lambdas passed here cannot capture anything.
UnitBehaviour with(UnitBehaviour b, void (*change)(UnitBehaviour&)) {
  change(b);
  return b;
}

// The mode changes before the prompt is sent: "\rLOADR\r\r" gives "#" for the empty line, then ">"
// for LOADR itself and ">" for the last return. With answer_after 3, the first two of four returns
// are silent yet LOADR still takes effect, hence ">>". In the last row the echo reads LOADR, but
// the line also holds byte 1 and so does not match. Its literal is split because "\x01ADR" would
// take A and D as further hex digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnitAnswers,
    testing::Values(
        AnswerCase{"primaryPromptInCommandMode", quiet(), "\r\r", "##", false},
        AnswerCase{"loaderCommandIsAnsweredInLoaderMode", quiet(), "\rLOADR\r\r", "#>>", true},
        AnswerCase{"lineFeedsAreDropped", quiet(), "LOA\nDR\n\r", ">", true},
        AnswerCase{"loaderCommandIsCaseSensitive", quiet(), "loadr\r", "#", false},
        AnswerCase{"loaderCommandWithATrailingBlankIsAnotherLine", quiet(), "LOADR \r", "#", false},
        AnswerCase{"ownPromptsAndCommand",
                   with(quiet(),
                        [](UnitBehaviour& b) {
                          // Once the command is ENTER, LOADR is an ordinary line answered with
                          // "ok#", and only ENTER leads to "LDR>".
                          b.primary_prompt = "ok#";
                          b.secondary_prompt = "LDR>";
                          b.loader_command = "ENTER";
                        }),
                   "LOADR\rENTER\r", "ok#LDR>", true},
        AnswerCase{"noLoaderModeWhenNotAllowed",
                   with(quiet(), [](UnitBehaviour& b) { b.loader_mode_allowed = false; }),
                   "LOADR\r\r", "##", false},
        AnswerCase{"alreadyInLoaderMode",
                   with(quiet(), [](UnitBehaviour& b) { b.starts_in_loader_mode = true; }), "\r",
                   ">", true},
        AnswerCase{"silentUnitActsButNeverAnswers",
                   with(UnitBehaviour{}, [](UnitBehaviour& b) { b.silent = true; }), "LOADR\r\r",
                   "", true},
        AnswerCase{"answersFromTheThirdCarriageReturnOn",
                   with(quiet(), [](UnitBehaviour& b) { b.answer_after = 3; }), "LOADR\r\r\r\r",
                   ">>", true},
        AnswerCase{"echoesTypingAndEndsTheLineBeforeThePrompt", UnitBehaviour{}, "ver\r",
                   "ver\r\n#", false},
        AnswerCase{"backspaceTakesBackTheLastByte", UnitBehaviour{}, "LOADX\bR\r", "LOADX\bR\r\n>",
                   true},
        AnswerCase{"deleteIsEchoedAsBackspaceBlankBackspace", UnitBehaviour{}, "LOADX\x7fR\r",
                   "LOADX\b \bR\r\n>", true},
        AnswerCase{"backspaceOnAnEmptyLineIsNeitherEchoedNorTaken", UnitBehaviour{}, "\bLOADR\r",
                   "LOADR\r\n>", true},
        AnswerCase{"withoutEchoBackspaceIsPartOfTheLine", quiet(), "LOADX\bR\r", "#", false},
        AnswerCase{"serialNumberAnswersSNBeforeThePrompt",
                   with(UnitBehaviour{}, [](UnitBehaviour& b) { b.serial = "4711"; }), "SN\r",
                   "SN\r\nSerial: 4711\r\n#", false},
        AnswerCase{"serialNumberInLoaderModeEndsWithTheSecondaryPrompt",
                   with(quiet(), [](UnitBehaviour& b) { b.serial = "A-7"; }), "LOADR\rSN\r",
                   ">Serial: A-7\r\n>", true},
        AnswerCase{"withoutASerialNumberSNIsAnyLine", UnitBehaviour{}, "SN\r", "SN\r\n#",
                   false},
        AnswerCase{"serialNumberOnlyForSNItself",
                   with(quiet(), [](UnitBehaviour& b) { b.serial = "4711"; }), "sn\rSN \r", "##",
                   false},
        AnswerCase{"aSilentUnitGivesNoSerialNumber",
                   with(UnitBehaviour{},
                        [](UnitBehaviour& b) {
                          // Silence must win over a set serial number: neither echo, serial line
                          // nor prompt may appear.
                          b.serial = "4711";
                          b.silent = true;
                        }),
                   "SN\r", "", false},
        AnswerCase{"controlBytesGoIntoTheLineUnechoed", UnitBehaviour{},
                   "LO\x01"
                   "ADR\r",
                   "LOADR\r\n#", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnitAnswers, aLineLongerThanTheUnitsBufferIsRejectedWholeAndStillAnswered) {
  Recorder events;
  UnitSession session(quiet(), events);
  // One character over the limit is enough for rejection. The LOADR that follows must still be
  // recognised, which shows that nothing of the long line is left in the buffer.
  feed(session, std::string(kMaxLineLength + 1, 'A') + "\rLOADR\r");
  EXPECT_EQ(events.replies, "#>");
  ASSERT_EQ(events.rejected.size(), 1u);
  // The reported line is cut to its first 40 characters plus "...", so an overlong line does not
  // fill the host's messages.
  EXPECT_EQ(events.rejected[0], std::string(40, 'A') + "...: longer than 4096 characters");
}

// --- Load command lines ----------------------------------------------------------------------

struct ParseCase {
  const char* name;
  std::string line;
  bool ok;
  std::string address;
  std::uint32_t size;
  std::uint16_t sum;
  std::string version;
  // Compared only when ok is false; in accepted rows it stays empty.
  std::string error;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class LoadCommandLine : public testing::TestWithParam<ParseCase> {};

TEST_P(LoadCommandLine, isReadFieldByField) {
  const ParseCase& c = GetParam();
  LoadCommand command;
  std::string error;
  ASSERT_EQ(parse_load_command(c.line, command, error), c.ok) << error;
  // For a refused line only the error text is checked; what command then holds is left open.
  if (!c.ok) {
    EXPECT_EQ(error, c.error);
    return;
  }
  EXPECT_EQ(command.line, c.line);
  EXPECT_EQ(command.address, c.address);
  EXPECT_EQ(command.size, c.size);
  EXPECT_EQ(command.sum, c.sum);
  EXPECT_EQ(command.version, c.version);
}

// A single blank ends each field, so the two blanks in "LF  0 0 " enclose an empty address, and
// what follows the sum's blank is the version with its own blanks, as in "REL 2 B". The size limit
// is tested from both sides: 2147483647 is taken, 2147483648 refused. A lone "0" is a valid size
// or sum, but "05" and "0f" are refused for their leading zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadCommandLine,
    testing::Values(
        ParseCase{"allFields", "LF 0x8000 5000 1f3a V1", true, "0x8000", 5000, 0x1f3a, "V1", ""},
        ParseCase{"versionWithBlanks", "LF 800 1 0 REL 2 B", true, "800", 1, 0, "REL 2 B", ""},
        ParseCase{"emptyAddressAndVersion", "LF  0 0 ", true, "", 0, 0, "", ""},
        ParseCase{"lineEndingRightAfterTheSum", "LF a 3 ff", true, "a", 3, 0xff, "", ""},
        ParseCase{"largestSize", "LF a 2147483647 ffff v", true, "a", 2147483647, 0xffff, "v", ""},
        ParseCase{"keywordAlone", "LF", false, "", 0, 0, "", "no address, size, sum or version"},
        ParseCase{"tooFewFields", "LF a 5", false, "", 0, 0, "", "too few fields"},
        ParseCase{"notALoadCommand", "LFX a 5 1 v", false, "", 0, 0, "", "not a load command"},
        ParseCase{"sizeWithALeadingZero", "LF a 05 1 v", false, "", 0, 0, "",
                  "size \"05\" is not a decimal byte count below 2^31"},
        ParseCase{"sizeOf2GiB", "LF a 2147483648 1 v", false, "", 0, 0, "",
                  "size \"2147483648\" is not a decimal byte count below 2^31"},
        ParseCase{"upperCaseSum", "LF a 5 1F v", false, "", 0, 0, "",
                  "sum \"1F\" is not 1 to 4 lower-case hexadecimal digits"},
        ParseCase{"fiveDigitSum", "LF a 5 10000 v", false, "", 0, 0, "",
                  "sum \"10000\" is not 1 to 4 lower-case hexadecimal digits"},
        ParseCase{"sumWithALeadingZero", "LF a 5 0f v", false, "", 0, 0, "",
                  "sum \"0f\" is not 1 to 4 lower-case hexadecimal digits"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Images ----------------------------------------------------------------------------------

class UnitImages : public testing::Test {
 protected:
  // Must stay declared before session, which is constructed with a reference to it: members are
  // built in declaration order and destroyed in reverse.
  Recorder events;
  UnitSession session{[] {
                        UnitBehaviour b;  // with echo: image data must never come back
                        // Load command lines start an image only in loader mode, so the fixture
                        // begins there and needs no LOADR first.
                        b.starts_in_loader_mode = true;
                        return b;
                      }(),
                      events};
};

TEST_F(UnitImages, takeTheAnnouncedBytesRawWithoutAPromptUntilTheyAreAllIn) {
  // Every value a line would act on: CR, LF, backspace, delete.
  const std::string data = std::string("a\r\n\b\x7f", 5) + std::string(1, '\0') + "z";
  // The announced values match the data: 7 bytes whose sum is 97 + 13 + 10 + 8 + 127 + 0 + 122 =
  // 377, or 0x179.
  const std::string line = "LF 0x8000 7 179 v1";
  feed(session, line + "\r");
  EXPECT_EQ(events.replies, line + "\r\n") << "the load command line's carriage return gets no "
                                              "prompt";
  ASSERT_TRUE(session.receiving_image());
  // The return after the seventh byte is no longer data. It is read as an empty line, and its echo
  // and prompt are the final "\r\n>" expected below.
  feed(session, data + "\r");
  ASSERT_EQ(events.images.size(), 1u);
  EXPECT_EQ(events.images[0].command.line, line);
  EXPECT_EQ(events.images[0].data, data);
  EXPECT_TRUE(events.images[0].finished);
  EXPECT_EQ(events.images[0].receivedSum, 0x179);
  EXPECT_EQ(events.replies, line + "\r\n\r\n>") << "data is never echoed";
  EXPECT_FALSE(session.receiving_image());
  EXPECT_TRUE(session.in_loader_mode());
}

TEST_F(UnitImages, reportTheSumOfWhatArrivedWhenItDiffersFromTheAnnouncedOne) {
  // "BBA" sums to 66 + 66 + 65 = 197, or 0xc5, while the "BBB" sent gives 198, or 0xc6. The image
  // still counts as finished, and the host gets both sums to compare.
  feed(session, "LF 0 3 c5 v\rBBB");  // announces the sum of "BBA"
  ASSERT_EQ(events.images.size(), 1u);
  EXPECT_TRUE(events.images[0].finished);
  EXPECT_EQ(events.images[0].command.sum, 0xc5);
  EXPECT_EQ(events.images[0].receivedSum, 0xc6);
}

TEST_F(UnitImages, anEmptyImageEndsAtItsLine) {
  // With size 0 the image starts and finishes at the first return. The second is then an ordinary
  // empty line, which brings the prompt.
  feed(session, "LF 0 0 0 v\r\r");
  ASSERT_EQ(events.images.size(), 1u);
  EXPECT_TRUE(events.images[0].finished);
  EXPECT_EQ(events.images[0].data, "");
  EXPECT_TRUE(events.replies.ends_with("\r\n>"));
}

TEST_F(UnitImages, takeNoMoreDataThanTheBudgetAndGoOnWhereTheyStopped) {
  const std::string header = "LF 0 4 18a v\r";
  // The header is not charged to the budget: all of it is taken, plus two of the four data bytes.
  EXPECT_EQ(feed(session, header + "abcd", 2), header.size() + 2);
  EXPECT_EQ(session.image_received(), 2u);
  EXPECT_EQ(session.image_size(), 4u);
  EXPECT_EQ(feed(session, "cd", 0), 0u) << "no budget, no byte";
  // The caller offers again the bytes that were not taken. Two of them use up the budget and
  // complete the image, and the return is then read as a line. The sum carries on across the
  // feeds: 97 + 98 + 99 + 100 = 394, or 0x18a.
  EXPECT_EQ(feed(session, "cd\r", 2), 3u) << "the line after the image needs no budget";
  ASSERT_EQ(events.images.size(), 1u);
  EXPECT_EQ(events.images[0].data, "abcd");
  EXPECT_EQ(events.images[0].receivedSum, 0x18a);
}

TEST_F(UnitImages, aMalformedLoadCommandLineIsRejectedAndAnsweredAsAnyLine) {
  // The rejected line opens no image, so unlike an accepted one its return is answered with the
  // prompt, and the unit stays in loader mode.
  feed(session, "LF 0 5 XY v\r");
  EXPECT_TRUE(events.images.empty());
  ASSERT_EQ(events.rejected.size(), 1u);
  EXPECT_EQ(events.rejected[0],
            "LF 0 5 XY v: sum \"XY\" is not 1 to 4 lower-case hexadecimal digits");
  EXPECT_TRUE(events.replies.ends_with("\r\n>"));
}

TEST(UnitImagesInCommandMode, aLoadCommandLineIsOnlyALine) {
  Recorder events;
  UnitSession session(quiet(), events);
  // The line would be valid in loader mode, as 0x41 is the sum of the single byte "A". Here "A" is
  // read as a second line, so each of the two returns brings a "#".
  feed(session, "LF 0 1 41 v\rA\r");
  EXPECT_TRUE(events.images.empty());
  EXPECT_EQ(events.replies, "##");
}

}  // namespace
}  // namespace romwell::unit
