// The preflight check in-process: scripts that would load or send nothing are warned of, and
// with strictness every warning is an error. Each row is a script a production line has run
// by mistake, with the finding it must get. Then what the command table tells the preflight
// (names, argument forms, widths, the upload chain, the notes), row by row, and that the
// preflight and the dispatch read the same table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/loader_state.h"
#include "script/script_check.h"
#include "script/script_commands.h"
#include "testing/rig.h"
#include "testing/temp_folder.h"

namespace romwell {
namespace {

// "FW" in a row stands for the full path of a 3000-byte upload file.
struct NothingLoaded {
  const char* name;
  std::string script;
  long long line;       // where the finding stands (0: the script as a whole)
  std::string finding;  // a part of its text
};

std::string with_file(std::string text, const std::string& path) {
  for (auto at = text.find("FW"); at != std::string::npos; at = text.find("FW", at + path.size())) {
    text.replace(at, 2, path);
  }
  return text;
}

class PreflightWarnsOf : public testing::TestWithParam<NothingLoaded> {
 protected:
  CheckReport check(bool strict) {
    const std::string file = folder.write("fw.bin", std::string(3000, 'x'));
    CheckInput input;
    input.scriptPath = folder.write("s.sld", with_file(GetParam().script, file));
    input.primaryPrompt = "#";
    input.secondaryPrompt = ">";
    input.strict = strict;
    return check_script(input);
  }
  const CheckFinding* finding(const CheckReport& report) {
    const std::string text = with_file(GetParam().finding, folder.file("fw.bin"));
    for (const auto& f : report.findings) {
      if (f.text.find(text) != std::string::npos) return &f;
    }
    return nullptr;
  }
  sim::TempFolder folder;
};

TEST_P(PreflightWarnsOf, itAsAWarningAndWithStrictnessAsAnError) {
  const CheckReport relaxed = check(false);
  const CheckFinding* warning = finding(relaxed);
  ASSERT_NE(warning, nullptr) << GetParam().name;
  EXPECT_FALSE(warning->error);
  EXPECT_EQ(warning->line, GetParam().line);
  EXPECT_FALSE(relaxed.hasError());

  const CheckReport strict = check(true);
  const CheckFinding* error = finding(strict);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->error);
  EXPECT_TRUE(strict.hasError());
}

INSTANTIATE_TEST_SUITE_P(
    ScriptsThatLoadNothing, PreflightWarnsOf,
    testing::Values(
        NothingLoaded{"carriageReturnsOnly", "_TC \"^M\"\r_LF FW\r_LA 0\r_LV 1\r_LD\r", 0,
                      "carriage returns without line feeds: the whole script reads as one line"},
        NothingLoaded{"empty", "", 0, "holds no command line"},
        NothingLoaded{"intelHex", ":10010000214601360121470136007EFE09D2190140\n:00000001FF\n", 0,
                      "holds no command line"},
        NothingLoaded{"lowerCaseCommand", "_TC \"^M\"\n_lf FW\n", 2,
                      "\"_lf\" is _LF in another case"},
        NothingLoaded{"tabAfterCommand", "_LF\tFW\n_LA 0\n", 1,
                      "a tab follows _LF: its value must follow a space"},
        NothingLoaded{"noValue", "_LP\n", 1, "_LP has no value after a space"},
        NothingLoaded{"missingLoad", "_TC \"^M\"\n_LF FW\n_LA 0\n_LV 1\n", 2,
                      "upload file \"FW\" is never loaded"}),
    [](const auto& info) { return std::string(info.param.name); });

// A tab after any command, whatever its argument form: the line is warned of (with strictness
// refused) whether it then does nothing or runs. Each row ends its script with that line.
const std::vector<NothingLoaded> kTabAfterEachCommand = {
    {"SC", "_SC\t\"ver\"\n", 1, "a tab follows _SC: a command is followed by a space"},
    {"TC", "_TC\t\"^M\"\n", 1, "a tab follows _TC: a command is followed by a space"},
    {"DM", "_DM\t\"hello\"\n", 1, "a tab follows _DM: a command is followed by a space"},
    {"DY", "_DY\t1\n", 1, "a tab follows _DY: its value must follow a space"},
    {"DYValueAfterASpaceToo", "_DY\t 1\n", 1, "a tab follows _DY: a command is followed by"},
    {"LP", "_LP\t2\n", 1, "a tab follows _LP: its value must follow a space"},
    {"LF", "_LF\tFW\n", 1, "a tab follows _LF: its value must follow a space"},
    {"LA", "_LF FW\n_LA\t0x100\n", 2, "a tab follows _LA: its value must follow a space"},
    {"LV", "_LF FW\n_LA 0x100\n_LV\t1\n", 3, "a tab follows _LV: its value must follow"},
    {"LD", "_LF FW\n_LA 0x100\n_LV 1\n_LD\t\n", 4,
     "a tab follows _LD: a command is followed by a space; the line still runs"},
    {"PC", "_PC\t\">\"\n", 1, "a tab follows _PC: a command is followed by a space"},
};

INSTANTIATE_TEST_SUITE_P(TabAfterACommand, PreflightWarnsOf, testing::ValuesIn(kTabAfterEachCommand),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Preflight, everyCommandOfTheTableHasItsTabRow) {
  for (const ScriptCommand& command : script_commands()) {
    const std::string line = std::string(command.name) + "\t";
    bool found = false;
    for (const auto& row : kTabAfterEachCommand) found = found || row.script.find(line) != std::string::npos;
    EXPECT_TRUE(found) << command.name << " has no row in kTabAfterEachCommand";
  }
}

TEST(Preflight, aMessageNobodyReadsIsANoteThatStrictnessLeavesANote) {
  sim::TempFolder folder;
  CheckInput input;
  input.scriptPath = folder.write("s.sld", "_TC \"^M\"\n_DM \"go on\"\n");
  input.primaryPrompt = "#";
  input.secondaryPrompt = ">";
  input.strict = true;
  // As --check --strict checks it (someone may be there to read the message)...
  EXPECT_TRUE(check_script(input).findings.empty());
  // ...and as the production line runs it (--yes --strict, no terminal): the same verdict.
  input.messagesUnattended = true;
  const CheckReport unattended = check_script(input);
  ASSERT_EQ(unattended.findings.size(), 1u);
  EXPECT_FALSE(unattended.hasError());
  EXPECT_EQ(format_finding(unattended.findings[0]),
            input.scriptPath +
                ":2: note: _DM does not wait: nobody is asked to read the message before the "
                "script goes on");
}

TEST(Preflight, aCompleteScriptWithLineFeedsHasNothingToSay) {
  sim::TempFolder folder;
  folder.write("fw.bin", std::string(3000, 'x'));
  CheckInput input;
  // Relative upload paths are read from the working folder: the script names the full path.
  input.scriptPath =
      folder.write("s.sld", "; ok\r\n_TC \"^M\"\r\n_LF " + folder.file("fw.bin") +
                                "\r\n_LA 0x100\r\n_LV 1\r\n_LD\r\n");
  input.primaryPrompt = "#";
  input.secondaryPrompt = ">";
  input.strict = true;
  const CheckReport report = check_script(input);
  EXPECT_TRUE(report.findings.empty()) << format_finding(report.findings.front());
  ASSERT_EQ(report.uploads.size(), 1u);
  EXPECT_EQ(report.files, std::vector<std::string>{folder.file("fw.bin")});
}

// --- What the command table drives -----------------------------------------------------------

// A script and every finding it must draw, in order; "FW" stands for the upload file.
struct CommandCase {
  const char* name;
  std::string script;
  bool unattended;
  std::vector<std::string> findings;  // each as printed, without the script's path: "2: ..."
};

class PreflightOfACommand : public testing::TestWithParam<CommandCase> {};

TEST_P(PreflightOfACommand, drawsExactlyThisFinding) {
  const auto& c = GetParam();
  sim::TempFolder folder;
  const std::string file = folder.write("fw.bin", std::string(3000, 'x'));
  CheckInput input;
  input.scriptPath = folder.write("s.sld", with_file(c.script, file));
  input.primaryPrompt = "#";
  input.secondaryPrompt = ">";
  input.messagesUnattended = c.unattended;
  std::vector<std::string> printed;
  for (const auto& f : check_script(input).findings) {
    printed.push_back(format_finding(f).substr(input.scriptPath.size() + 1));
  }
  std::vector<std::string> expected;
  for (const auto& f : c.findings) expected.push_back(with_file(f, file));
  EXPECT_EQ(printed, expected);
}

const std::string kChain = "_LF FW\n_LA 0x100\n_LV 1\n";

INSTANTIATE_TEST_SUITE_P(
    Commands, PreflightOfACommand,
    testing::Values(
        // Every command well formed: nothing to say.
        CommandCase{
            "everyCommand",
            "_SC \"a\"\n_TC \"^M\"\n_DM \"hi\"\n_DY 1\n_LP 2\n_PC \">\"\n" + kChain + "_LD\n",
            false,
            {}},
        // Names: matched as written, the first three characters only.
        CommandCase{"otherCase",
                    "_Pc \">\"\n",
                    false,
                    {"1: warning: "
                     "\"_Pc\" is _PC in another case: commands are matched as written, so the "
                     "line does nothing"}},
        CommandCase{"noSuchCommand",
                    "_XY 1\n",
                    false,
                    {"1: warning: "
                     "\"_XY\" starts like a command but matches none: the line does nothing"}},
        CommandCase{"longerNameIsTheCommand", "_DYX 1\n_SCX \"a\"\n", false, {}},
        // Argument forms: a value after a space, a quoted text after a quote.
        CommandCase{"valueMissing",
                    "_DY\n",
                    false,
                    {"1: warning: "
                     "_DY has no value after a space: the line does nothing"}},
        CommandCase{"valueAfterATab",
                    "_LP\t3\n",
                    false,
                    {"1: warning: "
                     "a tab follows _LP: its value must follow a space, so the line does nothing"}},
        CommandCase{"quotedTextMissingIsNoValueFinding", "_SC ver\n_PC x\n", false, {}},
        // The upload chain: each step only after the one before it.
        CommandCase{"addressFirst",
                    "_LA 0x100\n",
                    false,
                    {"1: warning: "
                     "_LA has no complete chain before it in this script (_LF first): it does "
                     "nothing unless an earlier run of the same program left one ready"}},
        CommandCase{"versionWithoutAddress",
                    "_LF FW\n_LV 1\n",
                    false,
                    {"2: warning: "
                     "_LV has no complete chain before it in this script (_LF and _LA first): it "
                     "does nothing unless an earlier run of the same program left one ready",
                     "1: warning: upload file \"FW\" is never loaded: no _LA, _LV and _LD "
                     "complete its chain after this line"}},
        CommandCase{"loadAlone",
                    "_LD\n",
                    false,
                    {"1: warning: "
                     "_LD has no complete chain before it in this script (_LF, _LA and _LV "
                     "first): it does nothing unless an earlier run of the same program left one "
                     "ready"}},
        CommandCase{"secondLoadOfOneChain",
                    kChain + "_LD\n_LD\n",
                    false,
                    {"5: warning: "
                     "_LD has no complete chain before it in this script (_LF, _LA and _LV "
                     "first): it does nothing unless an earlier run of the same program left one "
                     "ready"}},
        CommandCase{"addressWithoutValueUsesUpTheFile",
                    "_LF FW\n_LA\n_LA 0x100\n",
                    false,
                    {"2: warning: _LA has no value after a space: the line does nothing",
                     "3: warning: _LA has no complete chain before it in this script (_LF first): "
                     "it does nothing unless an earlier run of the same program left one ready"}},
        // Field widths: as wide as the field fits, one more stops the script.
        CommandCase{"addressAtItsWidth",
                    "_LF FW\n_LA " + std::string(49, 'A') + "\n_LV 1\n_LD\n",
                    false,
                    {}},
        CommandCase{"addressOverItsWidth",
                    "_LF FW\n_LA " + std::string(50, 'A') + "\n",
                    false,
                    {"2: error: "
                     "load address of 50 characters, over its width of 49: the script stops "
                     "here"}},
        CommandCase{"versionOverItsWidth",
                    "_LF FW\n_LA 0\n_LV " + std::string(90, 'v') + "\n",
                    false,
                    {"3: error: "
                     "version text of 90 characters, over its width of 89: the script stops "
                     "here"}},
        CommandCase{"promptAtItsWidth", "_PC \"123456789\"\n", false, {}},
        CommandCase{"promptOverItsWidth",
                    "_PC \"0123456789\"\n",
                    false,
                    {"1: error: "
                     "prompt text of 10 characters, over its width of 9: the script stops here"}},
        // The notes.
        CommandCase{"emptyPrompt",
                    "_PC \"\"\n",
                    false,
                    {"1: warning: "
                     "the secondary prompt becomes empty: every wait for it succeeds at once"}},
        CommandCase{"messageUnattended",
                    "_DM \"hi\"\n",
                    true,
                    {"1: note: "
                     "_DM does not wait: nobody is asked to read the message before the script "
                     "goes on"}},
        CommandCase{"messageWithoutQuoteUnattended", "_DM hi\n", true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every field of the table, its widest value and one more character, through the preflight and
// the dispatch: both stop at the same width and name the same field.
TEST(CommandTable, thePreflightAndTheDispatchStopAtTheSameWidth) {
  sim::TempFolder folder;
  const std::string file = folder.write("fw.bin", std::string(3000, 'x'));
  // What each chain step is given on its way to a later one.
  const auto step_line = [&](const ScriptCommand& step) {
    return std::string(step.name) + " " + (step.chain == ChainStep::File ? file : "1") + "\n";
  };
  int fields = 0;
  for (const ScriptCommand& command : script_commands()) {
    if (command.field == nullptr) continue;
    ++fields;
    const std::string name(command.name);
    std::string before;
    for (const ScriptCommand& step : script_commands()) {
      if (step.chain != ChainStep::None && step.chain < command.chain) before += step_line(step);
    }
    for (const std::size_t length : {command.width, command.width + 1}) {
      const std::string value(length, '7');
      const std::string line = command.argument == ArgumentForm::QuotedText
                                   ? name + " \"" + value + "\""
                                   : name + " " + value;
      const bool fits = length <= command.width;

      sim::Rig rig;
      if (bool* enabled = enabling_flag(rig.state, command.chain)) *enabled = true;
      EXPECT_EQ(rig.runLine(line), fits) << line;
      if (!fits) {
        EXPECT_EQ(rig.desk.messages(),
                  std::vector<std::string>{too_long_message(command.field, command.width, line)});
      }

      // A line the reader refuses never reaches its command (the upload file path is wider
      // than a command line may be).
      if (line.size() > kMaxCommandLineLength) continue;
      CheckInput input;
      input.scriptPath = folder.write("s.sld", before + line + "\n");
      bool stopped = false;
      for (const auto& f : check_script(input).findings) {
        stopped = stopped ||
                  (f.error && f.text.find("over its width of " + std::to_string(command.width)) !=
                                  std::string::npos);
      }
      EXPECT_EQ(stopped, !fits) << line;
    }
  }
  EXPECT_GT(fields, 0);
}

}  // namespace
}  // namespace romwell
