// The block transfer: the block layout by file size, the drain and CTS pacing, every way the
// transfer fails with its messages in order, the prompt check after the upload, and a stop
// while the program ends.
#include "upload/block_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "testing/rig.h"
#include "testing/temp_folder.h"
#include "upload/upload_descriptor.h"

namespace romwell {
namespace {

// Windows refuses to shorten, rewrite or delete a file while it is mapped (the image taken by
// _LA holds it until its transfer): the cases that do so are the POSIX systems' own.
#ifdef _WIN32
constexpr bool kFileChangesUnderTheImage = false;
#else
constexpr bool kFileChangesUnderTheImage = true;
#endif

using sim::Rig;
using sim::SimUnit;
using sim::TempFolder;
using Strings = std::vector<std::string>;
using Lengths = std::vector<int>;

// The texts as the operator sees them; "{path}" stands for the upload file's path.
const std::string kOverflow = "Error! Communications Port Output Buffer Overflow. Cancel upload.";
const std::string kNeverEmpties =
    "Error! Output Buffer never empties. Check RS232 connection. Cancel upload.";
const std::string kNoCts = "Error! CTS line not set. Check RS232 connection. Cancel upload.";
const std::string kPortFailure =
    "Timeout error! RS232 connection failure! Please check RS232 connection. Exiting script.";
const std::string kCancelled =
    "Upload cancelled/incomplete!!! Upload for {path} section was incomplete.";
const std::string kNoPromptAfter =
    "Error! Unable to receive prompt after upload. Upload unsuccessful. Exiting script.";
const std::string kNoPort =
    "Error! No COM port is open. Select a COM port from the RS232 Config menu. Exiting script.";

Strings with_path(Strings texts, const std::string& path) {
  for (auto& text : texts) {
    const auto at = text.find("{path}");
    if (at != std::string::npos) text.replace(at, 6, path);
  }
  return texts;
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 % 256);
  return bytes;
}

// A described file on an open port, announced to a unit in loader mode as _LD announces it.
class Transfer : public testing::Test {
 protected:
  void describe(std::size_t size, SimUnit::LoaderOptions options = {.startsInLoaderMode = true}) {
    bytes = pattern(size);
    rig.state.UploadPath = folder.write("image.bin", bytes);
    rig.state.LoadAddress = "800";
    ASSERT_TRUE(get_file_checksum(rig.loader));
    rig.openPort();
    rig.unit.behaveAsLoader(options);
    rig.port.putString(load_command_line(rig.state));
  }
  const std::string& path() const { return rig.state.UploadPath; }
  // Time of the first log entry that starts with `prefix`.
  std::int64_t timeOf(const std::string& prefix) const {
    for (const auto& entry : rig.desk.log()) {
      if (entry.what.rfind(prefix, 0) == 0) return entry.at;
    }
    ADD_FAILURE() << "no entry " << prefix;
    return 0;
  }
  // When the unit got a lone carriage return: the prompt check's tries.
  std::vector<std::int64_t> checkTimes() const {
    std::vector<std::int64_t> times;
    for (const auto& chunk : rig.unit.chunks()) {
      if (chunk.bytes == "\r") times.push_back(chunk.at);
    }
    return times;
  }
  // The moment the first block is handed over: right after the 50 ms pause.
  std::int64_t firstBlockTime() const { return timeOf("sleep 50") + 50; }

  TempFolder folder;
  Rig rig;
  std::string bytes;
};

// --- Block layout ----------------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  std::size_t size;
  Lengths blocks;
  int barBlocks;  // the block count the progress window is given
  int steps;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class LayoutTest : public Transfer, public testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, sendsWholeBlocksThenTheRestAndStepsTheBarPerBlock) {
  const auto& c = GetParam();
  describe(c.size);
  rig.state.CancelRequested = 1;  // left by an earlier failure: a new transfer clears it
  UploadButtonClick(rig.loader);
  EXPECT_EQ(rig.port.blockLengths(), c.blocks);
  EXPECT_EQ(rig.desk.entries("progress shown "),
            Strings{path() + " size " + std::to_string(c.size) + " sum " +
                    std::to_string(rig.state.FileChecksum) + " address 800 blocks " +
                    std::to_string(c.barBlocks)});
  EXPECT_EQ(rig.desk.progressSteps, c.steps);
  EXPECT_EQ(rig.state.BlockCount, c.barBlocks);
  ASSERT_EQ(rig.unit.images().size(), 1u);
  EXPECT_EQ(rig.unit.images()[0].data, bytes);
  EXPECT_TRUE(rig.desk.messages().empty());
  EXPECT_EQ(rig.state.CancelRequested, 0);
  EXPECT_TRUE(rig.state.UploadIdle);
  EXPECT_FALSE(rig.desk.progressShown);
  EXPECT_TRUE(rig.desk.configMenuVisible);
}

INSTANTIATE_TEST_SUITE_P(Cases, LayoutTest,
                         testing::Values(LayoutCase{"emptyFileSendsOneEmptyBlock", 0, {0}, 0, 1},
                                         LayoutCase{"justUnderABlock", 1999, {1999}, 0, 1},
                                         LayoutCase{"exactlyOneBlock", 2000, {2000}, 1, 1},
                                         LayoutCase{"oneByteOver", 2001, {2000, 1}, 1, 2},
                                         LayoutCase{
                                             "twoBlocksAndAHalf", 5000, {2000, 2000, 1000}, 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transfer, opensTheWindowsThenPausesThenSendsThenSettles) {
  describe(5000);
  UploadButtonClick(rig.loader);
  EXPECT_EQ(rig.desk.entries(),
            (Strings{"config menu hidden",
                     "progress shown " + path() + " size 5000 sum " +
                         std::to_string(rig.state.FileChecksum) + " address 800 blocks 2",
                     "sleep 50", "progress step", "progress step", "progress step",
                     "progress hidden", "config menu shown", "sleep 3600"}));
  // The check's carriage return follows the settle pause and brings back the prompt.
  EXPECT_EQ(checkTimes(), std::vector<std::int64_t>{firstBlockTime() + 3600});
  EXPECT_EQ(rig.state.AwaitedPrompt, ">");
}

// --- Pacing ----------------------------------------------------------------------------------

TEST_F(Transfer, aUnitThatDropsCtsAfterEachBlockPacesTheTransfer) {
  describe(5000);
  auto loader = rig.unit.onReceive;
  rig.unit.onReceive = [this, loader](std::string_view received) {
    loader(received);
    if (received != "\r") {
      rig.unit.setCts(false);
      rig.unit.setCtsAt(rig.clock.now() + 800, true);
    }
  };
  UploadButtonClick(rig.loader);
  EXPECT_TRUE(rig.desk.messages().empty());
  EXPECT_EQ(rig.unit.images()[0].data, bytes);
  const auto& chunks = rig.unit.chunks();
  ASSERT_GE(chunks.size(), 4u);
  // The header, then each block only once CTS is back.
  EXPECT_EQ(chunks[1].at, firstBlockTime());
  EXPECT_EQ(chunks[2].at - chunks[1].at, 800);
  EXPECT_EQ(chunks[3].at - chunks[2].at, 800);
}

struct CtsCase {
  const char* name;
  std::int64_t raisedAfterMs;
  bool completes;
};

void PrintTo(const CtsCase& c, std::ostream* os) {
  *os << c.name;
}

class CtsWaitTest : public Transfer, public testing::WithParamInterface<CtsCase> {};

TEST_P(CtsWaitTest, givesTheUnitAtLeast900Milliseconds) {
  const auto& c = GetParam();
  describe(100);
  auto loader = rig.unit.onReceive;
  rig.unit.onReceive = [this, loader, &c](std::string_view received) {
    loader(received);
    if (received != "\r") {
      rig.unit.setCts(false);
      rig.unit.setCtsAt(rig.clock.now() + c.raisedAfterMs, true);
    }
  };
  UploadButtonClick(rig.loader);
  if (c.completes) {
    EXPECT_TRUE(rig.desk.messages().empty());
  } else {
    ASSERT_FALSE(rig.desk.messages().empty());
    EXPECT_EQ(rig.desk.messages()[0], kNoCts);
    EXPECT_GE(timeOf("message: ") - firstBlockTime(), 900);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CtsWaitTest,
                         testing::Values(CtsCase{"backAfter899", 899, true},
                                         CtsCase{"backAfter1000", 1000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LineCase {
  const char* name;
  int baud;
  int dataBits;
  Parity parity;
  int stopBits;
  std::int64_t atLeastMs;  // 900 ms plus twice the block's time on the line
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class DrainWaitTest : public Transfer, public testing::WithParamInterface<LineCase> {};

TEST_P(DrainWaitTest, givesTheBlockTwiceItsTimeOnTheLinePlus900Milliseconds) {
  const auto& c = GetParam();
  describe(2000);
  rig.port.setBaud(c.baud);
  rig.port.setDataBits(c.dataBits);
  rig.port.setParity(c.parity);
  rig.port.setStopBits(c.stopBits);
  rig.unit.neverDrains = true;
  UploadButtonClick(rig.loader);
  ASSERT_FALSE(rig.desk.messages().empty());
  EXPECT_EQ(rig.desk.messages()[0], kNeverEmpties);
  const auto waited = timeOf("message: ") - firstBlockTime();
  EXPECT_GE(waited, c.atLeastMs);
  EXPECT_LE(waited, c.atLeastMs + 5);
}

INSTANTIATE_TEST_SUITE_P(Cases, DrainWaitTest,
                         testing::Values(
                             // 2000 bytes of 10 bits at 38400 baud: 520.8 ms on the line.
                             LineCase{"fast8N1", 38400, 8, Parity::None, 1, 1942},
                             // 10 bits at 9600 baud: 2083.3 ms.
                             LineCase{"slow8N1", 9600, 8, Parity::None, 1, 5067},
                             // 7 data bits, a parity bit and two stop bits: 11 bits, 2291.7 ms.
                             LineCase{"slow7E2", 9600, 7, Parity::Even, 2, 5484}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transfer, everyBlockGoesThroughA9600BaudLine) {
  describe(5000);
  rig.port.setBaud(9600);
  rig.unit.lineBytesPerSecond = 960;
  UploadButtonClick(rig.loader);
  EXPECT_TRUE(rig.desk.messages().empty());
  EXPECT_EQ(rig.state.CancelRequested, 0);
  EXPECT_EQ(rig.unit.images()[0].data, bytes);
  EXPECT_EQ(rig.port.blockLengths(), (Lengths{2000, 2000, 1000}));
}

// --- Failures --------------------------------------------------------------------------------

struct FailureCase {
  const char* name;
  std::size_t size;
  std::function<void(Rig&, const std::string& path)> arrange;
  Strings messages;
  Lengths blocks;
  bool progressShown;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class FailureTest : public Transfer, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, showsItsMessagesInOrderAndStopsTheScript) {
  const auto& c = GetParam();
  const std::string name = c.name;
  if (!kFileChangesUnderTheImage &&
      (name == "fileShrunkSinceItsSumWasTaken" || name == "fileDeletedBeforeTheTransfer")) {
    GTEST_SKIP() << "the file cannot change while it is mapped";
  }
  describe(c.size);
  c.arrange(rig, path());
  UploadButtonClick(rig.loader);
  EXPECT_EQ(rig.desk.messages(), with_path(c.messages, path()));
  EXPECT_EQ(rig.port.blockLengths(), c.blocks);
  EXPECT_EQ(rig.state.CancelRequested, 1);
  EXPECT_EQ(rig.desk.entries("progress shown ").size(), c.progressShown ? 1u : 0u);
  // Whatever happened, the windows and the idle flag are back as before the transfer.
  EXPECT_TRUE(rig.state.UploadIdle);
  EXPECT_FALSE(rig.desk.progressShown);
  EXPECT_TRUE(rig.desk.configMenuVisible);
}

void drop_cts_after_data(Rig& rig) {
  auto loader = rig.unit.onReceive;
  rig.unit.onReceive = [&rig, loader](std::string_view received) {
    loader(received);
    rig.unit.setCts(false);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTest,
    testing::Values(
        FailureCase{"outputBufferWithoutRoomForABlock",
                    4000,
                    [](Rig& rig, const std::string&) {
                      // After the first block, 3000 bytes stick in the output buffer.
                      rig.desk.onProcessMessages = [&rig, done = false]() mutable {
                        if (done || rig.port.blockLengths().size() != 1) return;
                        done = true;
                        rig.unit.neverDrains = true;
                        rig.port.putString(std::string(3000, 'k'));
                      };
                    },
                    {kOverflow, kCancelled, kNoPromptAfter},
                    {2000},
                    true},
        FailureCase{"outputNeverDrains",
                    5000,
                    [](Rig& rig, const std::string&) { rig.unit.neverDrains = true; },
                    {kNeverEmpties, kCancelled, kNoPromptAfter},
                    {2000},
                    true},
        FailureCase{"ctsDroppedAfterABlockForGood",
                    5000,
                    [](Rig& rig, const std::string&) { drop_cts_after_data(rig); },
                    {kNoCts, kCancelled, kNoPromptAfter},
                    {2000},
                    true},
        FailureCase{"ctsHeldLowFailsEvenAnEmptyFile",
                    0,
                    [](Rig& rig, const std::string&) { rig.unit.setCts(false); },
                    {kNoCts, kCancelled, kNoPromptAfter},
                    {0},
                    true},
        FailureCase{"fileShrunkSinceItsSumWasTaken",
                    5000,
                    [](Rig&, const std::string& path) { std::filesystem::resize_file(path, 3000); },
                    {"Error! File {path} is shorter than the 5000 bytes announced to the unit. "
                     "Cancel upload.",
                     kCancelled, kNoPromptAfter},
                    {2000},
                    true},
        FailureCase{"fileDeletedBeforeTheTransfer",
                    5000,
                    [](Rig&, const std::string& path) { std::filesystem::remove(path); },
                    {"Error opening {path}.\r"},
                    {},
                    false},
        FailureCase{"portClosedWhenTheTransferStarts",
                    5000,
                    [](Rig& rig, const std::string&) { rig.port.setOpen(false); },
                    {kNoPort, kCancelled},
                    {},
                    false},
        FailureCase{"noPromptAfterACompleteTransfer",
                    5000,
                    [](Rig& rig, const std::string&) {
                      rig.unit.behaveAsLoader({.startsInLoaderMode = true, .silent = true});
                    },
                    {kNoPromptAfter},
                    {2000, 2000, 1000},
                    true},
        FailureCase{"portErrorMidBlock",
                    5000,
                    [](Rig& rig, const std::string&) {
                      // The device goes away part-way into the second block.
                      rig.unit.failAfterBytes = rig.unit.received().size() + 3000;
                    },
                    // The operator is told why.
                    {kPortFailure + " (the device has gone away)"},
                    {2000, 2000},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// A device lost part-way into a block is a fact of its own for the host, before the one
// message about it.
TEST_F(Transfer, aDeviceLostMidBlockIsReportedAsLostOnce) {
  describe(5000);
  rig.unit.failAfterBytes = rig.unit.received().size() + 3000;
  UploadButtonClick(rig.loader);
  const auto entries = rig.desk.entries();
  const auto lost = std::find(entries.begin(), entries.end(), "port lost:  | the device has gone away");
  ASSERT_NE(lost, entries.end()) << testing::PrintToString(entries);
  EXPECT_EQ(rig.desk.entries("port lost: ").size(), 1u);
  const auto message = std::find_if(entries.begin(), entries.end(), [](const std::string& e) {
    return e.rfind("message: ", 0) == 0;
  });
  EXPECT_LT(lost, message);
}

TEST_F(Transfer, aPortClosedOnPurposeIsNoLoss) {
  describe(5000);
  rig.port.setOpen(false);
  UploadButtonClick(rig.loader);
  EXPECT_FALSE(rig.desk.messages().empty());
  EXPECT_TRUE(rig.desk.entries("port lost: ").empty());
}

TEST_F(Transfer, aShrunkFileSendsNoFillerInPlaceOfItsMissingBytes) {
  if (!kFileChangesUnderTheImage) GTEST_SKIP() << "the file cannot change while it is mapped";
  describe(5000, {.startsInLoaderMode = true, .silent = true});
  std::filesystem::resize_file(path(), 3000);
  UploadButtonClick(rig.loader);
  // Only the first whole block went out; the check's carriage returns follow it.
  EXPECT_EQ(rig.unit.images()[0].data, bytes.substr(0, 2000) + "\r\r\r");
}

// The file is let go once its bytes have gone (a build may write it anew meanwhile); a second
// upload of the same descriptor reads it again and is held to the announced sum.
TEST_F(Transfer, theFileIsLetGoOnceSentAndASecondUploadIsHeldToTheAnnouncedSum) {
  describe(5000, {.startsInLoaderMode = true, .silent = true});
  UploadButtonClick(rig.loader);
  EXPECT_EQ(rig.state.UploadBytes, nullptr);
  std::string changed = bytes;
  changed[4500] = static_cast<char>(changed[4500] + 1);
  folder.write("image.bin", changed);
  rig.port.putString(load_command_line(rig.state));
  UploadButtonClick(rig.loader);
  const auto& shown = rig.desk.messages();
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& m) {
    return m.find("changed after its sum was taken") != std::string::npos;
  }));
  EXPECT_TRUE(rig.state.UploadStepFailed);
}

// The bytes that complete an image are the bytes announced: a file replaced after its sum was
// taken never reaches the unit whole.
TEST_F(Transfer, aFileChangedAfterItsSumWasTakenIsStoppedBeforeItsLastBlock) {
  if (!kFileChangesUnderTheImage) GTEST_SKIP() << "the file cannot change while it is mapped";
  describe(5000, {.startsInLoaderMode = true, .silent = true});
  const std::uint32_t announced = rig.state.FileChecksum;
  // One byte of the last block one higher: the whole file then sums to one more.
  std::string changed = bytes;
  changed[4500] = static_cast<char>(changed[4500] + 1);
  folder.write("image.bin", changed);
  UploadButtonClick(rig.loader);
  ASSERT_EQ(rig.unit.images().size(), 1u);
  EXPECT_EQ(rig.unit.images()[0].data, changed.substr(0, 4000) + "\r\r\r")
      << "the last block must not go out";
  char sums[2][8];
  std::snprintf(sums[0], sizeof sums[0], "%04x", (announced + 1) % 65536);
  std::snprintf(sums[1], sizeof sums[1], "%04x", announced);
  ASSERT_FALSE(rig.desk.messages().empty());
  EXPECT_EQ(rig.desk.messages().front(),
            "Error! File " + path() + " changed after its sum was taken: its bytes sum to " +
                sums[0] + ", not the " + sums[1] +
                " announced to the unit. The last block was not sent. Cancel upload.");
  EXPECT_TRUE(rig.state.UploadStepFailed);
}

// --- The prompt check after the upload -------------------------------------------------------

struct CheckCase {
  const char* name;
  // Counted as the unit counts them: the load command line's carriage return is the first,
  // the check's first try the second.
  int answerFromCarriageReturn;
  std::int64_t answerDelayMs;
  std::size_t carriageReturns;
  bool passes;
  int ticksAfter;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

class PromptCheckTest : public Transfer, public testing::WithParamInterface<CheckCase> {};

TEST_P(PromptCheckTest, triesThreeTimesWithLongerPatienceAtTheEnd) {
  const auto& c = GetParam();
  describe(100, {.startsInLoaderMode = true,
                 .answerFromCarriageReturn = c.answerFromCarriageReturn,
                 .answerDelayMs = c.answerDelayMs});
  UploadButtonClick(rig.loader);
  const auto cr = checkTimes();
  ASSERT_EQ(cr.size(), c.carriageReturns);
  EXPECT_EQ(rig.state.CancelRequested, c.passes ? 0 : 1);
  EXPECT_EQ(rig.desk.messages(), c.passes ? Strings{} : Strings{kNoPromptAfter});
  EXPECT_EQ(rig.state.PromptTimeoutTicks, c.ticksAfter);
  EXPECT_EQ(cr[0], firstBlockTime() + 3600);
  if (c.carriageReturns >= 2) {
    EXPECT_GE(cr[1] - cr[0], 20 * 55 + 500);
    EXPECT_LE(cr[1] - cr[0], 21 * 55 + 500);
  }
  if (c.carriageReturns >= 3) {
    EXPECT_GE(cr[2] - cr[1], 20 * 55);
    EXPECT_LE(cr[2] - cr[1], 21 * 55);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromptCheckTest,
    testing::Values(CheckCase{"firstTry", 2, 0, 1, true, 20},
                    CheckCase{"secondTry", 3, 0, 2, true, 20},
                    CheckCase{"thirdTryCatchesALatePrompt", 4, 5000, 3, true, 255},
                    CheckCase{"tooLateEvenForTheThirdTry", 4, 9500, 3, false, 255}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The program ending ----------------------------------------------------------------------

TEST_F(Transfer, whenTheProgramEndsNothingMoreIsSentOrShown) {
  describe(5000);
  rig.desk.onProcessMessages = [this] {
    if (rig.port.blockLengths().size() == 1) rig.desk.quit = true;
  };
  UploadButtonClick(rig.loader);
  EXPECT_EQ(rig.port.blockLengths(), Lengths{2000});
  EXPECT_TRUE(rig.desk.messages().empty());
  EXPECT_EQ(rig.unit.images()[0].data, bytes.substr(0, 2000));
  EXPECT_EQ(rig.desk.entries("sleep ").back(), "50") << "no settle pause";
  EXPECT_TRUE(rig.state.UploadIdle);
  EXPECT_FALSE(rig.desk.progressShown);
  EXPECT_TRUE(rig.desk.configMenuVisible);
}

}  // namespace
}  // namespace romwell
