#include "shell/progress_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "shell/window_look.h"
#include "upload/block_transfer.h"

namespace romwell {

namespace {
constexpr int kHeadingPixelHeight = 15;
constexpr int kDesignedBarMaximum = 100;
// From the path's place to just before "File Size".
constexpr int kPathRoom = 216 - 67 - 6;
// From the load address's place to just before the Cancel button.
constexpr int kLoadAddressRoom = 384 - 291 - 6;
// The figures line: in the gap between the heading (ending at 20) and the bar (starting at
// 40), the only one tall enough for a line of the labels' font; below the bar there are 14
// pixels, and a line there ran behind the bar.
constexpr int kFiguresLeft = 8;
constexpr int kFiguresWidth = 417;
constexpr int kHeadingBottom = 20;
constexpr int kBarTop = 40;
constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kSecondsPerMinute = 60;
}  // namespace

TProgressForm::TProgressForm(QWidget* parent) : QWidget(parent, kToolWindowFlags) {
  setObjectName(QStringLiteral("ProgressForm"));
  setWindowTitle(QString::fromLatin1(kDesignedCaption));
  setFixedSize(kClientWidth, kClientHeight);
  setAttribute(Qt::WA_QuitOnClose, false);  // never keeps the program alive
  // Placed before the native window exists, so that a window manager is given the place
  // instead of choosing one (a move to where Qt already thinks it is would tell it nothing).
  move(0, 0);
  // Each label's room reaches to the value beside it; the value labels size themselves.
  setFont(fittingFont(kComicSans, kSmallPixelHeight,
                      {{QStringLiteral("File Name : "), 67 - 8},
                       {QStringLiteral("Checksum :"), 67 - 8},
                       {QStringLiteral("File Size"), 291 - 216},
                       {QStringLiteral("Load Address :"), 291 - 216},
                       {QStringLiteral("Cancel"), 41 - kButtonPadding}}));
  setBlackText(*this);

  QLabel* heading = addLabel("Label1", QStringLiteral("TRANSFER STATUS "), 144, 0);
  heading->setFont(fittingFont(kComicSans, kHeadingPixelHeight, {{heading->text(), 149}}));
  heading->setFixedSize(149, 20);

  FileProgressBar = new QProgressBar(this);
  FileProgressBar->setObjectName(QStringLiteral("FileProgressBar"));
  FileProgressBar->setGeometry(8, 40, 417, 25);
  FileProgressBar->setRange(0, kDesignedBarMaximum);
  FileProgressBar->setValue(0);
  FileProgressBar->setTextVisible(false);

  addLabel("Label2", QStringLiteral("File Name : "), 8, 80);
  BlockNameLabel = addLabel("BlockNameLabel", QStringLiteral("BlockNameLabel"), 67, 80);
  addLabel("Label6", QStringLiteral("File Size"), 216, 80);
  FileSizeLabel = addLabel("FileSizeLabel", QStringLiteral("FileSizeLabel"), 291, 80);
  addLabel("Label3", QStringLiteral("Checksum :"), 8, 104);
  ChecksumLabel = addLabel("ChecksumLabel", QStringLiteral("ChecksumLabel"), 67, 104);
  addLabel("Label4", QStringLiteral("Load Address :"), 216, 104);
  LoadAddressLabel = addLabel("LoadAddressLabel", QStringLiteral("LoadAddressLabel"), 291, 104);

  figuresLabel_ = new QLabel(this);
  figuresLabel_->setObjectName(QStringLiteral("TransferFiguresLabel"));
  figuresLabel_->setTextFormat(Qt::PlainText);
  figuresLabel_->setAlignment(Qt::AlignCenter);
  // As tall as the other labels (at least one line of the font), just above the bar.
  const int figuresHeight =
      std::min(std::max(BlockNameLabel->height(), figuresLabel_->fontMetrics().height()),
               kBarTop - kHeadingBottom);
  figuresLabel_->setGeometry(kFiguresLeft, kBarTop - figuresHeight, kFiguresWidth, figuresHeight);

  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->setGeometry(384, 96, 41, 25);
  CancelButton->setEnabled(false);
}

QLabel* TProgressForm::addLabel(const char* name, const QString& text, int left, int top) {
  auto* label = new QLabel(text, this);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->move(left, top);
  label->adjustSize();
  return label;
}

void TProgressForm::ShowProgressForm(const ProgressFacts& facts) {
  // A long path would run over "File Size": its folder part is shortened, whole in the tip.
  const QString path = fromLoaderText(facts.path);
  BlockNameLabel->setToolTip(path);
  setAutoSizedText(*BlockNameLabel, shortenedPath(path, BlockNameLabel->fontMetrics(), kPathRoom));
  setAutoSizedText(*ChecksumLabel, QString::number(facts.checksum, 16).toUpper());
  // A long load address would run under the Cancel button: shortened, whole in the tip.
  const QString address = fromLoaderText(facts.loadAddress);
  LoadAddressLabel->setToolTip(address);
  setAutoSizedText(*LoadAddressLabel, LoadAddressLabel->fontMetrics().elidedText(
                                          address, Qt::ElideMiddle, kLoadAddressRoom));
  setAutoSizedText(*FileSizeLabel, QString::number(facts.size));
  FileProgressBar->setMaximum(std::max(facts.blocks, 1));
  totalBytes_ = std::max<qint64>(facts.size, 0);
  steps_ = 0;
  figuresLabel_->setText(figures(0, totalBytes_, 0));
  showDrawn(*this);
  sinceShown_.start();
}

void TProgressForm::step() {
  // QProgressBar ignores a value beyond its maximum; the last partial block shows a full bar.
  FileProgressBar->setValue(std::min(FileProgressBar->value() + 1, FileProgressBar->maximum()));
  ++steps_;
  updateFigures();  // with the bar, block by block
}

void TProgressForm::updateFigures() {
  const qint64 sent = std::min(steps_ * kBlockSize, totalBytes_);
  figuresLabel_->setText(
      figures(sent, totalBytes_, sinceShown_.isValid() ? sinceShown_.elapsed() : 0));
}

QString TProgressForm::figuresText() const {
  return figuresLabel_->text();
}

QString TProgressForm::figures(qint64 sent, qint64 total, qint64 elapsedMs) {
  QString text = QStringLiteral("%1 of %2 bytes").arg(sent).arg(total);
  if (sent <= 0 || elapsedMs <= 0) return text;
  const qint64 rate = sent * kMsPerSecond / elapsedMs;
  text += QStringLiteral(", %1 B/s").arg(rate);
  if (sent >= total) return text + QStringLiteral(", done");
  if (rate <= 0) return text;
  const qint64 left = (total - sent + rate - 1) / rate;  // whole seconds, rounded up
  return text + QStringLiteral(", %1:%2 left")
                    .arg(left / kSecondsPerMinute)
                    .arg(left % kSecondsPerMinute, 2, 10, QLatin1Char('0'));
}

QString TProgressForm::shortenedPath(const QString& path, const QFontMetrics& metrics, int room) {
  if (metrics.horizontalAdvance(path) <= room) return path;
  const qsizetype slash =
      std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  const QString name = path.mid(slash + 1);
  const int nameWidth = metrics.horizontalAdvance(name);
  const QString ellipsis(QChar(0x2026));
  // The name whole, behind as much of the folder as fits (at least the ellipsis).
  if (slash >= 0 && nameWidth + metrics.horizontalAdvance(ellipsis) <= room) {
    const QString folder = path.left(slash + 1);
    const QString shortFolder = metrics.elidedText(folder, Qt::ElideMiddle, room - nameWidth);
    return (shortFolder.isEmpty() ? ellipsis : shortFolder) + name;
  }
  return metrics.elidedText(name, Qt::ElideMiddle, room);
}

void TProgressForm::HideProgressForm() {
  FileProgressBar->setValue(0);
  hide();
  QCoreApplication::processEvents();
}

void TProgressForm::closeEvent(QCloseEvent* event) {
  // The operator cannot close it; only HideProgressForm takes it away.
  event->ignore();
}

void TProgressForm::showEvent(QShowEvent* event) {
  move(0, 0);
  QWidget::showEvent(event);
}

}  // namespace romwell
