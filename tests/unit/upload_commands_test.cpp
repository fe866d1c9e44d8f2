// The upload commands _LF, _LA, _LV and _LD: the whole upload as the unit receives it, the
// chain flags that order the commands, the version text, the capacities of the fields, and the
// ways _LD stops the script.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "testing/rig.h"
#include "testing/temp_folder.h"

namespace romwell {
namespace {

// Windows refuses to shorten, rewrite or delete a file while it is mapped (the image taken by
// _LA holds it until its transfer): the cases that do so are the POSIX systems' own.
#ifdef _WIN32
constexpr bool kFileChangesUnderTheImage = false;
#else
// An ordinary constant rather than an #ifdef around the test, so the case it guards is compiled on
// every system and skipped at run time.
constexpr bool kFileChangesUnderTheImage = true;
#endif

using sim::Rig;
using sim::SimUnit;
using sim::TempFolder;
using Strings = std::vector<std::string>;

// Since 31 is odd, the values run through all 256 bytes before they repeat, so carriage returns,
// zero bytes and bytes above 127 are all in the upload. Byte 9, for example, is 279 % 256 = 23.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 256);
  return bytes;
}

// The sum as the load command line carries it: the low 16 bits in lower-case hexadecimal without
// leading zeros. The loop variable is unsigned char because a signed char would subtract for bytes
// above 127. Four digits and the terminator fit the buffer.
std::string hex_sum(const std::string& bytes) {
  unsigned sum = 0;
  for (unsigned char c : bytes) sum += c;
  char text[8];
  std::snprintf(text, sizeof text, "%x", sum % 65536);
  return text;
}

// A unit in loader mode on an open port, its prompt awaited as after a successful _TC, and a
// folder with the file to upload.
class Upload : public testing::Test {
 protected:
  Upload() {
    rig.openPort();
    rig.unit.behaveAsLoader({.startsInLoaderMode = true});
    // Set by hand because no _TC runs here; _LD waits for this prompt before it announces
    // anything.
    rig.state.AwaitedPrompt = ">";
    bytes = pattern(5000);
    file = folder.write("image.bin", bytes);
  }
  // Runs the lines in order; "{file}" stands for the upload file, "{missing}" for a path that
  // does not exist, and the line "!delete" deletes the upload file. Stops at a stopping line.
  bool run(const Strings& lines) {
    // Each line is copied because expand replaces its placeholders. The result is false as soon as
    // one command stops the script, and the lines after it aren't run.
    for (std::string line : lines) {
      if (line == "!delete") {
        std::filesystem::remove(file);
        continue;
      }
      line = expand(line);
      if (!rig.runLine(line)) return false;
    }
    return true;
  }
  // Replaces the first occurrence of each placeholder only, which is enough for lines and messages
  // that name a path once.
  std::string expand(std::string text) const {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{file}", file},
                                     {"{missing}", folder.file("missing.bin")}}) {
      const auto at = text.find(key);
      if (at != std::string::npos) text.replace(at, key.size(), value);
    }
    return text;
  }
  Strings expand(Strings texts) const {
    for (auto& text : texts) text = expand(text);
    return texts;
  }

  // Declared before rig and therefore destroyed after it, so whatever the rig still holds of the
  // upload file is let go before the folder goes.
  TempFolder folder;
  Rig rig;
  // The contents of the upload file as written. A test that writes the file again has to keep both
  // in step.
  std::string bytes;
  std::string file;
};

// --- The whole upload ------------------------------------------------------------------------

TEST_F(Upload, theUnitReceivesPromptCheckLoadCommandLineBlocksAndCheckInOrderAndOnTime) {
  ASSERT_TRUE(run({"_LF {file}", "_LA 800", "_LV 1.2a"}));
  EXPECT_TRUE(rig.unit.received().empty()) << "describing the file sends nothing";
  const auto t0 = rig.clock.now();
  ASSERT_TRUE(rig.runLine("_LD"));

  // The line the unit should see: address as typed, size in decimal, sum in hexadecimal, and the
  // version in capitals although it was given as 1.2a.
  const std::string header = "LF 800 5000 " + hex_sum(bytes) + " 1.2A";
  const auto& chunks = rig.unit.chunks();
  // The three chunks are the prompt check with the load command line, the image, and the closing
  // check. No time passes between the first carriage return and the line, so they arrive together.
  ASSERT_EQ(chunks.size(), 3u);
  // The prompt answers at once, so the load command line follows the carriage return at t0.
  EXPECT_EQ(chunks[0].at, t0);
  EXPECT_EQ(chunks[0].bytes, "\r" + header + "\r");
  // 500 ms pause, 50 ms once the progress window is up, then every block.
  EXPECT_EQ(chunks[1].at, t0 + 550);
  EXPECT_EQ(chunks[1].bytes, bytes);
  // The settle pause, then the check's carriage return.
  EXPECT_EQ(chunks[2].at, t0 + 550 + 3600);
  EXPECT_EQ(chunks[2].bytes, "\r");

  ASSERT_EQ(rig.unit.images().size(), 1u);
  EXPECT_EQ(rig.unit.images()[0].header, header);
  EXPECT_EQ(rig.unit.images()[0].data, bytes);
  // The pauses account for all the time that passes: 500 + 50 gives the 550 ms before the data,
  // and 3600 more gives the 4150 ms of the last carriage return.
  EXPECT_EQ(rig.desk.entries("sleep "), (Strings{"500", "50", "3600"}));
  EXPECT_TRUE(rig.desk.messages().empty());
  EXPECT_EQ(rig.state.CancelRequested, 0);
  // A second try would have raised this to 255, as the test of a silent unit shows.
  EXPECT_EQ(rig.state.PromptTimeoutTicks, 20) << "the check passed at its first try";
}

// The first _LD used up VersionReady. Without that flag the command sends nothing, yet the script
// goes on.
TEST_F(Upload, aSecondLdAfterACompletedOneDoesNothing) {
  ASSERT_TRUE(run({"_LF {file}", "_LA 800", "_LV 1.0", "_LD"}));
  rig.unit.clearRecord();
  EXPECT_TRUE(rig.runLine("_LD"));
  EXPECT_TRUE(rig.unit.received().empty());
  EXPECT_EQ(rig.unit.images().size(), 1u);
}

TEST_F(Upload, aFailedTransferLetsLdGoOnButSetsTheStopFlag) {
  ASSERT_TRUE(run({"_LF {file}", "_LA 800", "_LV 1.0"}));
  // The unit drops CTS for good once data arrives.
  auto loader = rig.unit.onReceive;
  // Wraps the loader's own handler, held by copy since onReceive is being replaced. The handler
  // runs first so that the received bytes are recorded before they are looked at. The load command
  // line alone leaves the image's data empty, so CTS drops only during the transfer.
  rig.unit.onReceive = [this, loader](std::string_view received) {
    loader(received);
    if (!rig.unit.images().empty() && !rig.unit.images()[0].data.empty()) rig.unit.setCts(false);
  };
  EXPECT_TRUE(rig.runLine("_LD"));
  EXPECT_EQ(rig.desk.messages()[0],
            "Error! CTS line not set. Check RS232 connection. Cancel upload.");
  EXPECT_EQ(rig.state.CancelRequested, 1);
  // The failed transfer has still used up the flag, so another _LD would need a new _LV first. A
  // missing prompt or a closed port leaves it set.
  EXPECT_FALSE(rig.state.VersionReady);
}

// --- The chain flags -------------------------------------------------------------------------

struct ChainCase {
  const char* name;
  Strings lines;
  // The flags expected after the last line, not after each one.
  bool fileReady, addressReady, versionReady;
  // May contain the placeholders of run, which are expanded before the comparison because the
  // folder's path is known only at run time.
  Strings messages;
  std::size_t uploads;
};

void PrintTo(const ChainCase& c, std::ostream* os) {
  *os << c.name;
}

class ChainTest : public Upload, public testing::WithParamInterface<ChainCase> {};

#ifdef _WIN32
// True when the lines delete the file while _LA's image holds it (after an _LA, before the
// next _LF lets it go): Windows refuses to delete a mapped file.
bool deletesTheTakenFile(const Strings& lines) {
  bool taken = false;
  for (const auto& line : lines) {
    // Only the start of the line is compared, so arguments don't matter. For "_LA 800", "_LF
    // {file}", "!delete" the _LF has cleared taken again and the case runs; for "_LA 800",
    // "!delete" it is skipped.
    if (line.rfind("_LA", 0) == 0) taken = true;
    if (line.rfind("_LF", 0) == 0) taken = false;
    if (line == "!delete" && taken) return true;
  }
  return false;
}
#endif

TEST_P(ChainTest, eachCommandRunsOnlyAfterItsPredecessor) {
  const auto& c = GetParam();
#ifdef _WIN32
  if (deletesTheTakenFile(c.lines)) GTEST_SKIP() << "the file cannot be deleted while it is mapped";
#endif
  // No case in this suite stops the script: a command out of turn is ignored, and a missing file
  // only gives a message.
  EXPECT_TRUE(run(c.lines));
  EXPECT_EQ(rig.state.FileReady, c.fileReady);
  EXPECT_EQ(rig.state.AddressReady, c.addressReady);
  EXPECT_EQ(rig.state.VersionReady, c.versionReady);
  EXPECT_EQ(rig.desk.messages(), expand(c.messages));
  EXPECT_EQ(rig.unit.images().size(), c.uploads);
}

// Each command consumes its predecessor's flag and sets its own: _LF sets FileReady, _LA trades it
// for AddressReady, _LV trades that for VersionReady, and _LD uses that up. A missing value still
// consumes the flag but sets none. Flags further along are left alone, so after "_LA 800", "_LF
// {file}", "!delete", "_LA 900" the failed second _LA leaves AddressReady set from the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChainTest,
    testing::Values(
        ChainCase{"lfOfAFileThatOpens", {"_LF {file}"}, true, false, false, {}, 0},
        ChainCase{"lfOfAMissingFile",
                  {"_LF {missing}"},
                  false,
                  false,
                  false,
                  {"Error! Unable to open file {missing}. Cannot upload file."},
                  0},
        ChainCase{"lfWithoutBlankDoesNothing", {"_LF"}, false, false, false, {}, 0},
        ChainCase{"laTakesTheFile", {"_LF {file}", "_LA 800"}, false, true, false, {}, 0},
        ChainCase{"laBeforeLfDoesNothing", {"_LA 800"}, false, false, false, {}, 0},
        ChainCase{"laWithoutValueStillUsesUpFileReady",
                  {"_LF {file}", "_LA"},
                  false,
                  false,
                  false,
                  {},
                  0},
        ChainCase{"aSecondLaDoesNothing",
                  {"_LF {file}", "_LA 800", "_LA 900"},
                  false,
                  true,
                  false,
                  {},
                  0},
        ChainCase{"laOfAFileDeletedAfterLfKeepsAddressReady",
                  {"_LF {file}", "_LA 800", "_LF {file}", "!delete", "_LA 900"},
                  false,
                  true,
                  false,
                  {"Error opening file {file}. Unable to get file checksum"},
                  0},
        ChainCase{
            "lvTakesTheAddress", {"_LF {file}", "_LA 800", "_LV 1.0"}, false, false, true, {}, 0},
        ChainCase{"lvBeforeLaDoesNothing", {"_LF {file}", "_LV 1.0"}, true, false, false, {}, 0},
        ChainCase{"lvWithoutValueStillUsesUpAddressReady",
                  {"_LF {file}", "_LA 800", "_LV"},
                  false,
                  false,
                  false,
                  {},
                  0},
        ChainCase{"lvDateOfAVanishedFileStillSetsVersionReady",
                  {"_LF {file}", "_LA 800", "!delete", "_LV DATE"},
                  false,
                  false,
                  true,
                  {"Error opening file {file}"},
                  0},
        ChainCase{"ldUploadsAndUsesUpVersionReady",
                  {"_LF {file}", "_LA 800", "_LV 1.0", "_LD"},
                  false,
                  false,
                  false,
                  {},
                  1},
        ChainCase{
            "ldBeforeLvDoesNothing", {"_LF {file}", "_LA 800", "_LD"}, false, true, false, {}, 0},
        ChainCase{"aNewLfLeavesTheLaterFlagsSet",
                  {"_LF {file}", "_LA 800", "_LV 1.0", "_LF {file}"},
                  true,
                  false,
                  true,
                  {},
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Arguments -------------------------------------------------------------------------------

TEST_F(Upload, lfTakesAPathWithEmbeddedBlanks) {
  // The blanks between command and path are skipped, while the one inside the path belongs to it.
  const std::string spaced = folder.write("a b.bin", "xyz");
  EXPECT_TRUE(rig.runLine("_LF   " + spaced));
  EXPECT_EQ(rig.state.UploadPath, spaced);
  EXPECT_TRUE(rig.state.FileReady);
}

struct VersionCase {
  const char* name;
  std::string line;
  std::string version;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.name;
}

class VersionTest : public Upload, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, upperCasesTheTextAndTakesTheFileDateForDate) {
  std::tm written{};
  // std::tm counts years from 1900 and months from 0, so this and the next line give March 2002.
  written.tm_year = 2002 - 1900;
  written.tm_mon = 2;
  written.tm_mday = 7;
  written.tm_hour = 9;
  written.tm_min = 5;
  written.tm_sec = 9;
  // Lets mktime work out whether daylight saving time applies, so the local time read back is the
  // one written here in any time zone.
  written.tm_isdst = -1;
  // The file's time has to be set before the commands run, since _LV DATE takes the version from
  // it.
  std::filesystem::last_write_time(
      file, std::chrono::file_clock::from_sys(
                std::chrono::system_clock::from_time_t(std::mktime(&written))));
  ASSERT_TRUE(run({"_LF {file}", "_LA 800", GetParam().line}));
  EXPECT_EQ(rig.state.LoadVersion, GetParam().version);
  EXPECT_TRUE(rig.state.VersionReady);
}

// The file is written at 9:05:09 but the version reads 9:05:08: the seconds come out as an even
// number, rounded down. Month, day and hour have no leading zero, minutes and seconds do. DATE is
// the keyword in either case, but a trailing blank makes it plain text, and bytes outside ASCII
// pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTest,
    testing::Values(VersionCase{"smallLettersBecomeCapitals", "_LV 1.2a", "1.2A"},
                    VersionCase{"blanksAndSignsStay", "_LV   v 1.0-rc_b", "V 1.0-RC_B"},
                    VersionCase{"highBytesStay", "_LV \xe9t\xe9", "\xe9T\xe9"},
                    VersionCase{"dateInCapitals", "_LV DATE", "3/7/2002_9:05:08"},
                    VersionCase{"dateInSmallLetters", "_LV date", "3/7/2002_9:05:08"},
                    VersionCase{"dateWithATrailingBlankIsText", "_LV DATE ", "DATE "}),
    [](const auto& info) { return std::string(info.param.name); });

struct CapacityCase {
  const char* name;
  std::string command;
  // Length of the value alone, without the command and its blank.
  std::size_t length;
  bool fits;
  std::string limitText;  // how the message names the limit
};

void PrintTo(const CapacityCase& c, std::ostream* os) {
  *os << c.name;
}

class CapacityTest : public Upload, public testing::WithParamInterface<CapacityCase> {};

TEST_P(CapacityTest, aValueOverItsFieldStopsTheScriptAndIsNotStored) {
  const auto& c = GetParam();
  // Each command's predecessors, so that it runs.
  if (c.command == "_LA") {
    ASSERT_TRUE(run({"_LF {file}"}));
  } else if (c.command == "_LV") {
    ASSERT_TRUE(run({"_LF {file}", "_LA 800"}));
  }
  // Returns a reference to the live field, so the values before and after the command must be
  // copied into strings. Two references would name the same string and compare equal whatever
  // happened.
  auto field = [&]() -> const std::string& {
    if (c.command == "_LF") return rig.state.UploadPath;
    if (c.command == "_LA") return rig.state.LoadAddress;
    return rig.state.LoadVersion;
  };
  const std::string before = field();
  const std::string value(c.length, 'A');
  const std::string line = c.command + " " + value;
  // A value that is too long stops the script, unlike a command out of turn or a missing file.
  EXPECT_EQ(rig.runLine(line), c.fits);
  const std::string after = field();
  if (c.fits) {
    EXPECT_EQ(after, value);
  } else {
    // The old value survives whole: an oversized one is neither stored nor cut to fit.
    EXPECT_EQ(after, before);
    ASSERT_EQ(rig.desk.messages().size(), 1u);
    const std::string text = rig.desk.messages()[0];
    EXPECT_NE(text.find(c.limitText), std::string::npos) << text;
    // The message also quotes the complete script line, so the user can find it.
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
}

// The limits count characters of the value: an address of 49 is stored and one of 50 stops the
// script, and likewise 89 and 90 for the version.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapacityTest,
    testing::Values(CapacityCase{"addressOf49Fits", "_LA", 49, true, ""},
                    CapacityCase{"addressOf50Stops", "_LA", 50, false, "49 characters"},
                    CapacityCase{"versionOf89Fits", "_LV", 89, true, ""},
                    CapacityCase{"versionOf90Stops", "_LV", 90, false, "89 characters"},
                    CapacityCase{"pathOf300Stops", "_LF", 300, false, "299 characters"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- How _LD stops the script ----------------------------------------------------------------

TEST_F(Upload, ldWithNoPortOpenStopsAtOnce) {
  ASSERT_TRUE(run({"_LF {file}", "_LA 800", "_LV 1.0"}));
  // Closed only after the three describing commands have run, so that _LD has its flag and the
  // port is the only thing in its way.
  rig.port.setOpen(false);
  const auto start = rig.clock.now();
  EXPECT_FALSE(rig.runLine("_LD"));
  EXPECT_EQ(rig.desk.messages(),
            Strings{"Error! No COM port is open. Select a COM port from the RS232 Config menu. "
                    "Exiting script."});
  EXPECT_EQ(rig.clock.now(), start) << "no waits against a closed port";
  // Stopping here doesn't use up the flag, so _LD can be repeated once a port is open.
  EXPECT_TRUE(rig.state.VersionReady);
}

// Each upload step that finds no file marks the run as failed while the script goes on.
TEST_F(Upload, failedStepsMarkTheRunAndTheScriptGoesOn) {
  // Three ways to find no file: a path that doesn't exist, a file deleted between _LF and _LA, and
  // a folder given in place of a file.
  for (const Strings& lines :
       {Strings{"_LF {missing}"}, Strings{"_LF {file}", "!delete", "_LA 800"},
        Strings{"_LF " + folder.path().string()}}) {
    // Cleared by hand before each round, so that the flag seen afterwards comes from that round's
    // lines.
    rig.state.UploadStepFailed = false;
    EXPECT_TRUE(run(lines)) << lines.back();
    EXPECT_TRUE(rig.state.UploadStepFailed) << lines.back();
    // The second round deletes the file, so it is written again for the upload at the end.
    bytes = pattern(5000);
    file = folder.write("image.bin", bytes);
  }
  rig.state.UploadStepFailed = false;
  EXPECT_TRUE(run({"_LF {file}", "_LA 800", "_LV 1.0", "_LD"}));
  EXPECT_FALSE(rig.state.UploadStepFailed) << "a good upload marks nothing";
}

TEST_F(Upload, ldWithoutPromptStopsAndALaterLdUploadsTheSameFile) {
  ASSERT_TRUE(run({"_LF {file}", "_LA 800", "_LV 1.0"}));
  rig.unit.behaveAsLoader({.startsInLoaderMode = true, .silent = true});
  EXPECT_FALSE(rig.runLine("_LD"));
  EXPECT_EQ(rig.desk.messages(),
            Strings{"Error! Unable to receive prompt before upload.... Exiting script."});
  EXPECT_EQ(rig.unit.received(), "\r\r") << "two tries, nothing announced";
  const auto cr = rig.unit.carriageReturnTimes();
  // The first try waits out its 20 ticks of 55 ms before the second carriage return, so the gap
  // lies between 1100 and 1155 ms; the extra tick allows for where in a tick the wait began.
  EXPECT_GE(cr[1] - cr[0], 20 * 55);
  EXPECT_LE(cr[1] - cr[0], 21 * 55);
  // The second try raised the timeout, and the value stays raised after the script has stopped.
  EXPECT_EQ(rig.state.PromptTimeoutTicks, 255);
  // The flag is kept because nothing was announced, and this is what lets the later _LD run
  // without a new _LF, _LA and _LV.
  EXPECT_TRUE(rig.state.VersionReady);

  // A later script that starts with _LD, with the unit answering again.
  rig.unit.behaveAsLoader({.startsInLoaderMode = true});
  rig.desk.clearLog();
  // Puts the script back at its beginning, as for a new run, while the upload state from the first
  // one stays.
  rig.state.CurrentLine = 0;
  EXPECT_TRUE(rig.runLine("_LD"));
  ASSERT_EQ(rig.unit.images().size(), 1u);
  EXPECT_EQ(rig.unit.images()[0].data, bytes);
  EXPECT_TRUE(rig.desk.messages().empty());
}

TEST_F(Upload, ldOfAFileDeletedAfterLaAnnouncesNothingAndStops) {
  if (!kFileChangesUnderTheImage) GTEST_SKIP() << "the file cannot change while it is mapped";
  // The file goes after _LA has taken it and _LV has set its flag, so _LD itself is the first
  // command to notice.
  ASSERT_TRUE(run({"_LF {file}", "_LA 800", "_LV 1.0", "!delete"}));
  EXPECT_FALSE(rig.runLine("_LD"));
  EXPECT_EQ(rig.desk.messages(), Strings{"Error opening " + file + ".\r"});
  // Unlike the stop for a missing prompt, where only the script's end is checked, this one also
  // has to raise the stop flag.
  EXPECT_EQ(rig.state.CancelRequested, 1);
  EXPECT_EQ(rig.unit.received(), "\r") << "the prompt check only: no load command line";
  EXPECT_TRUE(rig.unit.images().empty());
}

}  // namespace
}  // namespace romwell
