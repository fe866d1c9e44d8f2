// Small pieces of look shared by the program's windows: their fonts, window kinds, the
// conversion of loader texts for display, and placing a window on the screen.
#pragma once

#include <QFont>
#include <QString>
#include <string>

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

QFont designFont(const char* family, int pixelHeight);
// Black text on the widget and its children.
void setBlackText(QWidget& widget);
// Sets a label's text and lets the label take the size of it.
void setAutoSizedText(QLabel& label, const QString& text);
// A text of the loader (paths, messages) for display: local 8-bit encoding, and each carriage
// return (or CR LF) shown as a line break.
QString fromLoaderText(const std::string& text);
// Moves a top-level window so that it is centred on its screen.
void centreOnScreen(QWidget& window);

}  // namespace romwell
