// PortTile: one port of the station as the operator sees it from a metre away: the port and its
// device, its state in large words with a picture of its own (never told by colour alone), the
// upload's progress, and how many units passed and failed on it this shift.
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
  static constexpr int kNamePixels = 20;
  static constexpr int kDetailPixels = 16;
  static constexpr int kIconPixels = 52;

  PortTile(const QString& name, const QString& device, QWidget* parent = nullptr);

  void showState(const PortStateChanged& state);
  void showProgress(const UnitProgress& progress);
  void showFinished(const UnitFinished& unit);

  // What the tile shows, for the tests.
  TileLook look() const { return look_; }
  QString headline() const;
  QString detail() const;
  QString counts() const;
  int percent() const;
  bool progressShown() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elideName();
  void setLook(TileLook look);
  void setHeadline(const QString& text);
  void updateCounts();

  QString fullName_;
  QLabel* name_ = nullptr;
  QLabel* device_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* detail_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* counts_ = nullptr;
  TileLook look_ = TileLook::Waiting;
  int iconPixels_ = kIconPixels;
  int passed_ = 0;
  int failed_ = 0;
  bool finishedOnce_ = false;
  UnitFinished last_;
  QString resultText_;  // the last unit's reason, time, file and sum
};

}  // namespace romwell::station
