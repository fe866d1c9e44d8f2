#include "shell/elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace romwell {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
  fullText_ = text;
  fit();
}

QSize ElidedLabel::minimumSizeHint() const {
  return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const {
  return {0, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

void ElidedLabel::fit() {
  // A line break would make a second line in a place of one: it reads as a blank.
  QString line = fullText_;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const int room = contentsRect().width();
  const QString shown = room > 0 ? fontMetrics().elidedText(line, Qt::ElideRight, room) : line;
  QLabel::setText(shown);
  setToolTip(shown == fullText_ ? QString() : fullText_);
}

}  // namespace romwell
