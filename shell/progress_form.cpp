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

namespace romwell {

namespace {
constexpr int kHeadingPixelHeight = 15;
constexpr int kDesignedBarMaximum = 100;
// From the path's place to just before "File Size".
constexpr int kPathRoom = 216 - 67 - 6;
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
  setFont(designFont(kComicSans, kSmallPixelHeight));
  setBlackText(*this);

  QLabel* heading = addLabel("Label1", QStringLiteral("TRANSFER STATUS "), 144, 0);
  heading->setFont(designFont(kComicSans, kHeadingPixelHeight));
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
  // A long path would run over "File Size": it is shortened in the middle, whole in the tip.
  const QString path = fromLoaderText(facts.path);
  BlockNameLabel->setToolTip(path);
  setAutoSizedText(*BlockNameLabel,
                   BlockNameLabel->fontMetrics().elidedText(path, Qt::ElideMiddle, kPathRoom));
  setAutoSizedText(*ChecksumLabel, QString::number(facts.checksum, 16).toUpper());
  setAutoSizedText(*LoadAddressLabel, fromLoaderText(facts.loadAddress));
  setAutoSizedText(*FileSizeLabel, QString::number(facts.size));
  FileProgressBar->setMaximum(std::max(facts.blocks, 1));
  show();
  raise();
  QCoreApplication::processEvents();
  const QDeadlineTimer deadline(kExposeWaitMs);
  while (!(windowHandle() != nullptr && windowHandle()->isExposed()) && !deadline.hasExpired()) {
    QTimer::singleShot(kExposePollMs, this, [] {});  // bounds the wait for the next event
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  QCoreApplication::processEvents();  // the paint that follows the exposure
}

void TProgressForm::step() {
  // QProgressBar ignores a value beyond its maximum; the last partial block shows a full bar.
  FileProgressBar->setValue(std::min(FileProgressBar->value() + 1, FileProgressBar->maximum()));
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
