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
// The figures line: in the gap between the bar (ending at 65) and the first row of labels (80).
constexpr QRect kFiguresPlace(8, 66, 417, 14);
constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kSecondsPerMinute = 60;
// How long showing waits for the window system to put the window on the screen. A window
// manager maps a new window only after a round trip; without the wait a short file's transfer
// and the blocking settle pause after it would end before the window was ever drawn.
constexpr int kExposeWaitMs = 250;
constexpr int kExposePollMs = 10;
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
  figuresLabel_->setGeometry(kFiguresPlace);
  figuresTimer_.setSingleShot(true);
  figuresTimer_.setInterval(kFiguresInterval);
  connect(&figuresTimer_, &QTimer::timeout, this, [this] { updateFigures(); });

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
  figuresTimer_.stop();
  figuresLabel_->setText(figures(0, totalBytes_, 0));
  show();
  raise();
  QCoreApplication::processEvents();
  const QDeadlineTimer deadline(kExposeWaitMs);
  while (!(windowHandle() != nullptr && windowHandle()->isExposed()) && !deadline.hasExpired()) {
    QTimer::singleShot(kExposePollMs, this, [] {});  // bounds the wait for the next event
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  QCoreApplication::processEvents();  // the paint that follows the exposure
  sinceShown_.start();
}

void TProgressForm::step() {
  // QProgressBar ignores a value beyond its maximum; the last partial block shows a full bar.
  FileProgressBar->setValue(std::min(FileProgressBar->value() + 1, FileProgressBar->maximum()));
  ++steps_;
  const bool last = steps_ * kBlockSize >= totalBytes_;
  if (last) {
    updateFigures();
  } else if (!figuresTimer_.isActive()) {
    figuresTimer_.start();  // the figures follow within the interval, not at every block
  }
}

void TProgressForm::updateFigures() {
  figuresTimer_.stop();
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
  figuresTimer_.stop();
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
