#include "shell/message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QScreen>
#include <QSpacerItem>
#include <algorithm>

namespace romwell {

namespace {

// Space left between the box and a window it keeps clear of, and what a window manager's frame
// adds above the client area (the title bar), which the geometry before mapping does not show.
constexpr int kClearance = 8;
constexpr int kFrameAllowance = 30;
// Each move clears one window; a few are enough for the two or three that may be in the way.
constexpr int kPlacementRounds = 4;

}  // namespace

RomwellMessageBox::RomwellMessageBox(QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons,
                                     QWidget* parent)
    : QMessageBox(icon, title, text, buttons, parent) {
  setTextFormat(Qt::PlainText);  // paths may hold '<' and '&'
  setWindowFlag(Qt::WindowStaysOnTopHint);
}

void RomwellMessageBox::keepClearOf(std::vector<QWidget*> windows) {
  clearOf_.clear();
  for (QWidget* window : windows) {
    if (window != nullptr) clearOf_.emplace_back(window);
  }
}

void RomwellMessageBox::showEvent(QShowEvent* event) {
  // The box sizes itself to its layout whenever the layout changes; a spacer as wide as the
  // caption needs keeps a short box from cutting its caption off.
  auto* grid = qobject_cast<QGridLayout*>(layout());
  if (!widened_ && grid != nullptr) {
    widened_ = true;
    const int captionRoom =
        QFontMetrics(QApplication::font()).horizontalAdvance(windowTitle()) + kTitleBarExtra;
    grid->addItem(new QSpacerItem(captionRoom, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  QMessageBox::showEvent(event);  // the box takes its size here
  placed_ = true;
  place();
}

void RomwellMessageBox::resizeEvent(QResizeEvent* event) {
  QMessageBox::resizeEvent(event);
  // The box settles its size once more after its layout has run: place it for that size.
  if (placed_ && isVisible()) place();
}

void RomwellMessageBox::place() {
  const QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  const bool ownerShown = owner != nullptr && owner->isVisible() && !owner->isMinimized();
  const QScreen* screen = ownerShown ? owner->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();

  QRect box(QPoint(0, 0), size());
  box.moveCenter(ownerShown ? owner->frameGeometry().center() : area.center());
  for (int round = 0; round < kPlacementRounds; ++round) {
    bool moved = false;
    for (const QPointer<QWidget>& window : clearOf_) {
      if (window.isNull() || !window->isVisible()) continue;
      const QRect other = window->frameGeometry().adjusted(0, -kFrameAllowance, 0, 0);
      if (!other.intersects(box.adjusted(0, -kFrameAllowance, 0, 0))) continue;
      const int below = other.bottom() + 1 + kClearance + kFrameAllowance;
      if (below + box.height() <= area.bottom()) {
        box.moveTop(below);
      } else {
        box.moveBottom(other.top() - 1 - kClearance);
      }
      moved = true;
    }
    if (!moved) break;
  }
  // Fully on the screen, title bar included.
  box.moveLeft(
      std::clamp(box.left(), area.left(), std::max(area.left(), area.right() - box.width())));
  box.moveTop(std::clamp(box.top(), area.top() + kFrameAllowance,
                         std::max(area.top() + kFrameAllowance, area.bottom() - box.height())));
  move(box.topLeft());
}

}  // namespace romwell
