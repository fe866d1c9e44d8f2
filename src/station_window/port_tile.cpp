/*
 * Builds one port's tile and redraws it from three kinds of station event. showState sets the
 * look, headline, detail and progress bar for a port state, showProgress refines the Loading
 * state, and showFinished counts the unit and shows its result. The result is kept in last_,
 * resultText_ and finishedOnce_, since the RemoveUnit state that shows it again does not carry it.
 * showFinished therefore has to come before showState with RemoveUnit for the same unit.
 */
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
  // The tint set in setLook is the palette's Window colour, which is painted as a background only
  // with this on.
  setAutoFillBackground(true);
  setMinimumWidth(280);
  setToolTip(device == name ? name : name + " (" + device + ")");

  name_ = new QLabel(name, this);
  name_->setFont(pixel_font(kNamePixels, true));
  name_->setMinimumWidth(60);
  // With Ignored the label's text does not set its width, so a long device path cannot widen the
  // tile; elideName fits the text to what the layout gives.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  counts_ = new QLabel(this);
  counts_->setFont(pixel_font(kDetailPixels, false));
  device_ = new QLabel(device == name ? QString() : device, this);
  device_->setFont(pixel_font(kDetailPixels - 2, false));
  device_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  device_->setVisible(device != name);
  icon_ = new QLabel(this);
  icon_->setFixedSize(kIconPixels, kIconPixels);
  headline_ = new QLabel(this);
  headline_->setFont(pixel_font(kHeadlinePixels, true));
  headline_->setObjectName(QStringLiteral("headline"));
  detail_ = new QLabel(this);
  detail_->setFont(pixel_font(kDetailPixels, false));
  detail_->setWordWrap(true);
  detail_->setObjectName(QStringLiteral("detail"));
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setFormat(QStringLiteral("%p %"));
  progress_->setFont(pixel_font(kDetailPixels, true));
  progress_->setMinimumHeight(kDetailPixels + 8);

  auto* top = new QHBoxLayout;
  top->addWidget(name_, 1);
  top->addWidget(counts_);
  auto* state = new QHBoxLayout;
  state->addWidget(icon_);
  state->addWidget(headline_, 1);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(4);
  column->addLayout(top);
  column->addWidget(device_);
  column->addLayout(state);
  column->addWidget(detail_, 1, Qt::AlignTop);
  column->addWidget(progress_);

  // Room for the progress bar is kept while it is hidden, so tiles do not jump.
  QSizePolicy keep = progress_->sizePolicy();
  // sizePolicy() returns a copy, so the changed policy has to be set back on the bar.
  keep.setRetainSizeWhenHidden(true);
  progress_->setSizePolicy(keep);
  progress_->hide();
  setLook(TileLook::Waiting);
  setHeadline(tr("Waiting for a unit"));
  updateCounts();
}

void PortTile::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  elideName();
  // The fewer the tiles, the larger the state: read from a metre away, or from across the room.
  const int headline = std::clamp(height() / 7, kHeadlinePixels, 2 * kHeadlinePixels);
  // The headline takes a seventh of the tile's height, held between 30 and 60 pixels. A tile 280
  // high gets 40, and its icon 40 * 52 / 30 = 69; one 180 high would get 25 and so stays at 30.
  // Acting on a changed size alone keeps the new font's relayout from setting off the same work
  // again.
  if (headline != headline_->font().pixelSize()) {
    headline_->setFont(pixel_font(headline, true));
    iconPixels_ = headline * kIconPixels / kHeadlinePixels;
    icon_->setFixedSize(iconPixels_, iconPixels_);
    icon_->setPixmap(tile_icon(look_, iconPixels_));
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

void PortTile::showState(const PortStateChanged& state) {
  switch (state.state) {
    case PortState::DeviceMissing:
      setLook(TileLook::DeviceMissing);
      setHeadline(tr("Device missing"));
      detail_->setText(tr("Plug in the adapter; the port is looked for every second."));
      progress_->hide();
      break;
    case PortState::WaitingForUnit:
      setLook(TileLook::Waiting);
      setHeadline(tr("Waiting for a unit"));
      detail_->setText(finishedOnce_ ? tr("Plug in the next unit.") : tr("Plug in a unit."));
      progress_->hide();
      break;
    case PortState::Loading:
      setLook(TileLook::Loading);
      setHeadline(tr("Loading"));
      detail_->setText(tr("Leave the unit plugged in."));
      // Clears the value the last unit left in the bar before it is shown again.
      progress_->setValue(0);
      progress_->show();
      break;
    case PortState::RemoveUnit: {
      // The unit's result stays up, large, until the operator takes the unit away.
      const bool passed = finishedOnce_ && last_.passed;
      setLook(passed ? TileLook::Pass : TileLook::Fail);
      setHeadline(passed ? tr("PASS") : tr("FAIL"));
      detail_->setText(resultText_ + (resultText_.isEmpty() ? "" : "\n") + tr("Remove the unit."));
      progress_->hide();
      break;
    }
    case PortState::Stopped:
      setLook(TileLook::Stopped);
      setHeadline(tr("Stopped"));
      // The reason is compared as text, so this wording has to stay equal to the one the station
      // sends.
      detail_->setText(state.reason == "count reached" ? tr("The count of units is reached.")
                                                       : tr("The station was stopped."));
      progress_->hide();
      break;
  }
}

void PortTile::showProgress(const UnitProgress& progress) {
  // Progress comes often during a load; the icon and palette are set again only when the look has
  // changed.
  if (look_ != TileLook::Loading) setLook(TileLook::Loading);
  setHeadline(tr("Loading %1 %").arg(progress.percent));
  progress_->setValue(progress.percent);
  progress_->show();
  const QString file = QFileInfo(QString::fromStdString(progress.figures.file)).fileName();
  detail_->setText(file.isEmpty() ? tr("Leave the unit plugged in.")
                                  : tr("%1 - leave the unit plugged in.").arg(file));
}

void PortTile::showFinished(const UnitFinished& unit) {
  finishedOnce_ = true;
  last_ = unit;
  // The conditional yields the counter itself, not a copy, so exactly one of the two goes up for a
  // unit.
  ++(unit.passed ? passed_ : failed_);
  updateCounts();
  setLook(unit.passed ? TileLook::Pass : TileLook::Fail);
  setHeadline(unit.passed ? tr("PASS") : tr("FAIL"));
  // A failed unit gets its reason on a line above the time, as in "no answer", then "12.3 s"; a
  // passed one starts with the time.
  QString text = unit.passed ? QString() : QString::fromStdString(unit.reason) + "\n";
  text += seconds_text(unit.seconds);
  if (!unit.file.empty()) {
    text += "  " + QFileInfo(QString::fromStdString(unit.file)).fileName() + "  sum " +
            QString::fromStdString(unit.sum);
  }
  resultText_ = text;
  detail_->setText(text);
  progress_->hide();
}

void PortTile::updateCounts() {
  counts_->setText(tr("Passed %1   Failed %2").arg(passed_).arg(failed_));
}

QString PortTile::headline() const {
  return headline_->text();
}

QString PortTile::detail() const {
  return detail_->text();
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
