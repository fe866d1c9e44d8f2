#include "shell/terminal_view.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "core/com_port.h"

namespace romwell {

const QColor TerminalView::kDefaultTextColour(192, 192, 192);
const QColor TerminalView::kDefaultBackgroundColour(0, 0, 0);

namespace {

constexpr unsigned char kBell = 0x07;
constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCarriageReturn = 0x0D;
// Underline that marks the cursor cell while the view has the focus.
constexpr int kCursorThickness = 2;
// The text area in the main window's design (the view less its frame), and the sizes a
// stand-in font is tried at.
constexpr QSize kDesignedTextSize(495, 271);
constexpr int kLargestFontPixelHeight = 24;
constexpr int kSmallestFontPixelHeight = 6;

bool isPrintable(unsigned char byte) {
  return (byte >= 0x20 && byte <= 0x7E) || byte >= 0xA0;
}

}  // namespace

TerminalView::TerminalView(QWidget* parent, ComPort* port)
    : QAbstractScrollArea(parent),
      port_(port),
      textColor_(kDefaultTextColour),
      backgroundColor_(kDefaultBackgroundColour),
      font_(defaultFont()) {
  screen_.fill(std::string(kColumns, ' '));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  viewport()->setAutoFillBackground(false);
  updateScrollBars();
}

QFont TerminalView::defaultFont() {
  QFont font(QStringLiteral("MS Serif"));
  font.setPixelSize(kFontPixelHeight);
  if (QFontInfo(font).family() == font.family()) return font;

  // A fixed-pitch face under its real name (so that the font dialog finds it in its list), at
  // the largest size whose 80 x 18 cells fit the designed text area: no scrolling, and text
  // as large as the area allows.
  QFont fixed(QStringLiteral("DejaVu Sans Mono"));
  if (!QFontInfo(fixed).fixedPitch()) fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setFamily(QFontInfo(fixed).family());
  // Crisp cells, like the bitmap font the view was designed with.
  fixed.setStyleStrategy(QFont::NoAntialias);
  for (int height = kLargestFontPixelHeight; height > kSmallestFontPixelHeight; --height) {
    fixed.setPixelSize(height);
    const QFontMetrics metrics(fixed);
    if (metrics.horizontalAdvance(QLatin1Char('0')) * kColumns <= kDesignedTextSize.width() &&
        metrics.height() * kRows <= kDesignedTextSize.height()) {
      break;
    }
  }
  return fixed;
}

// --- Screen ----------------------------------------------------------------------------------

void TerminalView::appendData(std::string_view data) {
  if (data.empty()) return;
  for (const char c : data) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case kCarriageReturn:
        cursorColumn_ = 0;
        break;
      case kLineFeed:
        lineFeed();
        break;
      case kBackspace:
        if (cursorColumn_ > 0) --cursorColumn_;
        break;
      case kTab:
        if (cursorColumn_ < kColumns) {
          cursorColumn_ = std::min((cursorColumn_ / kTabWidth + 1) * kTabWidth, kColumns - 1);
        }
        break;
      case kBell:
        QApplication::beep();
        break;
      default:
        if (isPrintable(byte)) putPrintable(c);
        break;
    }
  }
  viewport()->update();
}

void TerminalView::putPrintable(char byte) {
  if (cursorColumn_ >= kColumns) {
    cursorColumn_ = 0;
    lineFeed();
  }
  screen_[static_cast<std::size_t>(cursorRow_)][static_cast<std::size_t>(cursorColumn_)] = byte;
  ++cursorColumn_;
}

void TerminalView::lineFeed() {
  if (cursorRow_ < kRows - 1) {
    ++cursorRow_;
    return;
  }
  std::rotate(screen_.begin(), screen_.begin() + 1, screen_.end());
  screen_.back().assign(kColumns, ' ');
}

QString TerminalView::rowText(int row) const {
  if (row < 0 || row >= kRows) return {};
  const std::string& line = screen_[static_cast<std::size_t>(row)];
  return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
}

// --- Look --------------------------------------------------------------------------------------

void TerminalView::setTextColor(const QColor& colour) {
  textColor_ = colour;
  viewport()->update();
}

void TerminalView::setBackgroundColor(const QColor& colour) {
  backgroundColor_ = colour;
  viewport()->update();
}

void TerminalView::setTerminalFont(const QFont& font) {
  font_ = font;
  updateScrollBars();
  viewport()->update();
}

QSize TerminalView::cellSize() const {
  const QFontMetrics metrics(font_);
  // The width of a digit is the font's typical advance; for fixed fonts it is every advance.
  return {std::max(1, metrics.horizontalAdvance(QLatin1Char('0'))), std::max(1, metrics.height())};
}

void TerminalView::updateScrollBars() {
  const QSize cell = cellSize();
  const QSize content(cell.width() * kColumns, cell.height() * kRows);
  // Decide from the room the view has without scroll bars, so that a screen that fits shows
  // none; a bar that is needed takes room from the other direction.
  const QSize room = contentsRect().size();  // inside the frame, bars not counted
  const int barWidth = verticalScrollBar()->sizeHint().width();
  const int barHeight = horizontalScrollBar()->sizeHint().height();
  bool wide = content.width() > room.width();
  const bool tall = content.height() > room.height() - (wide ? barHeight : 0);
  wide = wide || content.width() > room.width() - (tall ? barWidth : 0);
  setHorizontalScrollBarPolicy(wide ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(tall ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const QSize view(room.width() - (tall ? barWidth : 0), room.height() - (wide ? barHeight : 0));
  horizontalScrollBar()->setRange(0, std::max(0, content.width() - view.width()));
  horizontalScrollBar()->setPageStep(view.width());
  horizontalScrollBar()->setSingleStep(cell.width());
  verticalScrollBar()->setRange(0, std::max(0, content.height() - view.height()));
  verticalScrollBar()->setPageStep(view.height());
  verticalScrollBar()->setSingleStep(cell.height());
}

void TerminalView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBars();
}

void TerminalView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

void TerminalView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), backgroundColor_);
  painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  painter.setFont(font_);
  painter.setPen(textColor_);
  const QSize cell = cellSize();
  const int ascent = QFontMetrics(font_).ascent();
  for (int row = 0; row < kRows; ++row) {
    const std::string& line = screen_[static_cast<std::size_t>(row)];
    for (int column = 0; column < kColumns; ++column) {
      const char c = line[static_cast<std::size_t>(column)];
      if (c == ' ') continue;
      painter.drawText(column * cell.width(), row * cell.height() + ascent,
                       QString(QChar(static_cast<unsigned char>(c))));
    }
  }
  if (hasFocus()) {
    const int column = std::min(cursorColumn_, kColumns - 1);
    painter.fillRect(column * cell.width(), (cursorRow_ + 1) * cell.height() - kCursorThickness,
                     cell.width(), kCursorThickness, textColor_);
  }
}

// --- Keys ------------------------------------------------------------------------------------

bool TerminalView::sendByte(char byte) {
  // A port nobody opened takes no typing; a lost one says why (the put raises).
  if (port_ == nullptr || (!port_->isOpen() && port_->lostReason().empty())) return false;
  try {
    port_->putString(std::string_view(&byte, 1));
    return true;
  } catch (const PortError& error) {
    if (portErrorHandler_) portErrorHandler_(error.what());
    return false;
  }
}

bool TerminalView::isSentToTheUnit(const QKeyEvent& event) {
  const QString text = event.text();
  // Navigation and function keys carry no text; Tab stays with the focus chain even where
  // there is no other widget to move to.
  if (text.isEmpty() || event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab) {
    return false;
  }
  // Backspace is the one key the window handles itself, whatever is held with it.
  if (event.key() == Qt::Key_Backspace) return true;
  const Qt::KeyboardModifiers held = event.modifiers();
  const bool control =
      text.size() == 1 && (text.front().unicode() < 0x20 || text.front().unicode() == 0x7F);
#ifdef Q_OS_WIN
  // AltGr arrives as Ctrl+Alt there, and types a character ('@', '{' on many layouts).
  if ((held & Qt::AltModifier) && (held & Qt::ControlModifier) && !control) return true;
#endif
  // Alt (and Meta) with a key types nothing: it is for the menus (Alt+E opens "Exit").
  if (held & (Qt::AltModifier | Qt::MetaModifier)) return false;
  // Ctrl with a letter types its control character (Ctrl+C is 3, Ctrl+H is Backspace); Ctrl
  // with anything else types nothing.
  if (held & Qt::ControlModifier) return control;
  return true;
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  if (!isSentToTheUnit(*event)) {
    event->ignore();
    return;
  }
  for (const QChar ch : text) {
    if (ch.unicode() > 0xFF) continue;  // no byte on the line stands for it
    char key = static_cast<char>(ch.unicode());
    if (keyPressHandler_) keyPressHandler_(key);
    if (key != 0) sendByte(key);
  }
  event->accept();
}

}  // namespace romwell
