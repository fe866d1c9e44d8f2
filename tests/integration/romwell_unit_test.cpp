// The virtual unit, the real binary on a real pseudo-terminal: its prompts and modes, the
// images it receives and stores, its fault options, its link and its ending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "harness/unit_process.h"

namespace romwell::itest {
namespace {

namespace fs = std::filesystem;

// The protocol as a program sees it: the replies alone, without the echo an operator sees.
std::vector<std::string> quiet(std::vector<std::string> args) {
  // The vector is taken by value, so the caller's list, such as a test parameter, stays as it was.
  args.push_back("--no-echo");
  return args;
}

// A unit already in loader mode, with a tty open on it.
struct LoaderSession {
  // A constructor cannot return a failure, so the outcome is left in in_loader_mode: it stays
  // false when the tty does not open or when anything but a lone ">" comes back. A test has to
  // assert it before it relies on the session.
  LoaderSession(const TempDir& dir, const std::vector<std::string>& args)
      : unit(dir, quiet(args)), tty(unit.link()) {
    if (!tty.is_open()) return;
    tty.write("LOADR\r");
    in_loader_mode = tty.read_until(">") == ">";
  }
  // The order of these two matters: the unit must exist before the tty opens its link, and since
  // members are destroyed in reverse, the tty goes before the unit does.
  UnitProcess unit;
  RawTty tty;
  bool in_loader_mode = false;
};

// Builds the command that announces an image: the size in decimal, the byte sum in hexadecimal,
// then the version up to the carriage return. For "A" at 800 with version v this is "LF 800 1 41
// v\r"; the data itself has to follow directly after it.
std::string load_line(std::string_view address, std::string_view data, std::string_view version) {
  return "LF " + std::string(address) + " " + std::to_string(data.size()) + " " +
         byte_sum_hex(data) + " " + std::string(version) + "\r";
}

// One set of texts for the unit. The name becomes part of the test's name, where GoogleTest takes
// no blanks or punctuation.
struct PromptCase {
  const char* name;
  std::vector<std::string> args;
  std::string primary;
  std::string secondary;
  std::string loader_command;
};

// GoogleTest finds this by argument-dependent lookup and shows the short name in a failure, in
// place of the raw bytes of the struct.
void PrintTo(const PromptCase& c, std::ostream* os) {
  *os << c.name;
}

class UnitPromptTest : public testing::TestWithParam<PromptCase> {};

TEST_P(UnitPromptTest, answersEachCarriageReturnWithThePromptOfItsMode) {
  const auto& c = GetParam();
  TempDir dir;
  UnitProcess unit(dir, quiet(c.args));
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  RawTty tty(unit.link());
  ASSERT_TRUE(tty.is_open());

  // An empty line is enough to get a prompt. The comparison covers all that was read, so stray
  // output before the prompt would fail it too.
  ASSERT_TRUE(tty.write("\r"));
  EXPECT_EQ(tty.read_until(c.primary), c.primary);
  // Line feeds are dropped, and other text is no command: still the primary prompt.
  ASSERT_TRUE(tty.write("hello\n\r"));
  EXPECT_EQ(tty.read_until(c.primary), c.primary);
  // Two prompts are due: the first carriage return ends the loader command and is already answered
  // in the new mode, the second is an empty line in that mode.
  ASSERT_TRUE(tty.write(c.loader_command + "\r\r"));
  EXPECT_EQ(tty.read_until(c.secondary + c.secondary), c.secondary + c.secondary);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitPromptTest,
                         testing::Values(PromptCase{"defaults", {}, "#", ">", "LOADR"},
                                         PromptCase{"chosenTexts",
                                                    {"--primary", "READY", "--secondary", "LDR>",
                                                     "--loader-command", "BOOT LOAD"},
                                                    "READY",
                                                    "LDR>",
                                                    "BOOT LOAD"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Unit, storesEveryImageByteForByteAndStaysInLoaderMode) {
  TempDir dir;
  const fs::path store = dir.path() / "images";
  fs::create_directory(store);
  LoaderSession s(dir, {"--store", store.string()});
  ASSERT_TRUE(s.in_loader_mode) << s.unit.error_text();

  const std::string image = every_byte_pattern(5000);
  // The data goes out in the same write as its command, so the unit has to switch from reading a
  // line to counting bytes without losing what it has already received.
  ASSERT_TRUE(s.tty.write(load_line("800", image, "1.2A") + image));
  EXPECT_EQ(s.unit.read_line(),
            "image address=800 size=5000 sum=" + byte_sum_hex(image) + " version=1.2A OK");
  // A size of 0 completes the image at the carriage return, with no data to wait for. Address and
  // version are reported as they were sent, not in a normalized form.
  ASSERT_TRUE(s.tty.write("LF 0x8000 0 0 3/7/2002_9:05:08\r"));
  EXPECT_EQ(s.unit.read_line(), "image address=0x8000 size=0 sum=0 version=3/7/2002_9:05:08 OK");
  // The prompt is still the loader's after two images, so a finished image does not put the unit
  // back into its primary mode.
  ASSERT_TRUE(s.tty.write("\r"));
  EXPECT_EQ(s.tty.read_until(">"), ">");

  EXPECT_EQ(read_file(store / "image-0001.bin"), image);
  EXPECT_TRUE(fs::exists(store / "image-0002.bin"));
  EXPECT_EQ(fs::file_size(store / "image-0002.bin"), 0u);
  // The .part name belongs to an image still being received; once the image is complete only the
  // .bin name may be left.
  EXPECT_FALSE(fs::exists(store / "image-0001.part"));
}

TEST(Unit, storeNeverReplacesAFileAlreadyThere) {
  TempDir dir;
  // Takes the first number before the unit starts, so the image has to go to the next free one,
  // image-0002.bin.
  std::ofstream(dir.path() / "image-0001.bin") << "keep me";
  LoaderSession s(dir, {"--store", dir.path().string()});
  ASSERT_TRUE(s.in_loader_mode) << s.unit.error_text();
  // The sum is that of the two data bytes: 0x41 + 0x42 = 0x83.
  ASSERT_TRUE(s.tty.write("LF 1 2 83 v\rAB"));
  EXPECT_EQ(s.unit.read_line(), "image address=1 size=2 sum=83 version=v OK");
  // The unit is ended before the files are compared, so nothing can change them afterwards.
  s.unit.stop(SIGTERM);
  EXPECT_EQ(read_file(dir.path() / "image-0001.bin"), "keep me");
  EXPECT_EQ(read_file(dir.path() / "image-0002.bin"), "AB");
}

struct ImageCase {
  const char* name;
  std::string sent;  // load command line and data
  std::string line;  // expected on standard output
};

void PrintTo(const ImageCase& c, std::ostream* os) {
  *os << c.name;
}

class UnitImageTest : public testing::TestWithParam<ImageCase> {};

TEST_P(UnitImageTest, reportsTheImageAndAnswersTheNextCarriageReturn) {
  const auto& c = GetParam();
  TempDir dir;
  LoaderSession s(dir, {});
  ASSERT_TRUE(s.in_loader_mode) << s.unit.error_text();
  ASSERT_TRUE(s.tty.write(c.sent));
  EXPECT_EQ(s.unit.read_line(), c.line);
  // Shows that exactly the announced number of bytes was taken as data: a unit that still waited
  // for more would swallow this carriage return and send no prompt.
  ASSERT_TRUE(s.tty.write("\r"));
  EXPECT_EQ(s.tty.read_until(">"), ">");
}

// The sums can be worked out by hand. Three bytes of 0xff give 765, which is 2fd; 258 of them give
// 65790, and less 65536 that leaves 254, which is fe. Two carriage returns as data give 0d + 0d =
// 1a. In the last case a backslash in the address is itself reported as \x5c, so that an escape in
// the report cannot be confused with text that was sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnitImageTest,
    testing::Values(ImageCase{"rightSum", "LF 900 3 2fd v\r\xff\xff\xff",
                              "image address=900 size=3 sum=2fd version=v OK"},
                    ImageCase{"wrongSumIsBad", "LF 900 3 2fc v\r\xff\xff\xff",
                              "image address=900 size=3 sum=2fc version=v BAD"},
                    ImageCase{"sumWrapsAt16Bits", "LF 900 258 fe v\r" + std::string(258, '\xff'),
                              "image address=900 size=258 sum=fe version=v OK"},
                    // Carriage returns inside the data are data; the version keeps its blanks, and
                    // an empty address is allowed.
                    ImageCase{"carriageReturnsAreData", "LF  2 1a 1 2 A\r\r\r",
                              "image address= size=2 sum=1a version=1 2 A OK"},
                    ImageCase{"emptyVersion", "LF 800 1 41 \rA",
                              "image address=800 size=1 sum=41 version= OK"},
                    ImageCase{"controlBytesAreEscaped", "LF 8\\00 1 41 v\x01\rA",
                              "image address=8\\x5c00 size=1 sum=41 version=v\\x01 OK"}),
    [](const auto& info) { return std::string(info.param.name); });

class UnitBadLoadLineTest : public testing::TestWithParam<std::string> {};

TEST_P(UnitBadLoadLineTest, isIgnoredWithANoteAndThePromptStillAnswers) {
  TempDir dir;
  LoaderSession s(dir, {});
  ASSERT_TRUE(s.in_loader_mode) << s.unit.error_text();
  ASSERT_TRUE(s.tty.write(GetParam() + "\r"));
  // A load line that is accepted gets no prompt, as the bytes after it are data; a prompt here
  // means that the line was dropped and the unit is reading lines again.
  EXPECT_EQ(s.tty.read_until(">"), ">");
  // No image was started: the next image is the first one reported.
  ASSERT_TRUE(s.tty.write("LF 1 1 41 next\rA"));
  // Had "LF 800 5 12C v" been accepted, for example, the first five bytes of this command, "LF 1
  // ", would have been taken as its data and a different image reported.
  EXPECT_EQ(s.unit.read_line(), "image address=1 size=1 sum=41 version=next OK");
  EXPECT_NE(s.unit.error_text().find("ignored the line"), std::string::npos);
}

// In turn: no fields, no sum or version, a negative size, a sum with an upper-case digit, one with
// a 0x prefix, one too long for 16 bits, and a size far beyond 32 bits.
INSTANTIATE_TEST_SUITE_P(Cases, UnitBadLoadLineTest,
                         testing::Values("LF", "LF 800 5", "LF 800 -5 1 v", "LF 800 5 12C v",
                                         "LF 800 5 0x12 v", "LF 800 5 12345 v",
                                         "LF 800 99999999999 1 v"));

TEST(Unit, silentUnitTakesEverythingAndAnswersNothing) {
  TempDir dir;
  UnitProcess unit(dir, quiet({"--silent"}));
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  RawTty tty(unit.link());
  // The load line is only accepted in loader mode, so the image report also proves that LOADR took
  // effect although no prompt told of it.
  ASSERT_TRUE(tty.write("\rLOADR\r\rLF 1 1 41 v\rA"));
  // The image line shows that every byte before it has been handled.
  EXPECT_EQ(unit.read_line(), "image address=1 size=1 sum=41 version=v OK");
  ASSERT_TRUE(tty.write("\r"));
  // Silence can only be checked over a limited time. Replies to the earlier carriage returns would
  // turn up here as well, since nothing has been read from the tty until now.
  EXPECT_EQ(tty.read_for(300ms), "");
}

TEST(Unit, answerAfterActsOnEarlyLinesButAnswersOnlyFromTheNthCarriageReturn) {
  TempDir dir;
  UnitProcess unit(dir, quiet({"--answer-after", "3"}));
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  RawTty tty(unit.link());
  // The first two carriage returns go unanswered, yet the loader command still counts.
  ASSERT_TRUE(tty.write("LOADR\r\r\r"));
  EXPECT_EQ(tty.read_until(">"), ">");
  ASSERT_TRUE(tty.write("\r"));
  EXPECT_EQ(tty.read_until(">"), ">");
}

TEST(Unit, withoutLoaderModeOnlyThePrimaryPromptAnswers) {
  TempDir dir;
  UnitProcess unit(dir, quiet({"--no-loader-mode"}));
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  RawTty tty(unit.link());
  // Four carriage returns, four primary prompts. If the load line were obeyed, "A" would be taken
  // as image data and one of the prompts would be missing.
  ASSERT_TRUE(tty.write("LOADR\r\rLF 1 1 41 v\rA\r"));
  EXPECT_EQ(tty.read_until("####"), "####");
}

struct PaceCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const PaceCase& c, std::ostream* os) {
  *os << c.name;
}

class UnitPaceTest : public testing::TestWithParam<PaceCase> {};

TEST_P(UnitPaceTest, slowedUnitStillReceivesTheWholeImage) {
  TempDir dir;
  std::vector<std::string> args = GetParam().args;
  // The parameter was copied above because the store folder differs from test to test and has to
  // be added here.
  args.insert(args.end(), {"--store", dir.path().string()});
  LoaderSession s(dir, args);
  ASSERT_TRUE(s.in_loader_mode) << s.unit.error_text();
  // Long enough to span several of the blocks after which --hold-ms pauses, so the pauses fall
  // within the image and not just after it.
  const std::string image = every_byte_pattern(9000);
  ASSERT_TRUE(s.tty.write(load_line("800", image, "v") + image));
  EXPECT_EQ(s.unit.read_line(),
            "image address=800 size=9000 sum=" + byte_sum_hex(image) + " version=v OK");
  EXPECT_EQ(read_file(dir.path() / "image-0001.bin"), image);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitPaceTest,
                         testing::Values(PaceCase{"heldReads", {"--hold-ms", "50"}},
                                         PaceCase{"lineSpeed", {"--rate", "200000"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Unit, heldReadsKeepTheWritersOutputPendingUntilTheHoldEnds) {
  TempDir dir;
  // The hold is ten times as long as the 200 ms that the write below is given, which leaves room
  // for a slow machine.
  LoaderSession s(dir, {"--hold-ms", "2000"});
  ASSERT_TRUE(s.in_loader_mode) << s.unit.error_text();
  // An image of one whole block: its line shows that the hold after the block has begun.
  ASSERT_TRUE(s.tty.write("LF 800 2000 0 v\r" + std::string(2000, '\0')));
  EXPECT_EQ(s.unit.read_line(), "image address=800 size=2000 sum=0 version=v OK");
  // Not even one byte goes out now, although the pty has room for thousands.
  EXPECT_FALSE(s.tty.write("\r", 200ms));
  // The same byte with the default timeout, which has to outlast what is left of the hold. The
  // prompt then shows that the unit has resumed reading.
  ASSERT_TRUE(s.tty.write("\r"));
  EXPECT_EQ(s.tty.read_until(">"), ">");
}

TEST(Unit, stopAfterLeavesTheRestOfTheImagePendingForGood) {
  TempDir dir;
  LoaderSession s(dir, {"--stop-after", "3000"});
  ASSERT_TRUE(s.in_loader_mode) << s.unit.error_text();
  // Far more than the pseudo-terminal and the kernel can hold for a unit that reads nothing:
  // the write can only complete if the unit reads on, however quickly it got there.
  const std::string image(1024 * 1024, 'x');
  // The command line is far shorter than the 3000 bytes, so it still gets through; the unit stops
  // within the data.
  ASSERT_TRUE(s.tty.write(load_line("800", image, "v")));
  EXPECT_FALSE(s.tty.write(image, 1s));
  // Tells a unit that has stopped reading from one that has exited, which could make the write
  // fail as well.
  EXPECT_TRUE(s.unit.running());
}

TEST(Unit, keepsItsModeWhileThePortIsClosedAndReopened) {
  TempDir dir;
  UnitProcess unit(dir, quiet({}));
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  {
    // The tty is closed at the end of this block. On Linux, reading the master side of a
    // pseudo-terminal can fail with EIO once the last slave is closed; the unit must not take that
    // for its end.
    RawTty tty(unit.link());
    ASSERT_TRUE(tty.write("LOADR\r"));
    EXPECT_EQ(tty.read_until(">"), ">");
  }
  RawTty again(unit.link());
  ASSERT_TRUE(again.is_open());
  // A unit that had started afresh would answer with "#" here.
  ASSERT_TRUE(again.write("\r"));
  EXPECT_EQ(again.read_until(">"), ">");
  EXPECT_TRUE(unit.running());
}

class UnitSignalTest : public testing::TestWithParam<int> {};

TEST_P(UnitSignalTest, endsCleanlyAndRemovesItsLink) {
  TempDir dir;
  UnitProcess unit(dir, quiet({}));
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  // Status 0 means that the signal was handled: the default action of these three would kill the
  // process before it could remove its link.
  EXPECT_EQ(unit.stop(GetParam()), 0);
  // symlink_status looks at the link itself. Plain exists(path) follows it and would also be false
  // for a link left behind whose pseudo-terminal is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(unit.link())));
}

INSTANTIATE_TEST_SUITE_P(Signals, UnitSignalTest, testing::Values(SIGTERM, SIGINT, SIGHUP));

TEST(UnitLink, refusesToReplaceAFileThatIsNoSymlink) {
  TempDir dir;
  const fs::path link = dir.path() / "busy";
  std::ofstream(link) << "precious";
  UnitProcess unit(dir, quiet({}), link);
  EXPECT_EQ(unit.wait(), 1);
  // Refusing is not enough: the file must not have been truncated or replaced on the way.
  EXPECT_EQ(read_file(link), "precious");
  EXPECT_NE(unit.error_text().find("not a symlink"), std::string::npos) << unit.error_text();
}

TEST(UnitLink, replacesADanglingSymlink) {
  TempDir dir;
  const fs::path link = dir.path() / "stale";
  // A unit that was killed leaves a link like this one, as its pseudo-terminal disappears with the
  // process. Refusing it would block every later start on the same path.
  fs::create_symlink(dir.path() / "gone", link);
  UnitProcess unit(dir, quiet({}), link);
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  RawTty tty(link);
  ASSERT_TRUE(tty.write("\r"));
  EXPECT_EQ(tty.read_until("#"), "#");
}

// A link whose target exists may belong to a unit that is still running, so it is left alone,
// unlike a dangling one.
TEST(UnitLink, refusesASymlinkToSomethingThatExists) {
  TempDir dir;
  const fs::path target = dir.path() / "target";
  std::ofstream(target) << "x";
  const fs::path link = dir.path() / "live";
  fs::create_symlink(target, link);
  UnitProcess unit(dir, quiet({}), link);
  EXPECT_EQ(unit.wait(), 1);
  // read_symlink returns the path stored in the link, which shows that the link was not
  // redirected.
  EXPECT_EQ(fs::read_symlink(link), target);
}

TEST(UnitLink, missingStoreFolderEndsWithStatus1BeforeAnyLinkIsMade) {
  TempDir dir;
  // The store is checked before the link is made, so a start that fails this way leaves nothing to
  // clean up.
  UnitProcess unit(dir, quiet({"--store", (dir.path() / "missing").string()}));
  EXPECT_EQ(unit.wait(), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(unit.link())));
  EXPECT_NE(unit.error_text().find("store folder"), std::string::npos) << unit.error_text();
}

class UnitArgumentsTest : public testing::TestWithParam<std::vector<std::string>> {};

// Status 2 stands for a command line that is wrong in itself; a missing store folder or an
// occupied link path gives 1.
TEST_P(UnitArgumentsTest, badArgumentsEndWithOneLineAndAHintAndStatus2) {
  TempDir dir;
  // Started as a plain child process, so that the parameter is the whole command line.
  ChildProcess unit(bin_dir() / "romwell-unit", GetParam(), dir.path() / "stderr.txt");
  EXPECT_EQ(unit.wait(), 2);
  const std::string text = unit.error_text();
  const auto first_end = text.find('\n');
  // Has to stop the test here: npos + 1 wraps to 0, and the comparison below would then look at
  // the whole text.
  ASSERT_NE(first_end, std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("romwell-unit: ")) << text;
  EXPECT_EQ(text.substr(first_end + 1), "Try 'romwell-unit --help'.\n") << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitArgumentsTest,
                         testing::Values(std::vector<std::string>{"--bogus"},
                                         std::vector<std::string>{"extra"},
                                         std::vector<std::string>{"--link"},
                                         std::vector<std::string>{"--rate", "0"},
                                         std::vector<std::string>{"--answer-after", "0"},
                                         std::vector<std::string>{"--hold-ms", "-5"},
                                         std::vector<std::string>{"--stop-after", "12k"},
                                         std::vector<std::string>{"--loader-command", ""},
                                         std::vector<std::string>{"--primary=a\rb"},
                                         std::vector<std::string>{"--serial="},
                                         std::vector<std::string>{"--serial", "47\r11"},
                                         std::vector<std::string>{"--", "extra"},
                                         std::vector<std::string>{"--rate=5", "--", "--silent"}));

TEST(UnitArguments, helpShowsUsageAndTheOutputFormat) {
  TempDir dir;
  ChildProcess unit(bin_dir() / "romwell-unit", {"--help"}, dir.path() / "stderr.txt");
  // Output is read to its end before the wait, because a child blocked on a full pipe would never
  // exit.
  const std::string out = unit.read_all();
  EXPECT_EQ(unit.wait(), 0);
  EXPECT_NE(out.find("Usage: romwell-unit"), std::string::npos);
  EXPECT_NE(out.find("image address=<address> size=<size> sum=<sum> version=<version> OK"),
            std::string::npos);
  // The leading blanks and the one after the long name tie the match to the list of options, not
  // to a mention of --help elsewhere in the text.
  EXPECT_NE(out.find("  -h, --help "), std::string::npos) << out;
  EXPECT_NE(out.find("  -V, --version "), std::string::npos) << out;
}

TEST(UnitArguments, versionPrintsTheNameAndVersionOnlyAndMakesNoLink) {
  for (const char* flag : {"--version", "-V"}) {
    TempDir dir;
    // --link is given as well, to show that the version option wins and the program ends before it
    // makes the link.
    ChildProcess unit(bin_dir() / "romwell-unit", {flag, "--link", (dir.path() / "u").string()},
                      dir.path() / "stderr.txt");
    const std::string out = unit.read_all();
    EXPECT_EQ(unit.wait(), 0) << flag;
    EXPECT_EQ(out, "romwell-unit 1.01\n") << flag;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "u"))) << flag;
  }
}

TEST(Unit, echoesWhatIsTypedEditsTheLineAndNeverEchoesImageData) {
  TempDir dir;
  UnitProcess unit(dir, {});
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  RawTty tty(unit.link());
  ASSERT_TRUE(tty.is_open());
  // A typo taken back with backspace: the line is "LOADR", so the loader prompt answers.
  ASSERT_TRUE(tty.write("LOADX\bR\r"));
  EXPECT_EQ(tty.read_until(">"), "LOADX\bR\r\n>");
  // Backspace and delete on an empty line take nothing back and echo nothing.
  ASSERT_TRUE(tty.write("\b\x7f\r"));
  EXPECT_EQ(tty.read_until(">"), "\r\n>");
  // The load line comes back as typed; its data (carriage returns among it) does not.
  const std::string data = "\r\rAB\r";
  std::string line = load_line("0x10", data, "v1");
  ASSERT_TRUE(tty.write(line + data));
  ASSERT_EQ(unit.read_line(),
            "image address=0x10 size=5 sum=" + byte_sum_hex(data) + " version=v1 OK");
  ASSERT_TRUE(tty.write("\r"));
  // The carriage return that ends the line is echoed as "\r\n", so it is taken off before the
  // expected text is put together. The first "\r\n" there ends the load line, the second answers
  // the carriage return sent after the data, and no prompt stands between them.
  line.pop_back();
  EXPECT_EQ(tty.read_until("\r\n>"), line + "\r\n\r\n>");
}

TEST(Unit, withoutEchoOnlyThePromptsAnswer) {
  TempDir dir;
  UnitProcess unit(dir, {"--no-echo"});
  ASSERT_TRUE(unit.ready()) << unit.error_text();
  RawTty tty(unit.link());
  ASSERT_TRUE(tty.write("hello\r"));
  EXPECT_EQ(tty.read_until("#"), "#");
}

}  // namespace
}  // namespace romwell::itest
