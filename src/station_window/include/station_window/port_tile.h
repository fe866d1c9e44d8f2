// PortTile: one port of the station as the operator sees it from across the room: the port and
// the device behind it, the last unit's verdict (or the port's state) in large words with a
// picture of its own (never told by colour alone), the reason of a FAIL and what to do next in
// words nearly as large, the upload's progress, and how many units passed and failed on it this
// shift. A verdict stays up until the next unit's load starts on the port: a unit pulled out,
// a missing adapter or Stop change what to do next, never the verdict.
#pragma once

#include <QFrame>
#include <QString>

#include "station/station.h"
#include "station_window/station_icons.h"

class QLabel;
class QProgressBar;

namespace romwell::station {

class PortTile : public QFrame {
  Q_OBJECT

 public:
  // Character heights in pixels: the state (at least; it grows with the tile), the port's name,
  // the smaller lines.
  static constexpr int kHeadlinePixels = 30;
  static constexpr int kSmallestHeadlinePixels = 20;  // a narrow tile's, so the state fits
  static constexpr int kLinePixels = 18;  // the FAIL reason and what to do next (at least)
  static constexpr int kNamePixels = 20;
  static constexpr int kDetailPixels = 16;
  static constexpr int kIconPixels = 52;
  // Six tiles side by side on a 1600-pixel screen; below this height a tile leaves out its
  // smallest line.
  static constexpr int kMinimumWidth = 240;
  static constexpr int kCompactHeight = 170;

  PortTile(const QString& name, const QString& device, QWidget* parent = nullptr);

  void showState(const PortStateChanged& state);
  void showProgress(const UnitProgress& progress);
  void showFinished(const UnitFinished& unit);

  // What the tile shows, for the tests.
  TileLook look() const { return look_; }
  QString headline() const;
  QString reason() const;      // why the last unit failed ("" on a pass or before a verdict)
  QString nextAction() const;  // "Remove the unit.", "Plug in the next unit.", ...
  QString detail() const;      // the reason, what to do next and the smaller lines, in order
  QString device() const;
  QString counts() const;
  int percent() const;
  bool progressShown() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elideName();
  void setLook(TileLook look);
  void setHeadline(const QString& text);
  void setDevice(const QString& device);
  void showVerdict();
  void updateCounts();

  QString fullName_;
  QLabel* name_ = nullptr;
  QLabel* device_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* reason_ = nullptr;
  QLabel* next_ = nullptr;
  QLabel* detail_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* counts_ = nullptr;
  TileLook look_ = TileLook::Waiting;
  int iconPixels_ = kIconPixels;
  int passed_ = 0;
  int failed_ = 0;
  bool finishedOnce_ = false;
  // A verdict is up: from a unit's end until the next unit's load starts.
  bool verdictShown_ = false;
  UnitFinished last_;
  QString resultText_;  // the last unit's time, file and sum
};

}  // namespace romwell::station
