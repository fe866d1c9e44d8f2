// Small pieces of look shared by the program's windows: their fonts, window kinds, the
// conversion of loader texts for display, and placing a window on the screen.
#pragma once

#include <QFont>
#include <QString>
#include <string>
#include <vector>

class QLabel;
class QWidget;

namespace romwell {

// The application title: the caption of every message box.
inline constexpr char kApplicationTitle[] = "Romwell";

inline constexpr char kComicSans[] = "Comic Sans MS";
inline constexpr char kSansSerif[] = "MS Sans Serif";
// Character heights in pixels of the designed fonts.
inline constexpr int kSmallPixelHeight = 11;
inline constexpr int kTitlePixelHeight = 15;

// A small always-on-top tool window with a title and no close button or system menu.
inline constexpr Qt::WindowFlags kToolWindowFlags =
    Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint;

// A text of the layout and the room it has: from its left edge to the next control (or the
// edge of its window or panel).
struct TextRoom {
  QString text;
  int room;
};
// What a push button's frame takes of its width.
inline constexpr int kButtonPadding = 8;
// Space a text keeps from whatever follows it, as the layout shows between a label and its
// value.
inline constexpr int kTextGap = 4;
// How far below the designed character height a stand-in may go to make the texts fit.
inline constexpr int kMostShrinkPixels = 3;

// The designed font where it is installed; else a stand-in chosen by its metrics: the largest
// character height, from the designed one down by at most kMostShrinkPixels, at which one of
// the stand-in families (in order of likeness: the metric twins of the designed face, then
// DejaVu Sans and DejaVu Sans Condensed) fits every text into its room with kTextGap to spare
// (trailing blanks count as gap). When nothing fits, the narrowest stand-in at the smallest
// height. The font names a real family, so that its metrics are what is drawn.
QFont fittingFont(const char* designedFamily, int pixelHeight, const std::vector<TextRoom>& texts);
// True when every text fits its room with the font, as fittingFont() decides it.
bool textsFit(const QFont& font, const std::vector<TextRoom>& texts);
// Black text on the widget and its children.
void setBlackText(QWidget& widget);
// Sets a label's text and lets the label take the size of it.
void setAutoSizedText(QLabel& label, const QString& text);
// A text of the loader (paths, messages) for display: local 8-bit encoding, and each carriage
// return (or CR LF) shown as a line break.
QString fromLoaderText(const std::string& text);
// Moves a top-level window so that it is centred on its screen.
void centreOnScreen(QWidget& window);
// Shows and raises a top-level window and returns once it is on the screen and drawn: a window
// manager maps a new window only after a round trip, and a window shown just before a pause
// that processes nothing (the splash, a short upload) would stay an empty frame until the
// pause ends. Waits at most kExposeWaitMs for the window system; true when the window was
// exposed and painted in that time.
inline constexpr int kExposeWaitMs = 250;
bool showDrawn(QWidget& window);

}  // namespace romwell
