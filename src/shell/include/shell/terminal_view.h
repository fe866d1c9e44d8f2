// TerminalView: the main window's plain teletype link to the unit.
//
// A screen of 80 columns x 18 rows without history. Received bytes are drawn as they arrive:
// printable characters (0x20-0x7E and 0xA0-0xFF, shown as Latin-1) at the cursor, CR to the
// first column, LF one row down, backspace one column left, tab to the next multiple of 8, the
// bell beeps, every other control byte is ignored. Writing past the last column wraps to the
// next row; a line feed on the bottom row scrolls the screen up by one row.
//
// Typed characters go to the port at once while it is open and are dropped while it is closed;
// nothing typed is echoed locally (the unit echoes what it wants shown). Tab and the arrow
// keys stay with the window's focus navigation and are never sent, nor is a key held with Alt
// or Meta (Alt+E opens a menu; it types nothing) or a Ctrl key that types no control
// character. A key handler may see, and
// consume, each typed character first. Colours and the font apply to everything already shown.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QKeyEvent>
#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace romwell {

class ComPort;

class TerminalView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 18;
  static constexpr int kTabWidth = 8;
  static constexpr int kFontPixelHeight = 11;

  explicit TerminalView(QWidget* parent = nullptr, ComPort* port = nullptr);

  // The port that typed characters go to; nullptr: there is none (keys are dropped).
  void setPort(ComPort* port) { port_ = port; }
  ComPort* port() const { return port_; }

  // Shows received bytes at the cursor, as the teletype rules above say.
  void appendData(std::string_view data);
  // The screen: one row of exactly kColumns characters, and the cursor. The cursor's column
  // is kColumns after the last column was written: the next printable character wraps.
  QString rowText(int row) const;
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }

  QColor textColor() const { return textColor_; }
  void setTextColor(const QColor& colour);
  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& colour);
  QFont terminalFont() const { return font_; }
  void setTerminalFont(const QFont& font);
  // "MS Serif" at 11 pixels where it exists, otherwise DejaVu Sans Mono (or the system's fixed
  // font) at the largest height whose 80 x 18 cells fit the main window's terminal area.
  static QFont defaultFont();
  static const QColor kDefaultTextColour;
  static const QColor kDefaultBackgroundColour;

  // Sees each typed character before it is sent; setting it to 0 consumes it.
  using KeyPressHandler = std::function<void(char& key)>;
  void setKeyPressHandler(KeyPressHandler handler) { keyPressHandler_ = std::move(handler); }
  // Told when the port fails while a typed character is sent (the character is lost).
  using PortErrorHandler = std::function<void(const std::string& what)>;
  void setPortErrorHandler(PortErrorHandler handler) { portErrorHandler_ = std::move(handler); }

  // Sends one byte when the port is open; false when it is closed, missing or failed.
  bool sendByte(char byte);

  // Whether a key goes to the unit: one that types a character, without Alt or Meta (those
  // belong to the menus); with Ctrl only as the control character it types (Ctrl+C is 3);
  // Backspace in any case; never Tab.
  static bool isSentToTheUnit(const QKeyEvent& event);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void putPrintable(char byte);
  void lineFeed();
  QSize cellSize() const;
  void updateScrollBars();

  ComPort* port_ = nullptr;
  std::array<std::string, kRows> screen_;
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  QColor textColor_;
  QColor backgroundColor_;
  QFont font_;
  KeyPressHandler keyPressHandler_;
  PortErrorHandler portErrorHandler_;
};

}  // namespace romwell
