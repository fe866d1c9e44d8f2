#include "station_window/port_tile.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace romwell::station {

namespace {

// Sizes are in pixels rather than points, so resizeEvent can compare a font's size with a share of
// the tile's height.
QFont pixel_font(int pixels, bool bold) {
  QFont font;
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

QString seconds_text(double seconds) {
  return QString::number(seconds, 'f', 1) + " s";
}

}  // namespace

PortTile::PortTile(const QString& name, const QString& device, QWidget* parent)
    : QFrame(parent), fullName_(name) {
  setObjectName(QStringLiteral("PortTile"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setMinimumWidth(kMinimumWidth);

  name_ = new QLabel(name, this);
  name_->setFont(pixel_font(kNamePixels, true));
  name_->setMinimumWidth(60);
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  counts_ = new QLabel(this);
  counts_->setFont(pixel_font(kDetailPixels, false));
  device_ = new QLabel(this);
  device_->setFont(pixel_font(kDetailPixels, false));
  device_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  device_->setObjectName(QStringLiteral("device"));
  icon_ = new QLabel(this);
  icon_->setFixedSize(kIconPixels, kIconPixels);
  headline_ = new QLabel(this);
  headline_->setFont(pixel_font(kHeadlinePixels, true));
  headline_->setObjectName(QStringLiteral("headline"));
  reason_ = new QLabel(this);
  reason_->setFont(pixel_font(kLinePixels, false));
  reason_->setWordWrap(true);
  reason_->setObjectName(QStringLiteral("reason"));
  next_ = new QLabel(this);
  next_->setFont(pixel_font(kLinePixels, true));
  next_->setWordWrap(true);
  next_->setObjectName(QStringLiteral("next"));
  detail_ = new QLabel(this);
  detail_->setFont(pixel_font(kDetailPixels, false));
  detail_->setWordWrap(true);
  detail_->setObjectName(QStringLiteral("detail"));
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setFormat(QStringLiteral("%p %"));
  progress_->setFont(pixel_font(kDetailPixels, true));
  progress_->setMinimumHeight(kDetailPixels + 8);

  // The port, the device behind it and the counts share one line: the words below get the room.
  auto* top = new QHBoxLayout;
  top->addWidget(name_, 1);
  top->addSpacing(8);
  top->addWidget(device_);
  auto* state = new QHBoxLayout;
  state->addWidget(icon_);
  state->addWidget(headline_, 1);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(2);
  column->setContentsMargins(8, 6, 8, 6);
  column->addLayout(top);
  column->addLayout(state);
  column->addWidget(reason_);
  column->addWidget(next_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(detail_, 1, Qt::AlignTop);
  bottom->addWidget(counts_, 0, Qt::AlignBottom);
  column->addLayout(bottom, 1);
  column->addWidget(progress_);

  // The tile's width is the grid's to give: long texts wrap or are cut, they never widen it.
  for (QLabel* label : {headline_, reason_, next_, detail_}) {
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  progress_->hide();
  reason_->hide();
  setDevice(device);
  setLook(TileLook::Waiting);
  setHeadline(tr("Waiting for a unit"));
  next_->setText(tr("Plug in a unit."));
  updateCounts();
}

void PortTile::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  elideName();
  // A small tile (a station of many ports) keeps the verdict, the reason, what to do next,
  // the progress and the counts; the time, file and sum are in the log below the tiles.
  detail_->setVisible(height() >= kCompactHeight);
  // The fewer the tiles, the larger the words: read from a metre away, or from across the room.
  // The longest state still fits the tile's width beside its picture.
  int headline = std::clamp(height() / 7, kHeadlinePixels, 2 * kHeadlinePixels);
  const int room = width() - 2 * frameWidth() - 24;
  const QString longest = tr("Waiting for a unit");
  while (headline > kSmallestHeadlinePixels &&
         QFontMetrics(pixel_font(headline, true)).horizontalAdvance(longest) +
                 headline * kIconPixels / kHeadlinePixels + 8 >
             room) {
    --headline;
  }
  if (headline != headline_->font().pixelSize()) {
    headline_->setFont(pixel_font(headline, true));
    iconPixels_ = headline * kIconPixels / kHeadlinePixels;
    icon_->setFixedSize(iconPixels_, iconPixels_);
    icon_->setPixmap(tile_icon(look_, iconPixels_));
    // What failed and what to do next are read from nearly as far as the verdict.
    const int line = std::max(kLinePixels, headline * 2 / 3);
    reason_->setFont(pixel_font(line, false));
    next_->setFont(pixel_font(line, true));
  }
}

void PortTile::elideName() {
  // A long device path keeps its end, where the paths of a station's ports differ.
  name_->setText(name_->fontMetrics().elidedText(fullName_, Qt::ElideLeft, name_->width()));
}

void PortTile::setLook(TileLook look) {
  look_ = look;
  icon_->setPixmap(tile_icon(look, iconPixels_));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, tile_tint(look));
  // The tints are light whatever the desktop's theme, so the text is set to black; a dark theme's
  // light text would be hard to read on them.
  palette.setColor(QPalette::WindowText, Qt::black);
  setPalette(palette);
}

void PortTile::setHeadline(const QString& text) {
  headline_->setText(text);
}

void PortTile::setDevice(const QString& device) {
  // The device behind the port, when the name given does not say it (a COM number, a link).
  const bool other = !device.isEmpty() && device != fullName_;
  device_->setText(other ? QStringLiteral("\u2192 ") + device : QString());
  device_->setToolTip(device);
  device_->setVisible(other);
  setToolTip(other ? fullName_ + " (" + device + ")" : fullName_);
}

void PortTile::showVerdict() {
  const bool passed = last_.passed;
  setLook(passed ? TileLook::Pass : TileLook::Fail);
  setHeadline(passed ? tr("PASS") : tr("FAIL"));
  reason_->setText(passed ? QString() : QString::fromStdString(last_.reason));
  reason_->setVisible(!passed && !last_.reason.empty());
  detail_->setText(resultText_);
  progress_->hide();
}

void PortTile::showState(const PortStateChanged& state) {
  setDevice(QString::fromStdString(state.device));
  if (!verdictShown_ && !state.verdict.empty() && state.state != PortState::Loading) {
    // A verdict from before this tile was drawn (the window opened on a running station).
    last_ = UnitFinished{};
    last_.passed = state.verdict == "PASS";
    const std::string prefix = "FAIL: ";
    if (!last_.passed && state.verdict.rfind(prefix, 0) == 0) {
      last_.reason = state.verdict.substr(prefix.size());
    }
    verdictShown_ = true;
  }
  if (state.state == PortState::Loading) verdictShown_ = false;
  if (verdictShown_) {
    showVerdict();
  } else {
    reason_->hide();
    reason_->clear();
    detail_->clear();
  }
  switch (state.state) {
    case PortState::DeviceMissing:
      if (!verdictShown_) {
        setLook(TileLook::DeviceMissing);
        setHeadline(tr("Device missing"));
        detail_->setText(tr("The port is looked for every second."));
      }
      next_->setText(tr("Plug in the adapter."));
      progress_->hide();
      break;
    case PortState::WaitingForUnit:
      if (!verdictShown_) {
        setLook(TileLook::Waiting);
        setHeadline(tr("Waiting for a unit"));
      }
      if (!state.reason.empty()) {
        // Another loader has the port: nothing to plug in until it lets it go.
        QString why = QString::fromStdString(state.reason);
        next_->setText(why.left(1).toUpper() + why.mid(1) + ".");
      } else {
        next_->setText(finishedOnce_ || verdictShown_ ? tr("Plug in the next unit.")
                                                      : tr("Plug in a unit."));
      }
      progress_->hide();
      break;
    case PortState::Loading:
      setLook(TileLook::Loading);
      setHeadline(tr("Loading"));
      next_->setText(tr("Leave the unit plugged in."));
      progress_->setValue(0);
      progress_->show();
      break;
    case PortState::RemoveUnit:
      // The unit's result stays up, large, with the request to take the unit away.
      if (!verdictShown_) {
        setLook(TileLook::Fail);
        setHeadline(tr("FAIL"));
      }
      next_->setText(tr("Remove the unit."));
      progress_->hide();
      break;
    case PortState::Stopped:
      if (!verdictShown_) {
        setLook(TileLook::Stopped);
        setHeadline(tr("Stopped"));
      }
      next_->setText(state.reason == "count reached" ? tr("The count of units is reached.")
                                                     : tr("The station was stopped."));
      progress_->hide();
      break;
  }
}

void PortTile::showProgress(const UnitProgress& progress) {
  if (look_ != TileLook::Loading) setLook(TileLook::Loading);
  setHeadline(tr("Loading %1 %").arg(progress.percent));
  progress_->setValue(progress.percent);
  progress_->show();
  next_->setText(tr("Leave the unit plugged in."));
  detail_->setText(QFileInfo(QString::fromStdString(progress.figures.file)).fileName());
}

void PortTile::showFinished(const UnitFinished& unit) {
  finishedOnce_ = true;
  verdictShown_ = true;
  last_ = unit;
  ++(unit.passed ? passed_ : failed_);
  updateCounts();
  QString text = seconds_text(unit.seconds);
  if (!unit.unitId.empty()) text = tr("unit %1").arg(QString::fromStdString(unit.unitId)) + "  " + text;
  if (!unit.file.empty()) {
    text += "  " + QFileInfo(QString::fromStdString(unit.file)).fileName() + "  sum " +
            QString::fromStdString(unit.sum);
    if (!unit.sentSum.empty() && unit.sentSum != unit.sum) {
      text += "  " + tr("sent sum %1").arg(QString::fromStdString(unit.sentSum));
    }
  }
  resultText_ = text;
  showVerdict();
  next_->setText(tr("Remove the unit."));
}

void PortTile::updateCounts() {
  counts_->setText(tr("Passed %1   Failed %2").arg(passed_).arg(failed_));
}

QString PortTile::headline() const {
  return headline_->text();
}

QString PortTile::reason() const {
  return reason_->isHidden() ? QString() : reason_->text();
}

QString PortTile::nextAction() const {
  return next_->text();
}

QString PortTile::detail() const {
  QStringList lines;
  for (const QString& line : {reason(), nextAction(), detail_->text()}) {
    if (!line.isEmpty()) lines << line;
  }
  return lines.join('\n');
}

QString PortTile::device() const {
  return device_->isHidden() ? QString() : device_->text();
}

QString PortTile::counts() const {
  return counts_->text();
}

int PortTile::percent() const {
  return progress_->value();
}

bool PortTile::progressShown() const {
  // isVisible() would be false while the tile's window is not on the screen; isHidden() tells
  // whether the bar itself was hidden.
  return !progress_->isHidden();
}

}  // namespace romwell::station
