// The text channel: the prompt matcher, the tick bounds, the exchange's discards and holds,
// the output-buffer refusal, and what a closed port or an ending program does.
#include <gtest/gtest.h>

#include "link/prompt_exchange.h"
#include "testing/rig.h"

namespace romwell {
namespace {

using sim::Rig;

// One prompt and one stream of bytes, with the place where the prompt must be recognised.
struct MatchCase {
  const char* name;
  std::string prompt;
  std::string stream;
  int completesAt;  // index of the byte that completes the prompt, -1 for none
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class PromptMatcherTest : public testing::TestWithParam<MatchCase> {};

TEST_P(PromptMatcherTest, findsThePromptExactlyWhereItCompletes) {
  const auto& c = GetParam();
  // The matcher keeps its progress between bytes, so each case starts with a new one.
  PromptMatcher matcher(c.prompt);
  int found = -1;
  for (std::size_t i = 0; i < c.stream.size(); ++i) {
    if (matcher.feed(c.stream[i])) {
      // The first completion counts; reading on could replace it with a later one.
      found = static_cast<int>(i);
      break;
    }
  }
  EXPECT_EQ(found, c.completesAt);
}

// The overlap rows fail a matcher that starts from nothing after a mismatch. In "abaabab" the
// fourth byte breaks "aba", but is itself the start of the "abab" that completes at index 6. In
// "aaab" the third "a" must keep two matched bytes, so that "b" completes "aab" at index 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PromptMatcherTest,
    testing::Values(MatchCase{"singleCharAfterNoise", ">", "abc>", 3},
                    MatchCase{"caseSensitive", "ok", "OK", -1},
                    MatchCase{"restartOnRepeatedFirstChar", "ab", "aab", 2},
                    MatchCase{"overlappingPrefixIsFound", "aab", "aaab", 3},
                    MatchCase{"longerOverlap", "abab", "abaabab", 6},
                    MatchCase{"partialAtEndIsNotFound", "LDR>", "xxLDR", -1},
                    MatchCase{"secondOccurrence", "#", "ab#", 2},
                    MatchCase{"highBytes", "\xff>", "\xff\xff>", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PromptMatcher, findsEveryOccurrenceInAStream) {
  PromptMatcher matcher("aa");
  int hits = 0;
  for (char c : std::string("aaaa")) hits += matcher.feed(c) ? 1 : 0;
  // The pairs end at indexes 1, 2 and 3, so after a hit the last "a" must still count as the start
  // of the next one.
  EXPECT_EQ(hits, 3);
}

class PromptWaitTest : public testing::Test {
 protected:
  void SetUp() override {
    rig.openPort();
    rig.state.AwaitedPrompt = ">";
  }
  Rig rig;
};

// A wait of N ticks lasts at least N x 55 ms and less than (N + 1) x 55 ms, wherever in a
// tick it starts.
TEST_F(PromptWaitTest, silentUnitGivesUpWithinTheTickBounds) {
  for (int ticks : {20, 170}) {
    // Just after a tick, in its middle and just before the next one. For 20 ticks the wait must
    // last from 1100 to below 1155 ms at all three; for 170 ticks, from 9350 to below 9405.
    for (std::int64_t offset : {1, 27, 54}) {
      rig.clock.set(55 * 1000 + offset);
      rig.state.PromptTimeoutTicks = ticks;
      const auto start = rig.clock.now();
      EXPECT_FALSE(SendCOMCmd_GetPrompt(rig.loader, "\r"));
      const auto waited = rig.clock.now() - start;
      EXPECT_GE(waited, ticks * 55) << ticks << " ticks from offset " << offset;
      EXPECT_LT(waited, (ticks + 1) * 55) << ticks << " ticks from offset " << offset;
    }
  }
}

TEST_F(PromptWaitTest, probingForcesTwentyTicks) {
  // This would mean at least 14025 ms if the probing flag did not override it.
  rig.state.PromptTimeoutTicks = 255;
  rig.state.Probing = 1;
  const auto start = rig.clock.now();
  EXPECT_FALSE(SendCOMCmd_GetPrompt(rig.loader, "\r"));
  EXPECT_GE(rig.clock.now() - start, 1100);
  EXPECT_LT(rig.clock.now() - start, 1155);
}

TEST_F(PromptWaitTest, promptIsSeenTheMomentItArrives) {
  rig.state.PromptTimeoutTicks = 20;
  // The answer is triggered by the command itself, so its 480 ms count from the moment of sending.
  rig.unit.onReceive = [&](std::string_view) { rig.unit.sendToHost("abc>", 480); };
  const auto start = rig.clock.now();
  EXPECT_TRUE(SendCOMCmd_GetPrompt(rig.loader, "\r"));
  EXPECT_EQ(rig.clock.now() - start, 480);
  EXPECT_EQ(rig.unit.received(), "\r");
}

TEST_F(PromptWaitTest, promptArrivingAfterTheLimitDoesNotCount) {
  rig.state.PromptTimeoutTicks = 20;
  // 1160 ms is past the longest possible wait of 20 ticks, 1155 ms, so the answer is late wherever
  // in a tick the wait began.
  rig.unit.onReceive = [&](std::string_view) { rig.unit.sendToHost(">", 1160); };
  EXPECT_FALSE(SendCOMCmd_GetPrompt(rig.loader, "\r"));
}

TEST_F(PromptWaitTest, emptyPromptIsMetAtOnceAndInputIsStillDiscarded) {
  rig.state.AwaitedPrompt = "";
  rig.unit.sendToHost("old");
  // Delivers "old" to the port now, so that it is waiting there when the exchange begins.
  rig.clock.runDue();
  rig.unit.onReceive = [&](std::string_view) { rig.unit.sendToHost("new"); };
  const auto start = rig.clock.now();
  EXPECT_TRUE(SendCOMCmd_GetPrompt(rig.loader, "\r"));
  // The simulated clock has not moved, so the empty prompt was met without any wait.
  EXPECT_EQ(rig.clock.now(), start);
  rig.clock.runDue();
  // "old" was dropped before sending; the answer to the CR arrives after the exchange.
  std::string left;
  while (auto c = rig.port.getChar()) left.push_back(static_cast<char>(*c));
  EXPECT_EQ(left, "new");
}

TEST_F(PromptWaitTest, whatArrivedBeforeTheExchangeIsDiscarded) {
  rig.state.PromptTimeoutTicks = 20;
  // The very prompt that is awaited: if it were not discarded before sending, the exchange would
  // succeed on it.
  rig.unit.sendToHost(">");
  rig.clock.runDue();
  EXPECT_FALSE(SendCOMCmd_GetPrompt(rig.loader, "\r"));
}

TEST_F(PromptWaitTest, textAfterThePromptIsDiscarded) {
  rig.state.PromptTimeoutTicks = 20;
  rig.unit.onReceive = [&](std::string_view) { rig.unit.sendToHost("> and more"); };
  EXPECT_TRUE(SendCOMCmd_GetPrompt(rig.loader, "\r"));
  // The rest of the text came in together with the prompt and must be gone from the port as well.
  EXPECT_FALSE(rig.port.charReady());
}

TEST_F(PromptWaitTest, theTerminalSeesNothingThatTheWaitReads) {
  std::string terminal;
  rig.port.setDataListener([&](std::string_view bytes) { terminal.append(bytes); });
  rig.state.PromptTimeoutTicks = 20;
  rig.unit.onReceive = [&](std::string_view) { rig.unit.sendToHost("boot>", 100); };
  EXPECT_TRUE(SendCOMCmd_GetPrompt(rig.loader, "\r"));
  EXPECT_EQ(terminal, "");
  // The listener is held back for the length of the exchange and released afterwards; "later"
  // proves that it works again.
  EXPECT_FALSE(rig.port.listenersHeld());
  rig.unit.sendToHost("later");
  rig.clock.runDue();
  EXPECT_EQ(terminal, "later");
}

TEST_F(PromptWaitTest, aChangeOfTheAwaitedPromptDuringTheWaitDoesNotAffectIt) {
  rig.state.PromptTimeoutTicks = 20;
  // The wait must go by the ">" it began with: the unit sends the new "#", and the exchange still
  // reports no prompt.
  rig.desk.onProcessMessages = [&] { rig.state.AwaitedPrompt = "#"; };
  rig.unit.onReceive = [&](std::string_view) { rig.unit.sendToHost("#", 10); };
  EXPECT_FALSE(SendCOMCmd_GetPrompt(rig.loader, "\r"));
}

TEST_F(PromptWaitTest, overflowRefusesATextExactlyAsLongAsTheFreeSpace) {
  // Nothing leaves the buffer, so its fill level stays where the test puts it.
  rig.unit.neverDrains = true;
  rig.port.putString(std::string(kOutputBufferSize - 10, 'x'));
  ASSERT_EQ(rig.port.outBuffFree(), 10);
  EXPECT_FALSE(SendString(rig.loader, "0123456789"));
  EXPECT_EQ(rig.desk.messages(),
            std::vector<std::string>{"Error! Communications Port Output Buffer Overflow"});
  // The refused text was not written in part either. With 10 bytes free, 10 characters are refused
  // and 9 accepted, so a text must be shorter than the free space.
  EXPECT_EQ(rig.port.outBuffUsed(), kOutputBufferSize - 10);
  EXPECT_TRUE(SendString(rig.loader, "012345678"));
  EXPECT_EQ(rig.port.outBuffUsed(), kOutputBufferSize - 1);
}

TEST_F(PromptWaitTest, refusedTextStillWaitsAndTimesOut) {
  rig.unit.neverDrains = true;
  rig.port.putString(std::string(kOutputBufferSize, 'x'));
  rig.state.PromptTimeoutTicks = 20;
  const auto start = rig.clock.now();
  EXPECT_FALSE(SendCOMCmd_GetPrompt(rig.loader, "\r"));
  // The refusal does not cut the exchange short: it still waits its 20 ticks, and the overflow is
  // reported once.
  EXPECT_GE(rig.clock.now() - start, 1100);
  EXPECT_EQ(rig.desk.messages().size(), 1u);
}

TEST_F(PromptWaitTest, unsentOutputIsDroppedAfterTheExchange) {
  // With CTS off the text stays in the output buffer. Switching it on again at the end would let
  // through anything the exchange had left there.
  rig.unit.setCts(false);
  rig.state.PromptTimeoutTicks = 20;
  EXPECT_FALSE(SendCOMCmd_GetPrompt(rig.loader, "ver\r"));
  EXPECT_EQ(rig.port.outBuffUsed(), 0);
  rig.unit.setCts(true);
  EXPECT_EQ(rig.unit.received(), "");
}

TEST_F(PromptWaitTest, anEndingProgramSendsNothingAndReportsNoPrompt) {
  rig.desk.quit = true;
  // This unit would answer the "\r" with the awaited ">", so the failure can come from the quit
  // request alone.
  rig.unit.behaveAsLoader({.startsInLoaderMode = true});
  EXPECT_FALSE(SendCOMCmd_GetPrompt(rig.loader, "\r"));
  EXPECT_EQ(rig.unit.received(), "");
}

TEST_F(PromptWaitTest, aCloseDuringTheWaitEndsItWithoutAPrompt) {
  rig.state.PromptTimeoutTicks = 170;
  rig.clock.scheduleIn(300, [&] { rig.desk.quit = true; });
  const auto start = rig.clock.now();
  EXPECT_FALSE(SendCOMCmd_GetPrompt(rig.loader, "\r"));
  // The wait ends at the moment of the request, 300 ms in, and not after the 9350 ms that 170
  // ticks last.
  EXPECT_EQ(rig.clock.now() - start, 300);
}

// The port is never opened here. send_command returns quietly although it has text to send, while
// the two exchange calls throw PortError and leave it to the caller; none of them shows a message.
TEST(SendOnClosedPort, sendCommandSendsNothingWhileTheExchangeRaises) {
  Rig rig;
  rig.state.CommandBuffer = "ver\r";
  EXPECT_NO_THROW(send_command(rig.loader));
  EXPECT_THROW(SendString(rig.loader, "x"), PortError);
  EXPECT_THROW(SendCOMCmd_GetPrompt(rig.loader, "\r"), PortError);
  EXPECT_TRUE(rig.desk.messages().empty());
}

TEST(SendCommand, emptyBufferSendsNothingAndShowsNothing) {
  Rig rig;
  // The port is open, so it is the empty buffer and not a closed port that keeps anything from
  // being sent.
  rig.openPort();
  rig.state.CommandBuffer.clear();
  send_command(rig.loader);
  EXPECT_EQ(rig.unit.received(), "");
  EXPECT_TRUE(rig.desk.messages().empty());
}

}  // namespace
}  // namespace romwell
