// TSplashForm: the branding splash, and the branding of the three other windows.
//
// A borderless always-on-top window, centred, hidden at creation, holding two pictures: a
// 600 x 400 bitmap (first branding; a click on it hides the splash) and an 800 x 700 JPEG
// (second branding). applyBranding takes the branding code of the settings file (nothing when
// the file gives none) and sets the captions of the main, wait and progress windows:
//   nothing        designed captions, no splash
//   0              "Quillon Inc :- ..." and the bitmap shown for 640 ms
//   100            "VMK :- ..." and the JPEG shown for 640 ms
//   anything else  "Romwell" on all three, no splash
// The 640 ms are a plain sleep between two passes of pending window messages; the splash then
// stays up until the start-up sequence hides it.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

class QLabel;

namespace romwell {

class TInfoForm;
class TProgressForm;
class TRomwellForm;

class TSplashForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::int32_t kFirstBranding = 0;
  static constexpr std::int32_t kSecondBranding = 100;
  static constexpr int kShowTimeMs = 640;

  explicit TSplashForm(QWidget* parent = nullptr);

  void applyBranding(std::optional<std::int32_t> code, TRomwellForm& romwellForm,
                     TInfoForm& infoForm, TProgressForm& progressForm);
  // Hides the splash (a click on the first branding's picture).
  void KTBImageClick();

  QLabel* ktbImage() const { return KTBImage; }
  QLabel* vmkImage() const { return VMKImage; }

  // The blocking sleep of the splash time; tests replace it to keep time out of them.
  using Sleeper = std::function<void(int ms)>;
  void setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void showPicture(QLabel& shown, QLabel& hidden);

  QLabel* KTBImage = nullptr;
  QLabel* VMKImage = nullptr;
  Sleeper sleeper_;
};

}  // namespace romwell
