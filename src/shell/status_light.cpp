/*
 * Draws a small round lamp, red when lit and green when not. setLit changes the state and repaints
 * only on a real change, while flash lights the lamp and leaves a single-shot timer to put it out.
 */
#include "shell/status_light.h"

#include <QPainter>

namespace romwell {

namespace {
const QColor kLitColour(255, 0, 0);
const QColor kUnlitColour(0, 128, 0);
}  // namespace

StatusLight::StatusLight(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSide, kSide);
  offTimer_.setSingleShot(true);
  offTimer_.setInterval(kFlashTime);
  connect(&offTimer_, &QTimer::timeout, this, [this] { setLit(false); });
}

void StatusLight::setLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

void StatusLight::flash() {
  setLit(true);
  offTimer_.start();  // restarts: the light goes out after the last activity
}

void StatusLight::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(64, 64, 64));
  painter.setBrush(lit_ ? kLitColour : kUnlitColour);
  // The half-pixel inset keeps the one-pixel outline inside the widget.
  painter.drawEllipse(QRectF(0.5, 0.5, kSide - 1.0, kSide - 1.0));
}

}  // namespace romwell
