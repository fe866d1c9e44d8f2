// A program's option table made into the options part of its help and the completion's lines.
#include <gtest/gtest.h>

#include <QCommandLineParser>

#include "cli/option_table.h"
#include "runner/run_options.h"

namespace romwell::cli {
namespace {

// Checks that one option table gives matching results wherever it is used: the help text, the
// completion lines, the command line parser and the matching of a typed argument. The tests share
// kProgram, so a changed row changes several expected results at once. A row with a heading opens
// a group and a row without one stays in the group before it, which is why --quiet is listed under
// Ports: and --exactly under The unit:.
constexpr Option kOptions[] = {
    {"", "port", "PORT", "where the unit is:\nCOMn or a device", Offer::Ports, "Ports:"},
    {"q", "quiet", "", "only errors"},
    {"", "id-command", "TEXT", "sent at the prompt", Offer::Nothing, "The unit:"},
    {"", "exactly", "N", "names that leave two blanks"},
};
// 18 is the column where the texts start. "  --port PORT" takes 13 characters and is padded by 5,
// while "  --id-command TEXT" takes 19, so its text moves to the next line.
constexpr Program kProgram{"prog", kOptions, Offer::Scripts, 18};

TEST(OptionTable, theHelpPutsEachTextAtTheColumnOrOnTheNextLine) {
  EXPECT_EQ(options_help(kProgram),
            "\n"
            "Ports:\n"
            "  --port PORT     where the unit is:\n"
            "                  COMn or a device\n"
            "  -q, --quiet     only errors\n"
            "\n"
            "The unit:\n"
            "  --id-command TEXT\n"
            "                  sent at the prompt\n"
            "  --exactly N     names that leave two blanks\n");
}

TEST(OptionTable, aTextWithAWindowsVariantIsWordedForEachPlatform) {
  static constexpr Option kPortOptions[] = {
      {"", "port", "PORT", "COMn or a device path", Offer::Ports, {}, "COMn\nas Windows names it"},
      {"q", "quiet", "", "only errors"},
  };
  constexpr Program kPorts{"prog", kPortOptions, Offer::Nothing, 16};
  EXPECT_EQ(options_help(kPorts, Platform::Posix),
            "  --port PORT   COMn or a device path\n"
            "  -q, --quiet   only errors\n");
  EXPECT_EQ(options_help(kPorts, Platform::Windows),
            "  --port PORT   COMn\n"
            "                as Windows names it\n"
            "  -q, --quiet   only errors\n");
  EXPECT_EQ(help_for(kPortOptions[1], Platform::Windows), "only errors") << "no variant: the one text";
}

// romwell-run's help on Windows names COM ports and the variables that map them, never a
// device file; elsewhere it names the device a COM number stands for.
TEST(OptionTable, romwellRunsHelpOnWindowsHasNoDeviceFiles) {
  // The platform is an argument, so both wordings are checked on whichever system the test is
  // built for.
  const std::string windows = run::help_text(Platform::Windows);
  EXPECT_EQ(windows.find("/dev"), std::string::npos) << windows;
  for (const char* named : {"COMn", "ROMWELL_COMn", "set ROMWELL_COM1=COM7", "Ports (COM & LPT)",
                            "C:\\line3\\unit-0042.jsonl"}) {
    EXPECT_NE(windows.find(named), std::string::npos) << named;
  }
  const std::string posix = run::help_text(Platform::Posix);
  EXPECT_NE(posix.find("/dev/ttyS<n-1>"), std::string::npos) << posix;
  EXPECT_EQ(run::help_text(), run::help_text(kThisPlatform));
}

TEST(OptionTable, theCompletionLinesNameEveryOptionItsValueAndTheOperand) {
  // The offer comes last on an option's line. --quiet takes no value, so its value field is empty
  // but keeps its separators.
  EXPECT_EQ(completion_table(kProgram),
            "option|--port|PORT|ports\n"
            "option|-q --quiet||nothing\n"
            "option|--id-command|TEXT|nothing\n"
            "option|--exactly|N|nothing\n"
            "operand|scripts\n");
}

TEST(OptionTable, theParserTakesEveryNameAndTheHiddenTableOption) {
  QCommandLineParser parser;
  parser.addOptions(parser_options(kProgram));
  ASSERT_TRUE(parser.parse({"prog", "-q", "--port=COM3", "--exactly", "4", "--completion-table"}))
      << parser.errorText().toStdString();
  EXPECT_TRUE(parser.isSet("quiet"));
  EXPECT_EQ(parser.value("port"), "COM3");
  EXPECT_EQ(parser.value("exactly"), "4");
  // kOptions has no row for this option, so parser_options must add it by itself.
  EXPECT_TRUE(parser.isSet(QString::fromLatin1(kCompletionTable)));
  EXPECT_FALSE(parser.parse({"prog", "--port"})) << "a value option needs its value";
}

TEST(OptionTable, anArgumentIsNamedOnlyAsTyped) {
  const Option& quiet = entry(kProgram, "quiet");
  for (const char* yes : {"--quiet", "-q"}) EXPECT_TRUE(is_named(quiet, yes)) << yes;
  // Only a whole name with its own dashes counts: two before the long name, one before the short
  // one, and no value attached.
  for (const char* no : {"quiet", "q", "--q", "-quiet", "--quiet=1", "-", "--"}) {
    EXPECT_FALSE(is_named(quiet, no)) << no;
  }
  // With an empty short name, a dash put before it would give just "-", which must not match.
  EXPECT_FALSE(is_named(entry(kProgram, "port"), "-")) << "no short name";
  EXPECT_TRUE(asks_completion_table("--completion-table"));
  EXPECT_FALSE(asks_completion_table("-completion-table"));
  EXPECT_THROW(entry(kProgram, "nowhere"), std::logic_error);
}

}  // namespace
}  // namespace romwell::cli
