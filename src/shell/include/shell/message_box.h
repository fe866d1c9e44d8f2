// RomwellMessageBox: every message box and question of the desktop program.
//
// A plain-text box that stays on top and is placed where the operator can read all of it: the
// wait and progress windows stay on top too, and the wait window sits in the middle of the
// screen, exactly where a box centred over the main window would land. When shown, the box is
// centred over its parent if that is on the screen, else on the screen itself (a box raised
// before the main window is first displayed); then it moves clear of the windows it must not
// overlap (below them, or above where there is no room below) and is kept inside the screen.
// A short box is made wide enough to show its whole caption in the title bar.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <vector>

namespace romwell {

class RomwellMessageBox : public QMessageBox {
  Q_OBJECT

 public:
  // Room beside the caption for the title bar's icon and buttons.
  static constexpr int kTitleBarExtra = 120;

  RomwellMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                    QMessageBox::StandardButtons buttons, QWidget* parent);

  // Top-level windows the box keeps clear of while they are visible.
  void keepClearOf(std::vector<QWidget*> windows);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  std::vector<QPointer<QWidget>> clearOf_;
  bool widened_ = false;
  bool placed_ = false;
};

}  // namespace romwell
