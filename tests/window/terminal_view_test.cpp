// The terminal view's teletype rules: what received bytes do to the 80 x 18 screen.
#include "shell/terminal_view.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <map>
#include <string>

namespace romwell {
namespace {

struct ScreenCase {
  const char* name;
  std::string received;
  std::map<int, std::string> rows;  // rows to check, right-trimmed; others must be blank
  int cursorRow;
  // May be 80, one past the last column: a full row leaves the cursor there, and only the next
  // printed character wraps.
  int cursorColumn;
};
void PrintTo(const ScreenCase& row, std::ostream* os) {
  *os << row.name;
}

std::string repeat(char c, int n) {
  return std::string(static_cast<std::size_t>(n), c);
}

// Lines "L0" .. "L<n-1>", each ended by CR LF.
std::string numberedLines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "L" + std::to_string(i) + "\r\n";
  return text;
}

// One screen row as Latin-1 bytes, trailing blanks removed.
std::string screenRow(const TerminalView& view, int row) {
  std::string text = view.rowText(row).toLatin1().toStdString();
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Rows 0 to 16 holding "L<first>" onwards, and `last` on the bottom row.
std::map<int, std::string> shiftedLines(int first, const std::string& last) {
  // With 18 rows, `shiftedLines(3, "end")` gives "L3" on row 0, "L19" on row 16 and "end" on row
  // 17. That is the screen after 20 numbered lines: the line feeds of L17, L18 and L19 each scroll
  // it by one.
  std::map<int, std::string> rows;
  for (int row = 0; row < TerminalView::kRows - 1; ++row) {
    rows[row] = "L" + std::to_string(first + row);
  }
  rows[TerminalView::kRows - 1] = last;
  return rows;
}

class TerminalScreenTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(TerminalScreenTest, ReceivedBytesLandOnTheScreenAsATeletypeWould) {
  TerminalView view;
  view.appendData(GetParam().received);
  for (int row = 0; row < TerminalView::kRows; ++row) {
    // Rows come back at full width, padded with blanks, which is why the comparison below trims
    // them.
    ASSERT_EQ(view.rowText(row).size(), TerminalView::kColumns);
    // A row missing from the map is expected to be blank, so a character that strays onto another
    // row is caught too.
    const auto expected = GetParam().rows.find(row);
    EXPECT_EQ(screenRow(view, row),
              expected == GetParam().rows.end() ? std::string() : expected->second)
        << "row " << row;
  }
  EXPECT_EQ(view.cursorRow(), GetParam().cursorRow);
  EXPECT_EQ(view.cursorColumn(), GetParam().cursorColumn);
}

// In "a\tb\tc" the letters land in columns 0, 8 and 16, leaving the cursor at 17. After 75 dots
// the next stop would be 80, so the tab halts at column 79, Z fills it and the cursor stands at
// 80. A full line followed by CR LF moves down one row, not two, because the wrap was still
// pending. The string of controls is given its length of 8 and joined to "b" separately: written
// together, "\x0cb" would be read as one hex escape.
INSTANTIATE_TEST_SUITE_P(
    Rules, TerminalScreenTest,
    testing::Values(
        ScreenCase{"PlainText", "hello", {{0, "hello"}}, 0, 5},
        ScreenCase{"CarriageReturnOverwritesFromTheFirstColumn", "hello\rJ", {{0, "Jello"}}, 0, 1},
        ScreenCase{"LineFeedKeepsTheColumn", "ab\ncd", {{0, "ab"}, {1, "  cd"}}, 1, 4},
        ScreenCase{"BackspaceMovesLeftWithoutErasing", "abc\b\bX", {{0, "aXc"}}, 0, 2},
        ScreenCase{"BackspaceStopsAtTheFirstColumn", "\b\bA", {{0, "A"}}, 0, 1},
        ScreenCase{"TabGoesToTheNextMultipleOfEight",
                   "a\tb\tc",
                   {{0, "a" + repeat(' ', 7) + "b" + repeat(' ', 7) + "c"}},
                   0,
                   17},
        ScreenCase{"TabOnAStopGoesToTheNextOne", "\t\tX", {{0, repeat(' ', 16) + "X"}}, 0, 17},
        ScreenCase{"TabNearTheEndStopsAtTheLastColumn",
                   repeat('.', 75) + "\tZ",
                   {{0, repeat('.', 75) + "    Z"}},
                   0,
                   80},
        ScreenCase{"EightiethCharacterLeavesTheCursorAtTheEdge",
                   repeat('x', 80),
                   {{0, repeat('x', 80)}},
                   0,
                   80},
        ScreenCase{"EightyFirstCharacterWrapsToTheNextRow",
                   repeat('x', 80) + "y",
                   {{0, repeat('x', 80)}, {1, "y"}},
                   1,
                   1},
        ScreenCase{"FullLineThenCrLfLeavesNoBlankRow",
                   repeat('x', 80) + "\r\nnext",
                   {{0, repeat('x', 80)}, {1, "next"}},
                   1,
                   4},
        ScreenCase{"LineFeedOnTheBottomRowScrollsUp", numberedLines(20) + "end",
                   shiftedLines(3, "end"), 17, 3},
        ScreenCase{"WrapOnTheBottomRowScrollsUp",
                   repeat('\n', 17) + repeat('w', 80) + "v",
                   {{16, repeat('w', 80)}, {17, "v"}},
                   17,
                   1},
        ScreenCase{"OtherControlsAreIgnored",
                   std::string("a\x01\x1b\x7f\x85\x9f\x07\x0c", 8) + "b",
                   {{0, "ab"}},
                   0,
                   2},
        ScreenCase{"HighBytesShowAsLatin1", "caf\xe9 \xa0\xff", {{0, "caf\xe9 \xa0\xff"}}, 0, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalViewTest, HighBytesAreTheirLatin1Characters) {
  TerminalView view;
  // The table compares rows after turning them back into Latin-1 bytes; here the Unicode
  // characters themselves are checked, so 0xe9 must have become U+00E9.
  view.appendData("\xe9\xb0");
  EXPECT_EQ(view.rowText(0).left(2), QString::fromUtf8("\u00e9\u00b0"));
}

TEST(TerminalViewTest, TypedKeysAreDroppedWithoutAPort) {
  TerminalView view;
  // False reports that the byte went nowhere; no port was ever given to this view.
  EXPECT_FALSE(view.sendByte('a'));
}

TEST(TerminalViewTest, DefaultLookIsSilverOnBlackInAFixedPitchFont) {
  TerminalView view;
  EXPECT_EQ(view.textColor(), QColor(192, 192, 192));
  EXPECT_EQ(view.backgroundColor(), QColor(0, 0, 0));
  // The designed "MS Serif" where it is installed; elsewhere a fixed-pitch stand-in, sized by
  // the legibility tests.
  const QFontInfo font(view.terminalFont());
  EXPECT_TRUE(font.family() == "MS Serif" || font.fixedPitch()) << font.family().toStdString();
}

}  // namespace
}  // namespace romwell
