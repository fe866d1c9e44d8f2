// The preflight check reads a script by the reader's line rules: which lines are command
// lines, what they hold, and the line numbers its findings name.
#include "script/script_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace romwell {
namespace {

// A line number with its text; the defaulted comparison lets one EXPECT_EQ on two vectors check
// count, order and content together.
struct Found {
  long long number;
  std::string text;
  bool operator==(const Found&) const = default;
};

std::vector<Found> command_lines(const std::string& bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  // The write leaves the position behind the last byte, so without this the source would not start
  // at the first line. C also requires a repositioning between writing and reading one stream.
  std::rewind(file.get());
  ScriptLineSource source(file.get());
  std::vector<Found> found;
  while (const auto line = source.next()) found.push_back({line->number, line->text});
  return found;
}

struct Case {
  const char* name;
  std::string script;
  std::vector<Found> expected;
};

class ScriptLinesTest : public testing::TestWithParam<Case> {};

TEST_P(ScriptLinesTest, findsTheCommandLinesTheReaderWouldRun) {
  EXPECT_EQ(command_lines(GetParam().script), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ScriptLinesTest,
    testing::Values(
        Case{"carriageReturnsDropped",
             "_SC \"a\"\r\n\r\n_TC \"b\"\r\n",
             {{1, "_SC \"a\""}, {3, "_TC \"b\""}}},
        Case{"commentAndPlainLinesSkipped", "; _SC \"x\"\nplain\n_DY 1\n", {{3, "_DY 1"}}},
        Case{"firstOfUnderscoreAndSemicolonDecides",
             "  _SC \"a\";x\nab;_SC\n",
             {{1, "_SC \"a\";x"}}},
        Case{"lastLineWithoutLineFeedCounts", "\n_LD", {{2, "_LD"}}},
        Case{"ctrlZEndsTheFile", "_SC \"a\"\n\x1a_SC \"b\"\n", {{1, "_SC \"a\""}}},
        Case{"emptyFile", "", {}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ScriptLines, aLongLineKeepsItsWholeLengthAndTheLineOfANulIsKnown) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
  const std::string bytes = "_SC \"" + std::string(10000, 'x') + "\"\n\n_SC \"a" +
                            std::string(1, '\0') + "\"\n";
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  ScriptLineSource source(file.get());
  const auto first = source.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->length, 10006u);
  EXPECT_EQ(first->text.size(), ScriptLine::kKeptLength);
  // 0 stands for no NUL met so far; the value follows the lines already read, so it becomes 3 only
  // after the next call.
  EXPECT_EQ(source.firstNulLine(), 0);
  const auto second = source.next();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->number, 3);
  EXPECT_TRUE(second->holdsNul);
  EXPECT_EQ(source.firstNulLine(), 3);
}

}  // namespace
}  // namespace romwell
