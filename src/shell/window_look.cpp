#include "shell/window_look.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace romwell {

namespace {

// Stand-ins in order of likeness: faces with the designed one's metrics first, then the faces
// of the fonts-dejavu packages that the setup installs (a Linux desktop has them).
QStringList standIns(const char* designedFamily) {
  QStringList families{QString::fromLatin1(designedFamily)};
  if (QString::fromLatin1(designedFamily) == QLatin1String(kComicSans)) {
    families << QStringLiteral("Comic Neue");
  }
  families << QStringLiteral("Microsoft Sans Serif") << QStringLiteral("Arial")
           << QStringLiteral("Liberation Sans") << QStringLiteral("Nimbus Sans")
           << QStringLiteral("DejaVu Sans") << QStringLiteral("DejaVu Sans Condensed");
  return families;
}

// Installed under that very name, not only reached through the system's aliases (which would
// give "Comic Sans MS" a calligraphic face).
bool installed(const QString& family) {
  QString found = QFontInfo(QFont(family)).family();
  found = found.left(found.indexOf(QLatin1String(" [")));  // "Nimbus Sans [urw]"
  return found.compare(family, Qt::CaseInsensitive) == 0;
}

QFont sizedFont(const QString& family, int pixelHeight) {
  QFont font(family);
  font.setPixelSize(pixelHeight);
  return font;
}

}  // namespace

bool textsFit(const QFont& font, const std::vector<TextRoom>& texts) {
  const QFontMetrics metrics(font);
  return std::all_of(texts.begin(), texts.end(), [&](const TextRoom& text) {
    // Blanks at the end of a text are gap already.
    const int trailing = static_cast<int>(text.text.size() - text.text.trimmed().size());
    const int gap = std::max(0, kTextGap - trailing * metrics.horizontalAdvance(QLatin1Char(' ')));
    return metrics.horizontalAdvance(text.text) + gap <= text.room;
  });
}

QFont fittingFont(const char* designedFamily, int pixelHeight, const std::vector<TextRoom>& texts) {
  QStringList present;
  for (const QString& family : standIns(designedFamily)) {
    if (installed(family)) present << family;
  }
  if (present.isEmpty()) return sizedFont(QString::fromLatin1(designedFamily), pixelHeight);
  if (present.first() == QLatin1String(designedFamily)) {
    return sizedFont(present.first(), pixelHeight);
  }
  const int smallest = std::max(1, pixelHeight - kMostShrinkPixels);
  for (int height = pixelHeight; height >= smallest; --height) {
    for (const QString& family : present) {
      const QFont font = sizedFont(family, height);
      if (textsFit(font, texts)) return font;
    }
  }
  return sizedFont(present.last(), smallest);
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

bool showDrawn(QWidget& window) {
  constexpr int kExposePollMs = 10;
  window.show();
  window.raise();
  QCoreApplication::processEvents();
  const auto exposed = [&] {
    return window.windowHandle() != nullptr && window.windowHandle()->isExposed();
  };
  const QDeadlineTimer deadline(kExposeWaitMs);
  while (!exposed() && !deadline.hasExpired()) {
    QTimer::singleShot(kExposePollMs, &window, [] {});  // bounds the wait for the next event
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  // Drawn now, onto the exposed window, and handed to the window system.
  window.repaint();
  QCoreApplication::processEvents();
  return exposed();
}

}  // namespace romwell
