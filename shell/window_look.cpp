#include "shell/window_look.h"

#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QWidget>

namespace romwell {

namespace {

// Where the designed fonts are missing, fonts of about their width stand in, so that the
// texts fit the designed places.
void installSubstitutes() {
  static const bool installed = [] {
    QFont::insertSubstitutions(QString::fromLatin1(kSansSerif),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                                QStringLiteral("Helvetica")});
    // A plain face reads better than the calligraphic one the system may pick instead.
    QFont::insertSubstitutions(QString::fromLatin1(kComicSans),
                               {QStringLiteral("Comic Neue"), QStringLiteral("Nimbus Sans"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    return true;
  }();
  (void)installed;
}

}  // namespace

QFont designFont(const char* family, int pixelHeight) {
  installSubstitutes();
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixelHeight);
  return font;
}

void setBlackText(QWidget& widget) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  widget.setPalette(palette);
}

void setAutoSizedText(QLabel& label, const QString& text) {
  label.setText(text);
  label.adjustSize();
}

QString fromLoaderText(const std::string& text) {
  QString shown = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

void centreOnScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) return;
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

}  // namespace romwell
