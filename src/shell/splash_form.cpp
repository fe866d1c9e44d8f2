/*
 * Shows a start-up picture and sets the titles of three other windows from a branding code. The
 * constructor loads both pictures as labels lying at the same corner; applyBranding picks the
 * titles and, for the two known codes, has showPicture swap the labels, fit the window and block
 * for a fixed time. The window is still up afterwards, and a click on the first picture hides it.
 */
#include "shell/splash_form.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QThread>

#include "shell/info_form.h"
#include "shell/progress_form.h"
#include "shell/romwell_form.h"
#include "shell/window_look.h"

// The pictures live in a static library: the resource must be registered by hand.
static void registerSplashPictures() {
  // The macro declares a global function, so this must stay outside any namespace or the link
  // fails.
  Q_INIT_RESOURCE(romwell);
}

namespace romwell {

namespace {

struct Captions {
  const char* romwellForm;
  const char* infoForm;
  const char* progressForm;
};

// The first branding's captions have no full stop after "Inc", unlike the designed ones.
constexpr Captions kFirstBrandingCaptions{"Quillon Inc :- Romwell", "Quillon Inc :- Romwell Info",
                                          "Quillon Inc :- File Upload Progress"};
constexpr Captions kSecondBrandingCaptions{"VMK :- Romwell", "VMK :- Romwell Info",
                                           "VMK :- File Upload Progress"};
constexpr Captions kPlainCaptions{kApplicationTitle, kApplicationTitle, kApplicationTitle};

QLabel* makePicture(QWidget* parent, const char* name, const char* resource) {
  auto* picture = new QLabel(parent);
  picture->setObjectName(QString::fromLatin1(name));
  picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  picture->setScaledContents(false);
  const QPixmap pixmap(QString::fromLatin1(resource));
  picture->setPixmap(pixmap);
  // The window later takes its size from the label, so the label is cut to the picture exactly.
  picture->setGeometry(0, 0, pixmap.width(), pixmap.height());
  return picture;
}

}  // namespace

TSplashForm::TSplashForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      sleeper_([](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }) {
  setObjectName(QStringLiteral("SplashForm"));
  setAttribute(Qt::WA_QuitOnClose, false);
  // Must come before makePicture, or the resource paths would not resolve and the labels would be
  // empty.
  registerSplashPictures();
  KTBImage = makePicture(this, "KTBImage", ":/images/ktb_splash.bmp");
  VMKImage = makePicture(this, "VMKImage", ":/images/vmk_splash.jpg");
  KTBImage->installEventFilter(this);
  resize(KTBImage->size());
  hide();
}

void TSplashForm::applyBranding(std::optional<std::int32_t> code, TRomwellForm& romwellForm,
                                TInfoForm& infoForm, TProgressForm& progressForm) {
  if (!code) return;  // the settings give no branding: the designed captions stay
  // An unknown code still replaces the designed titles with the plain ones, but shows no picture
  // and causes no pause.
  const Captions& captions = *code == kFirstBranding    ? kFirstBrandingCaptions
                             : *code == kSecondBranding ? kSecondBrandingCaptions
                                                        : kPlainCaptions;
  romwellForm.setWindowTitle(QString::fromLatin1(captions.romwellForm));
  infoForm.setWindowTitle(QString::fromLatin1(captions.infoForm));
  progressForm.setWindowTitle(QString::fromLatin1(captions.progressForm));
  if (*code == kFirstBranding) {
    showPicture(*KTBImage, *VMKImage);
  } else if (*code == kSecondBranding) {
    showPicture(*VMKImage, *KTBImage);
  }
}

void TSplashForm::showPicture(QLabel& shown, QLabel& hidden) {
  hidden.hide();
  shown.show();
  // Sized before it is shown, because showEvent centres the window by its current frame.
  setFixedSize(shown.size());
  // On the screen and drawn before the sleep, which processes nothing.
  showDrawn(*this);
  sleeper_(kShowTimeMs);
  // Input that arrived during the sleep is handled here, so a click on the first picture takes
  // effect only now.
  QCoreApplication::processEvents();
}

void TSplashForm::KTBImageClick() {
  hide();
}

bool TSplashForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == KTBImage && event->type() == QEvent::MouseButtonPress) {
    KTBImageClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TSplashForm::showEvent(QShowEvent* event) {
  centreOnScreen(*this);
  QWidget::showEvent(event);
}

}  // namespace romwell
