// The progress window's labels and bar, and the wait window.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <cstdlib>
#include <string>

#include "shell/info_form.h"
#include "shell/progress_form.h"
#include "window_test_support.h"

namespace romwell {
namespace {

// Looks the label up by object name and returns "<missing>" when there is none, so an absent or
// renamed label shows as a text mismatch in the failing check instead of a null pointer being
// followed.
QString labelText(const QWidget& window, const char* name) {
  const auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
  return label == nullptr ? QStringLiteral("<missing>") : label->text();
}

struct ChecksumCase {
  const char* name;
  std::uint32_t checksum;
  const char* shown;
};
// googletest finds this by argument-dependent lookup, so a failing row is reported by its name and
// not as a dump of bytes.
void PrintTo(const ChecksumCase& row, std::ostream* os) {
  *os << row.name;
}

class ProgressChecksumTest : public testing::TestWithParam<ChecksumCase> {};

TEST_P(ProgressChecksumTest, ChecksumShowsInUpperCaseHexWithoutLeadingZeros) {
  TProgressForm form;
  // The braces fill, in order, the path, the file size in bytes, the checksum, the load address as
  // ready text and the number of whole blocks.
  form.ShowProgressForm({"fw.bin", 10, GetParam().checksum, "0", 0});
  EXPECT_EQ(labelText(form, "ChecksumLabel"), GetParam().shown);
  form.HideProgressForm();
}

// 171 is 10 * 16 + 11, hence "AB". Zero must still give one digit, and 0x1A0 shows that three
// digits are not padded to four while the final zero is kept.
INSTANTIATE_TEST_SUITE_P(Sums, ProgressChecksumTest,
                         testing::Values(ChecksumCase{"Zero", 0, "0"},
                                         ChecksumCase{"OneSeventyOne", 171, "AB"},
                                         ChecksumCase{"TwoFiftyFive", 255, "FF"},
                                         ChecksumCase{"Largest", 0xFFFF, "FFFF"},
                                         ChecksumCase{"ThreeDigits", 0x1A0, "1A0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressWindowTest, ShowFillsTheFactsAndDrawsTheWindowAtTheTopLeft) {
  TProgressForm form;
  form.ShowProgressForm({"/data/images/fw v2.bin", 2000, 0x1F, "0x00400000", 1});
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.pos(), QPoint(0, 0));
  EXPECT_EQ(form.size(), QSize(430, 123));
  EXPECT_EQ(labelText(form, "BlockNameLabel"), "/data/images/fw v2.bin");
  EXPECT_EQ(labelText(form, "FileSizeLabel"), "2000");
  EXPECT_EQ(labelText(form, "LoadAddressLabel"), "0x00400000");
  // The maximum comes from the last field, the block count, and not from the size of 2000 bytes.
  EXPECT_EQ(form.fileProgressBar()->maximum(), 1);
  EXPECT_EQ(form.fileProgressBar()->value(), 0);
  form.step();
  EXPECT_EQ(form.fileProgressBar()->value(), 1);  // one step fills a 2000-byte file
  form.HideProgressForm();
}

TEST(ProgressWindowTest, LongPathIsShortenedBeforeFileSizeAndWholeInItsTip) {
  TProgressForm form;
  const std::string path = "/srv/firmware/releases/2024/unit-controller/build-1187/image.bin";
  form.ShowProgressForm({path, 1, 1, "0", 1});
  const auto* label = form.findChild<QLabel*>("BlockNameLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->toolTip().toStdString(), path);
  // QRect::right() is the last pixel column inside the label, so the label may reach column 215 at
  // most.
  EXPECT_LT(label->geometry().right(), 216);
  // The shortening has to spare the end of the path, because the file name is what tells one image
  // from another.
  EXPECT_TRUE(label->text().endsWith("image.bin"));
  form.HideProgressForm();
}

TEST(ProgressWindowTest, BarMaximumIsTheBlockCountOrOne) {
  TProgressForm form;
  // Only the first element names std::pair, which is enough to deduce the list's type; the later
  // braces convert to it. A maximum of 0 would give QProgressBar an empty range, which it draws as
  // a busy indicator, so counts of 0 and -5 must both become 1.
  for (const auto& [blocks, maximum] : {std::pair{0, 1}, {-5, 1}, {1, 1}, {524, 524}}) {
    // One form serves all four rows, so each show must replace the maximum left by the one before,
    // such as 1 by 524.
    form.ShowProgressForm({"f", 0, 0, "0", blocks});
    EXPECT_EQ(form.fileProgressBar()->maximum(), maximum) << blocks << " blocks";
    form.HideProgressForm();
  }
}

TEST(ProgressWindowTest, StepBeyondTheMaximumLeavesTheBarFullAndHideEmptiesIt) {
  TProgressForm form;
  form.ShowProgressForm({"f", 5000, 0, "0", 2});  // two whole blocks and a partial one
  // 5000 bytes are blocks of 2000, 2000 and 1000, so a transfer makes three steps against a
  // maximum of 2. The third must not push the value past the end.
  for (int i = 0; i < 3; ++i) form.step();
  EXPECT_EQ(form.fileProgressBar()->value(), 2);
  form.HideProgressForm();
  EXPECT_FALSE(form.isVisible());
  // QProgressBar::reset() alone would leave value() one below the minimum, so this asks for a real
  // 0.
  EXPECT_EQ(form.fileProgressBar()->value(), 0);
  // The values stay after hiding.
  EXPECT_EQ(labelText(form, "FileSizeLabel"), "5000");
}

// Nothing is shown until the last lines, so the title, texts, geometry and flags checked first
// must already be set by the constructor.
TEST(ProgressWindowTest, DesignedLookHasADisabledCancelAndNoCloseButton) {
  TProgressForm form;
  EXPECT_EQ(form.windowTitle(), "Quillon Inc. :- File Upload Progress");
  EXPECT_FALSE(form.isVisible());
  const auto* cancel = form.findChild<QPushButton*>("CancelButton");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "Cancel");
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_EQ(cancel->geometry(), QRect(384, 96, 41, 25));
  EXPECT_EQ(form.fileProgressBar()->geometry(), QRect(8, 40, 417, 25));
  EXPECT_EQ(labelText(form, "Label1"), "TRANSFER STATUS ");
  EXPECT_EQ(labelText(form, "Label2"), "File Name : ");
  EXPECT_EQ(labelText(form, "Label6"), "File Size");
  EXPECT_EQ(labelText(form, "Label3"), "Checksum :");
  EXPECT_EQ(labelText(form, "Label4"), "Load Address :");
  // QFontInfo tells which font was really matched, font() only which was asked for. They differ
  // when the family is not installed and Qt substitutes another.
  EXPECT_TRUE(QFontInfo(form.font()).family().startsWith(form.font().family()))
      << form.font().family().toStdString();
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
  // Window types share bits (Qt::Tool contains those of Qt::Dialog and Qt::Popup), so the type is
  // masked out and compared whole instead of being tested like a flag.
  EXPECT_EQ(form.windowFlags() & Qt::WindowType_Mask, Qt::Tool);

  form.ShowProgressForm({"f", 0, 0, "0", 1});
  // QWidget::close() returns false when the close event was refused. HideProgressForm() is then
  // the way to take the window down.
  EXPECT_FALSE(form.close());  // the operator cannot close it
  EXPECT_TRUE(form.isVisible());
  form.HideProgressForm();
}

// --- Live figures ------------------------------------------------------------------------------

struct FiguresCase {
  const char* name;
  qint64 sent;
  qint64 total;
  // With 0 here there is no rate to divide by, so the expected text stops after the byte counts.
  qint64 elapsedMs;
  const char* shown;
};
void PrintTo(const FiguresCase& row, std::ostream* os) {
  *os << row.name;
}

class ProgressFiguresTest : public testing::TestWithParam<FiguresCase> {};

// figures() is static and gets the elapsed time as an argument, so exact rates can be checked
// without a window or a real clock.
TEST_P(ProgressFiguresTest, FiguresTellBytesRateAndTimeLeft) {
  EXPECT_EQ(
      TProgressForm::figures(GetParam().sent, GetParam().total, GetParam().elapsedMs).toStdString(),
      GetParam().shown);
}

// The rate is sent * 1000 / elapsedMs and the time left is the remaining bytes over that rate,
// rounded up. LeftRoundsUp: 3000 / 2000 = 1.5 s becomes 0:02. Minutes: 1037056 / 11520 is just
// over 90 s, so 91 s or 1:31, where rounding to the nearest would give 1:30. Done: 5000 bytes in 2
// s are 2500 B/s.
INSTANTIATE_TEST_SUITE_P(
    Figures, ProgressFiguresTest,
    testing::Values(
        FiguresCase{"NothingYet", 0, 5000, 0, "0 of 5000 bytes"},
        FiguresCase{"NoTimeYet", 2000, 5000, 0, "2000 of 5000 bytes"},
        FiguresCase{"Halfway", 2000, 6000, 1000, "2000 of 6000 bytes, 2000 B/s, 0:02 left"},
        FiguresCase{"LeftRoundsUp", 2000, 5000, 1000, "2000 of 5000 bytes, 2000 B/s, 0:02 left"},
        FiguresCase{"Minutes", 11520, 1048576, 1000,
                    "11520 of 1048576 bytes, 11520 B/s, 1:31 left"},
        FiguresCase{"Done", 5000, 5000, 2000, "5000 of 5000 bytes, 2500 B/s, done"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressWindowTest, FiguresChangeWithTheBarInALineAsTallAsTheOtherLabelsClearOfIt) {
  TProgressForm form;
  form.ShowProgressForm({"fw.bin", 5000, 1, "0", 2});
  const auto* label = form.findChild<QLabel*>("TransferFiguresLabel");
  ASSERT_NE(label, nullptr);
  const auto* heading = form.findChild<QLabel*>("Label1");
  ASSERT_NE(heading, nullptr);
  // Never behind the bar (8, 40, 417 x 25), which stays where it was designed.
  EXPECT_EQ(form.fileProgressBar()->geometry(), QRect(8, 40, 417, 25));
  EXPECT_FALSE(label->geometry().intersects(form.fileProgressBar()->geometry()));
  EXPECT_FALSE(label->geometry().intersects(heading->geometry()));
  // At least the size of the other labels, and a whole line of its font.
  for (const char* other : {"Label2", "BlockNameLabel", "FileSizeLabel", "ChecksumLabel"}) {
    const auto* o = form.findChild<QLabel*>(other);
    ASSERT_NE(o, nullptr);
    EXPECT_GE(label->height(), o->height()) << other;
    EXPECT_GE(label->font().pixelSize(), o->font().pixelSize()) << other;
  }
  // A label lower than its font's line height would cut the letters off.
  EXPECT_GE(label->height(), label->fontMetrics().height());
  EXPECT_EQ(form.figuresText(), "0 of 5000 bytes");
  QThread::msleep(5);  // some time for a rate
  form.step();         // the bar and the figures move together
  EXPECT_EQ(form.fileProgressBar()->value(), 1);
  // Only the start is compared, since the rate and time left depend on how long the machine really
  // took.
  EXPECT_TRUE(form.figuresText().startsWith("2000 of 5000 bytes"))
      << form.figuresText().toStdString();
  form.step();
  EXPECT_TRUE(form.figuresText().startsWith("4000 of 5000 bytes"))
      << form.figuresText().toStdString();
  // The bar is already at its maximum of 2, so this step moves only the figures, and by 1000
  // bytes: the count stops at the file size and not at 6000.
  form.step();  // the last, shorter block
  EXPECT_TRUE(form.figuresText().startsWith("5000 of 5000 bytes"))
      << form.figuresText().toStdString();
  EXPECT_TRUE(form.figuresText().endsWith("done")) << form.figuresText().toStdString();
  form.HideProgressForm();
}

TEST(WaitWindowTest, ShowsItsLineCentredAndTakesANewText) {
  TInfoForm form;
  EXPECT_EQ(form.windowTitle(), "Quillon Inc :- Romwell Info");
  EXPECT_EQ(form.size(), QSize(319, 35));
  EXPECT_EQ(form.labelText(), "Reading script file. Please wait....");
  const auto* label = form.findChild<QLabel*>("Label1");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->pos(), QPoint(48, 7));
  EXPECT_EQ(label->font().pixelSize(), 15);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);

  form.setLabelText("Uploading file(s). Please wait....");
  EXPECT_EQ(form.labelText(), "Uploading file(s). Please wait....");
  form.show();
  const QRect screen = form.screen()->availableGeometry();
  // The frame's centre is compared, so it is read after show(). One pixel of slack allows for
  // QRect::center() rounding to whole pixels, as with the odd width of 319.
  EXPECT_LE(std::abs(form.frameGeometry().center().x() - screen.center().x()), 1);
  // The operator cannot close this window either; the program's own hide() below still works.
  EXPECT_FALSE(form.close());
  form.hide();
}

}  // namespace
}  // namespace romwell
