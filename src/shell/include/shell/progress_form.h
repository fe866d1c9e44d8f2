// TProgressForm: the window that shows one file transfer while it runs.
//
// A small always-on-top tool window at the top-left corner of the screen that the operator
// cannot close. ShowProgressForm fills in the file's path, size (decimal), 16-bit sum
// (upper-case hexadecimal) and load address, sizes the bar to the block count and makes sure
// the window is drawn; the transfer then steps the bar once per block and HideProgressForm
// empties and hides it. The values stay after hiding. The Cancel button is never enabled: a
// transfer ends early only through its own errors or the close of the main window.
//
// A path too long for its place keeps its file name: the folder part is shortened, and the
// whole path is in the label's tooltip. Above the bar a line of live figures, in the labels'
// font, tells the bytes handed to the port of the total, the bytes per second since the window
// was shown and the time left at that rate; it changes with the bar, at every block.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <chrono>

#include "core/desk.h"

class QFontMetrics;
class QLabel;
class QProgressBar;
class QPushButton;

namespace romwell {

class TProgressForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 430;
  static constexpr int kClientHeight = 123;
  static constexpr char kDesignedCaption[] = "Quillon Inc. :- File Upload Progress";

  explicit TProgressForm(QWidget* parent = nullptr);

  // Fills the labels and the bar's maximum (the block count, at least 1), shows the window and
  // processes pending window messages so that it is on the screen before the first block.
  void ShowProgressForm(const ProgressFacts& facts);
  // One block sent. A step beyond the maximum leaves the bar full.
  void step();
  // Bar back to 0, window hidden, pending window messages processed.
  void HideProgressForm();

  QProgressBar* fileProgressBar() const { return FileProgressBar; }
  // The line of live figures as it is shown now.
  QString figuresText() const;
  // The figures line for `sent` of `total` bytes after `elapsedMs`: "1000 of 5000 bytes,
  // 2000 B/s, 0:02 left" (no rate or time before anything has gone out).
  static QString figures(qint64 sent, qint64 total, qint64 elapsedMs);
  // A path shortened to `room` pixels in the label's font, its file name kept whole where it
  // fits on its own.
  static QString shortenedPath(const QString& path, const QFontMetrics& metrics, int room);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* addLabel(const char* name, const QString& text, int left, int top);
  void updateFigures();

  QProgressBar* FileProgressBar = nullptr;
  QLabel* BlockNameLabel = nullptr;
  QLabel* FileSizeLabel = nullptr;
  QLabel* ChecksumLabel = nullptr;
  QLabel* LoadAddressLabel = nullptr;
  QPushButton* CancelButton = nullptr;
  QLabel* figuresLabel_ = nullptr;
  QElapsedTimer sinceShown_;
  qint64 totalBytes_ = 0;
  qint64 steps_ = 0;
};

}  // namespace romwell
