// Branding: the captions of the three windows and the splash picture, by branding code.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QWindow>
#include <optional>
#include <string>
#include <vector>

#include "shell/info_form.h"
#include "shell/progress_form.h"
#include "shell/romwell_form.h"
#include "shell/splash_form.h"

namespace romwell {
namespace {

// One row of the table. An unset `code` stands for no branding at all and is a different case from
// code 0. The test reads `splashSize` and `pictureShown` only when `splashShown` is true.
struct BrandingCase {
  const char* name;
  std::optional<std::int32_t> code;
  const char* mainCaption;
  const char* infoCaption;
  const char* progressCaption;
  bool splashShown;
  QSize splashSize;
  const char* pictureShown;
};
// GoogleTest finds this by argument-dependent lookup and names the failing row by it; without it a
// failure would print the struct as raw bytes.
void PrintTo(const BrandingCase& row, std::ostream* os) {
  *os << row.name;
}

class BrandingTest : public testing::TestWithParam<BrandingCase> {
 protected:
  // The sleeper stands in for the real pause: it returns at once and notes how long the pause
  // would have been and whether the splash was up at that moment.
  BrandingTest() {
    splash.setSleeper([this](int ms) {
      sleeps.push_back(ms);
      visibleDuringSleep = splash.isVisible();
    });
  }

  TRomwellForm main;
  TProgressForm progress;
  TInfoForm info;
  TSplashForm splash;
  std::vector<int> sleeps;
  bool visibleDuringSleep = false;
};

TEST_P(BrandingTest, CodeChoosesTheCaptionsAndTheSplash) {
  const BrandingCase& c = GetParam();
  splash.applyBranding(c.code, main, info, progress);
  EXPECT_EQ(main.windowTitle(), c.mainCaption);
  EXPECT_EQ(info.windowTitle(), c.infoCaption);
  EXPECT_EQ(progress.windowTitle(), c.progressCaption);
  EXPECT_EQ(splash.isVisible(), c.splashShown);
  if (c.splashShown) {
    // Comparing the whole vector pins both the number of pauses and the length: a second pause
    // fails as surely as one of another length.
    EXPECT_EQ(sleeps, std::vector<int>{640});
    EXPECT_TRUE(visibleDuringSleep);
    EXPECT_EQ(splash.size(), c.splashSize);
    // The `std::string` makes this a comparison of characters; two `const char*` would be compared
    // by address.
    const QLabel* shown =
        std::string(c.pictureShown) == "KTBImage" ? splash.ktbImage() : splash.vmkImage();
    const QLabel* hidden = shown == splash.ktbImage() ? splash.vmkImage() : splash.ktbImage();
    // A child widget counts as visible only while its window is shown too. The splash is up here,
    // so the check on the other label proves that this label itself was hidden.
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_EQ(shown->geometry(), QRect(QPoint(0, 0), c.splashSize));  // fills it exactly
  } else {
    EXPECT_TRUE(sleeps.empty());
  }
}

// Row names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. The first two rows differ in one dot: without a code the main and progress
// captions read "Inc.", with code 0 they read "Inc". The -100 row shows that the sign counts,
// since 100 is a branding and -100 is not.
INSTANTIATE_TEST_SUITE_P(
    Codes, BrandingTest,
    testing::Values(
        BrandingCase{"NoBrandingKeepsTheDesignedCaptions",
                     std::nullopt,
                     "Quillon Inc. :- Romwell",
                     "Quillon Inc :- Romwell Info",
                     "Quillon Inc. :- File Upload Progress",
                     false,
                     {},
                     ""},
        BrandingCase{"ZeroIsTheFirstBranding", 0, "Quillon Inc :- Romwell",
                     "Quillon Inc :- Romwell Info", "Quillon Inc :- File Upload Progress", true,
                     QSize(600, 400), "KTBImage"},
        BrandingCase{"HundredIsTheSecondBranding", 100, "VMK :- Romwell", "VMK :- Romwell Info",
                     "VMK :- File Upload Progress", true, QSize(800, 700), "VMKImage"},
        BrandingCase{"SevenGivesPlainCaptions", 7, "Romwell", "Romwell", "Romwell", false, {}, ""},
        BrandingCase{"MinusHundredGivesPlainCaptions",
                     -100,
                     "Romwell",
                     "Romwell",
                     "Romwell",
                     false,
                     {},
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplashTest, PicturesHaveTheirDesignedSizesAndTheBitmapHas24BitsPerPixel) {
  TSplashForm splash;
  EXPECT_FALSE(splash.isVisible());
  ASSERT_FALSE(splash.ktbImage()->pixmap().isNull());
  ASSERT_FALSE(splash.vmkImage()->pixmap().isNull());
  EXPECT_EQ(splash.ktbImage()->pixmap().size(), QSize(600, 400));
  EXPECT_EQ(splash.vmkImage()->pixmap().size(), QSize(800, 700));

  QFile bitmap(":/images/ktb_splash.bmp");
  ASSERT_TRUE(bitmap.open(QIODevice::ReadOnly));
  // Thirty bytes reach just past the bits-per-pixel field, which a BMP with the usual info header
  // keeps at offsets 28 and 29, low byte first. For 24 bits they are 24 and 0, giving 24 | (0 <<
  // 8). The casts matter where `char` is signed: a byte above 127 would turn negative and spoil
  // the result.
  const QByteArray header = bitmap.read(30);
  ASSERT_EQ(header.left(2), "BM");
  const int bitsPerPixel =
      static_cast<unsigned char>(header[28]) | (static_cast<unsigned char>(header[29]) << 8);
  EXPECT_EQ(bitsPerPixel, 24);
  QFile jpeg(":/images/vmk_splash.jpg");
  ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
  EXPECT_EQ(jpeg.read(3), QByteArray("\xff\xd8\xff"));
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
}

// Sends only the press, straight to the widget, so no window system or hit test is involved.
// `sendEvent` is synchronous: the widget has handled the press when this returns.
void click(QWidget& widget) {
  const QPointF at(5, 5);
  QMouseEvent press(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &press);
}

TEST(SplashTest, ClickOnTheFirstBrandingsPictureHidesTheSplashButNotOnTheSeconds) {
  TRomwellForm main;
  TProgressForm progress;
  TInfoForm info;
  TSplashForm splash;
  splash.setSleeper([](int) {});
  // The second branding goes first because its click must leave the splash up; the same splash is
  // then rebranded with 0, so only the last click can account for its being hidden.
  splash.applyBranding(100, main, info, progress);
  click(*splash.vmkImage());
  EXPECT_TRUE(splash.isVisible());
  splash.applyBranding(0, main, info, progress);
  click(*splash.ktbImage());
  EXPECT_FALSE(splash.isVisible());
}

// Counts the paints a widget gets while its window is on the screen.
class ExposedPaints : public QObject {
 public:
  // Keeps a reference to the window, so it must be declared after the window and thereby destroyed
  // before it.
  ExposedPaints(QWidget& window, QWidget& watched) : window_(window) {
    watched.installEventFilter(this);
  }
  int count = 0;

 protected:
  // Returning false passes the event on to the widget; true would swallow the paint being counted.
  // The window handle is null until the native window exists, hence the check before
  // `isExposed()`.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && window_.windowHandle() != nullptr &&
        window_.windowHandle()->isExposed()) {
      ++count;
    }
    return false;
  }

 private:
  QWidget& window_;
};

// The pause after showing processes nothing: whatever is not drawn before it stays an empty
// frame for its whole length. (Under a window manager the window is mapped a round trip after
// show(); run this test on a real display to see that case: QT_QPA_PLATFORM=xcb.)
TEST(SplashTest, isOnTheScreenAndDrawnBeforeItsPauseStarts) {
  for (const std::int32_t code : {0, 100}) {
    TRomwellForm main;
    TProgressForm progress;
    TInfoForm info;
    TSplashForm splash;
    QLabel& picture = code == 0 ? *splash.ktbImage() : *splash.vmkImage();
    ExposedPaints paints(splash, picture);
    bool exposed = false;
    // Stays -1 if the sleeper is never called, which a failure message then tells apart from 0, a
    // pause begun without a paint.
    int paintsBeforePause = -1;
    // Both facts are taken inside the sleeper because a paint after the pause would also raise the
    // count, and reading it after `applyBranding` could not tell the two apart.
    splash.setSleeper([&](int) {
      exposed = splash.windowHandle() != nullptr && splash.windowHandle()->isExposed();
      paintsBeforePause = paints.count;
    });
    splash.applyBranding(code, main, info, progress);
    EXPECT_TRUE(exposed) << code;
    EXPECT_GE(paintsBeforePause, 1) << code;
    splash.hide();
  }
}

}  // namespace
}  // namespace romwell
