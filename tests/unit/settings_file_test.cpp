// The settings file: every position with its accepted values and its edge cases, the counting
// of lines, the width limits, garbage, and the branding code of line 23.
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "testing/rig.h"
#include "testing/temp_folder.h"

namespace romwell {
namespace {

using sim::Rig;
using sim::TempFolder;
using Strings = std::vector<std::string>;

constexpr char kInvalidBaud[] = "Error! Baud Rate set in INI file is invalid!";

// A settings file of 23 counted lines: the given values after "Key<n>=", prompts "#" and ">"
// unless given, every other line without '=' (it counts and changes nothing).
std::string positions(std::map<int, std::string> values) {
  // try_emplace adds a prompt only where the caller gave none. Without these two lines positions
  // 14 and 15 would have no '=', both prompts would be read as empty, and every case would have to
  // say so.
  values.try_emplace(14, "#");
  values.try_emplace(15, ">");
  // A section header is not counted, so Key1 really is position 1.
  std::string file = "[Loader]\n";
  for (int position = 1; position <= 23; ++position) {
    const auto it = values.find(position);
    file += "Key" + std::to_string(position);
    // For {2, "9600"} the second counted line becomes "Key2=9600", while position 3 without a
    // value is just "Key3". The key names are for the reader of a failed test: position alone
    // decides what a line sets.
    if (it != values.end()) file += "=" + it->second;
    file += "\n";
  }
  return file;
}

// What the loader, the port and the desk hold after reading; defaults as at start-up.
struct Outcome {
  // A case names just the members it expects to change; the rest must still hold these start-up
  // values, which also catches a line that changes a setting of another position.
  int configuredPort = 0;
  int baud = 38400;
  int dataBits = 8;
  Parity parity = Parity::None;
  int stopBits = 1;
  std::string autoScript{};
  bool automatic = false;
  std::string primary = "#";
  std::string secondary = ">";
  std::string loaderCommand = "LOADR\r";
  // Every desk call, in order (baud label, message, terminal view changes).
  Strings desk{};
  // An input and not a result: it sets the view before the file is read, because showing or hiding
  // is reported only when it changes something.
  bool terminalStartsVisible = true;
};

struct SettingsCase {
  const char* name;
  std::optional<std::string> file;  // nothing: there is no file
  Outcome expected;
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, appliesThePositionsExactly) {
  const auto& c = GetParam();
  const Outcome& e = c.expected;
  Rig rig;
  TempFolder folder;
  // Has to be set before the read, since the read compares the wanted view with the present one.
  rig.desk.terminalVisible = e.terminalStartsVisible;
  const std::string path =
      c.file ? folder.write("LoaderDefault.ini", *c.file) : folder.file("LoaderDefault.ini");
  // Called with a real path even when the case has no file, so that the missing file is handled by
  // the code under test.
  read_defaults(rig.loader, path);
  EXPECT_EQ(rig.state.ConfiguredPort, e.configuredPort);
  EXPECT_EQ(rig.port.baud(), e.baud);
  EXPECT_EQ(rig.port.dataBits(), e.dataBits);
  EXPECT_EQ(rig.port.parity(), e.parity);
  EXPECT_EQ(rig.port.stopBits(), e.stopBits);
  EXPECT_EQ(rig.state.AutoScriptPath, e.autoScript);
  EXPECT_EQ(rig.state.AutomaticMode, e.automatic);
  EXPECT_EQ(rig.state.PrimaryPrompt, e.primary);
  EXPECT_EQ(rig.state.SecondaryPrompt, e.secondary);
  EXPECT_EQ(rig.state.LoaderModeCommand, e.loaderCommand);
  // The whole log is compared, so an additional message or a changed order fails too, and an empty
  // list means the desk was not touched.
  EXPECT_EQ(rig.desk.entries(), e.desk);
  // Reading the file configures the port but must leave opening it to a later step.
  EXPECT_FALSE(rig.port.isOpen());
}

// The longest script path that is accepted. With a blank in front it still fits, because leading
// blanks are skipped; with one more letter it is ignored.
const std::string k199(199, 'p');
const std::string kMessage = std::string("message: ") + kInvalidBaud;

// Blank lines, lines starting with ';' and lines starting with '[' are not counted, even
// "[Other]=3". A blank before the ';' makes the line count: " ;x" takes position 1, "Port=2"
// becomes the baud rate and brings the message. A line of 5 + 293 + 1 = 299 characters is read,
// while a longer one is ignored but keeps its place, so the next line is still the baud rate. The
// literal in the Ctrl-Z case is split because \x1a would otherwise take the digits 9600 into its
// escape.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsTest,
    testing::Values(
        SettingsCase{"noFileChangesNothing", std::nullopt, {}},
        SettingsCase{"onlyCommentsHeadersAndBlankLinesEmptyThePrompts",
                     "; comment\n[Section]\n\n;Port=2\n[Other]=3\n",
                     {.primary = "", .secondary = ""}},
        SettingsCase{"theExampleWithCarriageReturnLineFeeds",
                     "[COM]\r\nPort=2\r\nBaud=9600\r\nData=8\r\nParity=0\r\nStop=1\r\n"
                     "; script\r\nScript=/work/job.sld\r\nUnused=x\r\nMode=AUTOMATIC\r\n\r\n"
                     "9=\r\n10=\r\n11=\r\n12=\r\n13=\r\nPrimary=#\r\nSecondary=>\r\n16=\r\n17=\r\n"
                     "18=\r\nLoader=LOADR\r\nVisible=1\r\nBack=1\r\nText=3\r\nBrand=0\r\n",
                     {.configuredPort = 2,
                      .baud = 9600,
                      .autoScript = "/work/job.sld",
                      .automatic = true,
                      .desk = {"baud label: 9600", "background 1", "text colour 3"}}},
        SettingsCase{"fileShorterThanFourteenLinesEmptiesBothPrompts",
                     "Port=3\n",
                     {.configuredPort = 3, .primary = "", .secondary = ""}},
        SettingsCase{"lastLineWithoutLineFeedIsRead",
                     "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14=$\n15=%",
                     {.primary = "$", .secondary = "%"}},
        SettingsCase{"ctrlZEndsTheFile",
                     "Port=2\nBaud=\x1a"
                     "9600\n",
                     {.configuredPort = 2, .primary = "", .secondary = "", .desk = {kMessage}}},
        SettingsCase{"sectionHeaderDoesNotShiftButABlankThenSemicolonDoes",
                     "[S]\n ;x\nPort=2\n",
                     {.baud = 38400, .primary = "", .secondary = "", .desk = {kMessage}}},
        SettingsCase{"lineOver299CharactersCountsButIsIgnored",
                     "Port=" + std::string(400, '7') + "\nBaud=2400\n",
                     {.baud = 2400, .primary = "", .secondary = "", .desk = {"baud label: 2400"}}},
        SettingsCase{"lineOf299CharactersIsRead",
                     "Port=" + std::string(293, ' ') + "5\n",
                     {.configuredPort = 5, .primary = "", .secondary = ""}},
        SettingsCase{"garbageLineDoesNotShiftTheOthers",
                     positions({{7, std::string("\0\xff\x1b==\x7f\t", 7)}, {2, "4800"}}),
                     {.baud = 4800, .desk = {"baud label: 4800"}}},
        SettingsCase{"nulInsideAPromptIsKept",
                     positions({{14, std::string("a\0b", 3)}}),
                     {.primary = std::string("a\0b", 3)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The number starts at the first digit and ends at the next character that is none: " -3x" gives
// 3, its minus being skipped like the letters of COM, and "COM 10a" gives 10. A value without a
// digit changes nothing, so the configured port stays at 0.
INSTANTIATE_TEST_SUITE_P(
    Port, SettingsTest,
    testing::Values(SettingsCase{"com2", positions({{1, "COM2"}}), {.configuredPort = 2}},
                    SettingsCase{"two", positions({{1, "2"}}), {.configuredPort = 2}},
                    SettingsCase{"leadingZero", positions({{1, "02"}}), {.configuredPort = 2}},
                    SettingsCase{"zeroIsNone", positions({{1, "0"}}), {.configuredPort = 0}},
                    SettingsCase{"twelve", positions({{1, "12"}}), {.configuredPort = 12}},
                    SettingsCase{"minusSkipped", positions({{1, " -3x"}}), {.configuredPort = 3}},
                    SettingsCase{
                        "blankInsideCom", positions({{1, "COM 10a"}}), {.configuredPort = 10}},
                    SettingsCase{"noDigit", positions({{1, "COM"}}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused baud rate shows the message and keeps 38400; refused data bits, parity or stop bits
// keep their value without a word. Text after the number does no harm, but the whole value may
// have at most 19 characters: "9600" with 15 blanks is accepted, with 16 it is refused although
// the number is the same. 14400 is a number but not one of the accepted rates, whereas 115200 is.
INSTANTIATE_TEST_SUITE_P(
    LineParameters, SettingsTest,
    testing::Values(
        SettingsCase{"baud115200NotOnTheMenu",
                     positions({{2, "115200"}}),
                     {.baud = 115200, .desk = {"baud label: 115200"}}},
        SettingsCase{"baudWithTrailingText",
                     positions({{2, "9600 baud"}}),
                     {.baud = 9600, .desk = {"baud label: 9600"}}},
        SettingsCase{"baudWithLeadingBlank",
                     positions({{2, " 4800"}}),
                     {.baud = 4800, .desk = {"baud label: 4800"}}},
        SettingsCase{"baud14400", positions({{2, "14400"}}), {.desk = {kMessage}}},
        SettingsCase{"baudEmpty", positions({{2, ""}}), {.desk = {kMessage}}},
        SettingsCase{"baudNotANumber", positions({{2, "fast"}}), {.desk = {kMessage}}},
        SettingsCase{"baudOfNineteenCharacters",
                     positions({{2, "9600" + std::string(15, ' ')}}),
                     {.baud = 9600, .desk = {"baud label: 9600"}}},
        SettingsCase{"baudOverTheWidth",
                     positions({{2, "9600" + std::string(16, ' ')}}),
                     {.desk = {kMessage}}},
        SettingsCase{"dataBitsFive", positions({{3, "5"}}), {.dataBits = 5}},
        SettingsCase{"dataBitsSevenWithText", positions({{3, "7 bits"}}), {.dataBits = 7}},
        SettingsCase{"dataBitsNine", positions({{3, "9"}}), {}},
        SettingsCase{"dataBitsOverTheWidth", positions({{3, "7" + std::string(19, ' ')}}), {}},
        SettingsCase{"parityEven", positions({{4, "2"}}), {.parity = Parity::Even}},
        SettingsCase{"paritySpace", positions({{4, "4"}}), {.parity = Parity::Space}},
        SettingsCase{"parityFive", positions({{4, "5"}}), {}},
        SettingsCase{"stopBitsTwo", positions({{5, "2"}}), {.stopBits = 2}},
        SettingsCase{"stopBitsZero", positions({{5, "0"}}), {}},
        SettingsCase{"stopBitsThree", positions({{5, "3"}}), {}},
        SettingsCase{"allTogether",
                     positions({{2, "19200"}, {3, "7"}, {4, "1"}, {5, "2"}}),
                     {.baud = 19200,
                      .dataBits = 7,
                      .parity = Parity::Odd,
                      .stopBits = 2,
                      .desk = {"baud label: 19200"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Leading blanks are skipped and trailing ones kept, since a prompt such as "$ " needs them. The
// automatic mode is compared without blanks and without regard to case, but a tab or a digit
// spoils it. Too long a value leaves the old one in place: over 199 for the script, 9 for a
// prompt, 18 for the loader command. Empty values differ: a prompt becomes empty, even when its
// line has no '=', while an empty loader command keeps the old one.
INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsTest,
    testing::Values(
        SettingsCase{"scriptKeepsTrailingBlanks",
                     positions({{6, "  /s/a b.sld "}}),
                     {.autoScript = "/s/a b.sld "}},
        SettingsCase{"scriptOf199", positions({{6, " " + k199}}), {.autoScript = k199}},
        SettingsCase{"scriptOver199IsIgnored", positions({{6, k199 + "q"}}), {}},
        SettingsCase{"automaticExactly", positions({{8, "AUTOMATIC"}}), {.automatic = true}},
        SettingsCase{"automaticLowerCase", positions({{8, "automatic"}}), {.automatic = true}},
        SettingsCase{
            "automaticSplitByBlanks", positions({{8, " Auto matic "}}), {.automatic = true}},
        SettingsCase{"automaticWithADigit", positions({{8, "AUTOMATIC1"}}), {}},
        SettingsCase{"automaticWithATab", positions({{8, "AUTOMATIC\t"}}), {}},
        SettingsCase{"manual", positions({{8, "MANUAL"}}), {}},
        SettingsCase{"promptsSkipLeadingBlanksKeepTrailing",
                     positions({{14, " $ "}, {15, "LDR>"}}),
                     {.primary = "$ ", .secondary = "LDR>"}},
        SettingsCase{
            "promptsEmpty", positions({{14, ""}, {15, "  "}}), {.primary = "", .secondary = ""}},
        SettingsCase{"promptOfNine", positions({{15, "123456789"}}), {.secondary = "123456789"}},
        SettingsCase{"promptOverNineKeepsWhatItHad",
                     positions({{14, "0123456789"}, {15, "]"}}),
                     {.secondary = "]"}},
        SettingsCase{"promptLineWithoutEqualsIsEmpty",
                     "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\nPrimary #\n15=>\n",
                     {.primary = ""}},
        SettingsCase{"loaderCommandEmptyKeeps", positions({{19, ""}}), {}},
        SettingsCase{"loaderCommandSkipsLeadingBlanks",
                     positions({{19, "  BOOT now"}}),
                     {.loaderCommand = "BOOT now\r"}},
        SettingsCase{"loaderCommandOf18",
                     positions({{19, std::string(18, 'L')}}),
                     {.loaderCommand = std::string(18, 'L') + "\r"}},
        SettingsCase{"loaderCommandOver18Keeps", positions({{19, std::string(19, 'L')}}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Text without a number reads as 0, so "off" hides the view and "red" gives colour 0. Other
// numbers are checked: 2 is no answer for the view, and 6 and -1 are no colours, so nothing is
// called. A view already in the wanted state gets no call either. The last case shows that a
// refused baud rate does not keep later positions from taking effect.
INSTANTIATE_TEST_SUITE_P(
    Terminal, SettingsTest,
    testing::Values(
        SettingsCase{"zeroHides", positions({{20, "0"}}), {.desk = {"terminal hidden"}}},
        SettingsCase{"textHides", positions({{20, "off"}}), {.desk = {"terminal hidden"}}},
        SettingsCase{"twoChangesNothing", positions({{20, "2"}}), {}},
        SettingsCase{"oneWhileShownChangesNothing", positions({{20, "1"}}), {}},
        SettingsCase{"oneShowsAHiddenView",
                     positions({{20, "1"}}),
                     {.desk = {"terminal shown"}, .terminalStartsVisible = false}},
        SettingsCase{"zeroWhileHiddenChangesNothing",
                     positions({{20, "0"}}),
                     {.terminalStartsVisible = false}},
        SettingsCase{"coloursInFileOrder",
                     positions({{21, "2"}, {22, "5"}}),
                     {.desk = {"background 2", "text colour 5"}}},
        SettingsCase{"colourCodesOutOfRange", positions({{21, "6"}, {22, "-1"}}), {}},
        SettingsCase{"colourTextIsTheDefault",
                     positions({{21, "red"}, {22, " 4 "}}),
                     {.desk = {"background 0", "text colour 4"}}},
        SettingsCase{"settingsTakeEffectInFileOrder",
                     positions({{2, "999"}, {20, "0"}, {21, "3"}}),
                     {.desk = {kMessage, "terminal hidden", "background 3"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, binaryGarbageNeverReachesAnotherSetting) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(4711);
  std::string garbage(256 * 1024, '\0');
  for (auto& b : garbage) b = static_cast<char>(random() & 0xff);
  Rig rig;
  TempFolder folder;
  read_defaults(rig.loader, folder.write("LoaderDefault.ini", garbage));
  // Whatever the garbage set, each setting holds a value its own position allows.
  EXPECT_LE(rig.state.PrimaryPrompt.size(), 9u);
  EXPECT_LE(rig.state.SecondaryPrompt.size(), 9u);
  EXPECT_LE(rig.state.AutoScriptPath.size(), 199u);
  // 18 characters of the command and the carriage return added to them.
  EXPECT_LE(rig.state.LoaderModeCommand.size(), 19u);
  // The garbage may or may not have set these, so ranges are checked instead of values; the
  // start-up values 8 and 1 lie within them as well.
  EXPECT_GE(rig.port.dataBits(), 5);
  EXPECT_LE(rig.port.dataBits(), 8);
  EXPECT_GE(rig.port.stopBits(), 1);
  EXPECT_LE(rig.port.stopBits(), 2);
  EXPECT_GE(rig.state.ConfiguredPort, 0);
}

// --- Files as editors save them ---------------------------------------------------------------

TEST(Settings, aUtf8ByteOrderMarkIsSkippedAndEveryPositionKeepsItsPlace) {
  Rig rig;
  TempFolder folder;
  // If the mark were left in place, the first line would no longer start with '[' and would be
  // counted. Each position would move by one: "Key2=9600" would be read as the data bits, and the
  // rate would stay at 38400.
  const auto read = read_defaults(
      rig.loader, folder.write("LoaderDefault.ini", "\xEF\xBB\xBF" + positions({{2, "9600"}})));
  EXPECT_EQ(read, SettingsRead::Read);
  EXPECT_EQ(rig.port.baud(), 9600);
  EXPECT_TRUE(rig.desk.messages().empty());
}

TEST(Settings, utf16AndFilesThatAreNoFilesAreRefusedWithAMessageAndChangeNothing) {
  Rig rig;
  TempFolder folder;
  // The length is given because every second byte after the mark is a NUL; 2 bytes of mark and 4
  // characters of 2 bytes make 10.
  const std::string utf16 = folder.write("utf16.ini", std::string("\xFF\xFE[\0L\0]\0\n\0", 10));
  EXPECT_EQ(read_defaults(rig.loader, utf16), SettingsRead::Refused);
  EXPECT_EQ(rig.desk.messages(), Strings{"Error! File " + utf16 +
                                         " is saved as UTF-16 (little-endian) text. Save it as "
                                         "ANSI or UTF-8."});
  // A folder is there but is no file, so it is refused with a message, unlike a path where nothing
  // exists.
  EXPECT_EQ(read_defaults(rig.loader, folder.path().string()), SettingsRead::Refused);
  EXPECT_EQ(read_defaults(rig.loader, folder.file("missing.ini")), SettingsRead::Missing);
  // One message is from the UTF-16 file and one from the folder.
  EXPECT_EQ(rig.desk.messages().size(), 2u) << "a missing file shows nothing";
#ifndef _WIN32
  // This device delivers bytes without end, so a reader that did not refuse it before reading
  // would not find the end of the file.
  EXPECT_EQ(read_defaults(rig.loader, "/dev/zero"), SettingsRead::Refused);
#endif
  // The start-up values. In particular the prompts are not emptied, as they would be by a file
  // that was read but was too short to reach them.
  EXPECT_EQ(rig.port.baud(), 38400);
  EXPECT_EQ(rig.state.PrimaryPrompt, "#");
}

// --- The settings as a value ------------------------------------------------------------------

// What a program that opens no port learns from the file: each position's value, nothing where
// a position supplies none it accepts, and why a file was not read.
TEST(SettingsValue, holdsWhatEachPositionSuppliedWithoutAPortOrADesk) {
  TempFolder folder;
  // The path is the only argument: the result carries the status, the values and, for a refusal,
  // the text that read_defaults shows on the desk.
  const SettingsFile full = parse_settings(folder.write(
      "full.ini", positions({{1, "COM3"}, {2, "9600"}, {3, "7"}, {4, "2"}, {5, "2"},
                             {6, " go.sld"}, {8, "auto matic"}, {14, " ok"}, {15, "?"},
                             {19, "BOOT"}, {20, "0"}, {21, "4"}, {22, "1"}})));
  ASSERT_EQ(full.read, SettingsRead::Read);
  const Settings& s = full.settings;
  EXPECT_EQ(s.port, 3);
  EXPECT_EQ(s.baud, 9600);
  // A flag of its own is needed because an empty baud would not tell a file without a rate from
  // one with a bad rate, and just the second calls for a message.
  EXPECT_FALSE(s.baudInvalid);
  EXPECT_EQ(s.dataBits, 7);
  EXPECT_EQ(s.parity, Parity::Even);
  EXPECT_EQ(s.stopBits, 2);
  // Leading blanks are already gone in the value, and the carriage return of the loader command is
  // already added, so whoever applies the settings does not have to repeat the rules.
  EXPECT_EQ(s.autoScriptPath, "go.sld");
  EXPECT_TRUE(s.automaticMode);
  EXPECT_EQ(s.primaryPrompt, "ok");
  EXPECT_EQ(s.secondaryPrompt, "?");
  EXPECT_EQ(s.loaderModeCommand, "BOOT\r");
  // Compared with false and not just tested, because an empty optional means that the file says
  // nothing about the view.
  EXPECT_EQ(s.terminalVisible, false);
  EXPECT_EQ(s.background, 4);
  EXPECT_EQ(s.textColour, 1);

  // Refused values: the setting is nothing (the loader keeps its own); a bad rate is flagged
  // for its message; a file too short for the prompts gives them empty.
  const SettingsFile bad = parse_settings(folder.write(
      "bad.ini", "P=COM\nB=999\nD=9\nA=\nS=3\nX\nX\nM=manual\nX\nX\nX\nX\nX\n"
                 "P=" + std::string(10, '#') + "\n"));
  // Refused values do not make the file refused: it was read, and each position is judged by
  // itself.
  ASSERT_EQ(bad.read, SettingsRead::Read);
  // "COM" has no digit, so the position supplies nothing, and the loader would keep the port it
  // has.
  EXPECT_EQ(bad.settings.port, std::nullopt);
  EXPECT_EQ(bad.settings.baud, std::nullopt);
  EXPECT_TRUE(bad.settings.baudInvalid);
  EXPECT_EQ(bad.settings.dataBits, std::nullopt);
  // The line "A=" has an '=' with nothing behind it. As a number that is 0, a valid parity,
  // whereas the same 0 would be refused as a baud rate or as stop bits.
  EXPECT_EQ(bad.settings.parity, Parity::None) << "an empty value reads as 0";
  EXPECT_EQ(bad.settings.stopBits, std::nullopt);
  EXPECT_FALSE(bad.settings.automaticMode);
  EXPECT_EQ(bad.settings.primaryPrompt, std::nullopt) << "over the width: keeps its own";
  EXPECT_EQ(bad.settings.secondaryPrompt, "") << "not in the file: empty";
  EXPECT_EQ(bad.settings.terminalVisible, std::nullopt);

  // A file that is not read supplies nothing, not even empty prompts, and says why.
  const SettingsFile missing = parse_settings(folder.file("none.ini"));
  EXPECT_EQ(missing.read, SettingsRead::Missing);
  // Nothing here, in contrast to the empty text a short file gives: applying these settings must
  // leave the loader's prompts alone.
  EXPECT_EQ(missing.settings.primaryPrompt, std::nullopt);
  const std::string utf16 = folder.write("utf16.ini", std::string("\xFF\xFE[\0L\0]\0\n\0", 10));
  const SettingsFile refused = parse_settings(utf16);
  EXPECT_EQ(refused.read, SettingsRead::Refused);
  // The text names the full path, and it is returned and not shown, so a caller without a desk can
  // print it in its own way.
  EXPECT_EQ(refused.refusal,
            "Error! File " + utf16 + " is saved as UTF-16 (little-endian) text. Save it as ANSI or "
            "UTF-8.");
  EXPECT_EQ(refused.settings.secondaryPrompt, std::nullopt);
}

// --- The branding code -----------------------------------------------------------------------

struct BrandingCase {
  const char* name;
  std::optional<std::string> file;
  std::optional<std::int32_t> code;
};

void PrintTo(const BrandingCase& c, std::ostream* os) {
  *os << c.name;
}

// 22 counted lines, then the given text as line 23 (and a 24th line that must not matter).
std::string with_line_23(const std::string& line) {
  // The comment, the header and the blank line are not counted, so the loop supplies exactly
  // positions 1 to 22. The text added behind the given line has 6 characters, line feeds included,
  // and the cases that cut off 6 rely on that.
  std::string file = "; brand file\n[Top]\n\n";
  for (int i = 1; i <= 22; ++i) file += "K=" + std::to_string(i) + "\n";
  // The value 24 shows up as the result if the given line was not counted and the next one took
  // its place.
  return file + line + "\nK=24\n";
}

class BrandingTest : public testing::TestWithParam<BrandingCase> {};

TEST_P(BrandingTest, readsCountedLineTwentyThree) {
  TempFolder folder;
  const std::string path = GetParam().file ? folder.write("LoaderDefault.ini", *GetParam().file)
                                           : folder.file("LoaderDefault.ini");
  // Works from the path alone, without a loader or a port.
  EXPECT_EQ(read_branding_code(path), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrandingTest,
    testing::Values(
        BrandingCase{"noFile", std::nullopt, std::nullopt},
        BrandingCase{"hundred", with_line_23("Brand=100"), 100},
        BrandingCase{"hundredAfterBlanks", with_line_23("Brand=   100"), 100},
        BrandingCase{"zero", with_line_23("Brand=0"), 0},
        BrandingCase{"lettersReadAsZero", with_line_23("Brand=VMK"), 0},
        BrandingCase{"nothingReadsAsZero", with_line_23("Brand="), 0},
        BrandingCase{"seven", with_line_23("=7"), 7},
        BrandingCase{"minusHundred", with_line_23("Brand=-100"), -100},
        BrandingCase{"firstEqualsCounts", with_line_23("Brand=100=0"), 100},
        BrandingCase{"noEquals", with_line_23("Brand 100"), std::nullopt},
        BrandingCase{"blankThenSemicolonIsCounted", with_line_23(" ;=100"), 100},
        BrandingCase{"commentIsNotLine23", with_line_23(";=100"), 24},
        BrandingCase{"carriageReturnsDropped", with_line_23("Brand=1\r00\r"), 100},
        BrandingCase{"onlyTwentyTwoLines", with_line_23("").substr(0, with_line_23("").size() - 6),
                     std::nullopt},
        BrandingCase{"lastLineWithoutLineFeed",
                     with_line_23("Brand=100").substr(0, with_line_23("Brand=100").size() - 6),
                     100},
        BrandingCase{"lineOver299Characters", with_line_23("Brand=100" + std::string(300, ' ')),
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace romwell
