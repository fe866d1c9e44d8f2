// Texts the operator can read with the fonts a Linux desktop has: every label of the main and
// progress windows fits its text and keeps clear of what follows it, the script button shows
// its whole caption, and the terminal draws 80 x 18 fixed-pitch cells as large as its area
// allows.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <string>

#include "shell/progress_form.h"
#include "shell/romwell_form.h"
#include "shell/terminal_view.h"

namespace romwell {
namespace {

// A label must end this many pixels before the next control at least: labels that touch their
// values ("COM:1") are what this guards against.
constexpr int kLeastGap = 3;

struct LabelPlace {
  const char* name;
  int nextLeft;  // where the next control begins, or the edge of the panel or window
};
void PrintTo(const LabelPlace& row, std::ostream* os) {
  *os << row.name;
}

void expectFits(const QWidget& window, const LabelPlace& place) {
  const auto* label = window.findChild<QLabel*>(QString::fromLatin1(place.name));
  ASSERT_NE(label, nullptr) << place.name;
  const QFontMetrics metrics(label->font());
  const int textWidth = metrics.horizontalAdvance(label->text());
  EXPECT_GE(label->width(), textWidth) << label->text().toStdString();
  const int inked = metrics.horizontalAdvance(label->text().trimmed());
  EXPECT_LE(label->x() + inked + kLeastGap, place.nextLeft)
      << '"' << label->text().toStdString() << "\" in " << label->font().family().toStdString()
      << " " << label->font().pixelSize() << " px";
  // What is measured is what is drawn: the font names an installed face.
  EXPECT_TRUE(QFontInfo(label->font()).family().startsWith(label->font().family()))
      << label->font().family().toStdString();
}

class MainWindowLabelTest : public testing::TestWithParam<LabelPlace> {};

TEST_P(MainWindowLabelTest, LabelFitsItsTextAndKeepsClearOfTheNextControl) {
  TRomwellForm form;
  // The widest values the labels take at run time.
  form.setVersionText(QStringLiteral("Version : 1.01"));
  form.setComNumberLabel("None");
  form.setComBaudLabel("115200");
  expectFits(form, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Labels, MainWindowLabelTest,
    testing::Values(LabelPlace{"Label1", 208 + 122}, LabelPlace{"VersionLabel", 527},
                    LabelPlace{"Label5", 128}, LabelPlace{"Label4", 179}, LabelPlace{"Label3", 236},
                    LabelPlace{"Label2", 320}, LabelPlace{"Label6", 352}, LabelPlace{"Label7", 353},
                    LabelPlace{"ComNumberLabel", 444}, LabelPlace{"ComBaudLabel", 444}),
    [](const auto& info) { return std::string(info.param.name); });

class ProgressWindowLabelTest : public testing::TestWithParam<LabelPlace> {};

TEST_P(ProgressWindowLabelTest, LabelFitsItsTextAndKeepsClearOfTheNextControl) {
  TProgressForm form;
  // The longest values: a deep path, the largest size and sum, a long load address.
  form.ShowProgressForm({"/srv/firmware/releases/2024/unit-controller/build-1187/image.bin",
                         2147483647, 0xFFFF, std::string(49, 'A'), 1073741});
  expectFits(form, GetParam());
  form.HideProgressForm();
}

INSTANTIATE_TEST_SUITE_P(
    Labels, ProgressWindowLabelTest,
    testing::Values(LabelPlace{"Label1", 144 + 149}, LabelPlace{"Label2", 67},
                    LabelPlace{"Label3", 67}, LabelPlace{"Label6", 291}, LabelPlace{"Label4", 291},
                    LabelPlace{"BlockNameLabel", 216}, LabelPlace{"ChecksumLabel", 216},
                    LabelPlace{"FileSizeLabel", 430}, LabelPlace{"LoadAddressLabel", 384}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ButtonCaptionTest, ScriptButtonAndCancelShowTheirWholeCaption) {
  TRomwellForm main;
  TProgressForm progress;
  for (const QPushButton* button :
       {main.pickButton(), progress.findChild<QPushButton*>(QStringLiteral("CancelButton"))}) {
    ASSERT_NE(button, nullptr);
    const int textWidth = QFontMetrics(button->font()).horizontalAdvance(button->text());
    EXPECT_LE(textWidth, button->width() - 4) << button->text().toStdString();
  }
}

TEST(TerminalFontTest, EightyByEighteenFixedCellsAsLargeAsTheAreaAllows) {
  TRomwellForm form;
  const TerminalView& terminal = *form.terminal();
  const QFont font = terminal.terminalFont();
  ASSERT_TRUE(QFontInfo(font).fixedPitch()) << font.family().toStdString();
  const QFontMetrics metrics(font);
  const int cell = metrics.horizontalAdvance(QLatin1Char('0'));
  // Every character in its own cell: W and M no wider than a digit.
  EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('W')), cell);
  EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('M')), cell);
  // The whole screen fits without scrolling...
  const QSize area = terminal.contentsRect().size();
  EXPECT_LE(cell * TerminalView::kColumns, area.width());
  EXPECT_LE(metrics.height() * TerminalView::kRows, area.height());
  EXPECT_FALSE(terminal.horizontalScrollBar()->isVisibleTo(&terminal));
  EXPECT_FALSE(terminal.verticalScrollBar()->isVisibleTo(&terminal));
  // ...and one pixel more would not.
  QFont larger = font;
  larger.setPixelSize(font.pixelSize() + 1);
  const QFontMetrics largerMetrics(larger);
  EXPECT_TRUE(largerMetrics.horizontalAdvance(QLatin1Char('0')) * TerminalView::kColumns >
                  area.width() ||
              largerMetrics.height() * TerminalView::kRows > area.height());
  EXPECT_GE(font.pixelSize(), 9) << "hard to read";
}

}  // namespace
}  // namespace romwell
