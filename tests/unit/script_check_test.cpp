// The preflight check in-process: scripts that would load or send nothing are warned of, and
// with strictness every warning is an error. Each row is a script a production line has run
// by mistake, with the finding it must get.
#include <gtest/gtest.h>

#include <string>

#include "script/script_check.h"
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

}  // namespace
}  // namespace romwell
