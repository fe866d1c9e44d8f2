// StatusLight: one 10 x 10 line-status light of the RS-232 panel.
//
// Red when lit, green when unlit. A data light (TXD, RXD) is flashed on each activity and goes
// out a short while after the last one; a line light (CTS, DCD) simply follows setLit().
#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>

namespace romwell {

class StatusLight : public QWidget {
  Q_OBJECT

 public:
  // How long a flashed light stays lit after the last activity: one timer tick of the port.
  static constexpr std::chrono::milliseconds kFlashTime{55};
  static constexpr int kSide = 10;

  explicit StatusLight(QWidget* parent = nullptr);

  bool isLit() const { return lit_; }
  void setLit(bool lit);
  // Lights up now and goes out kFlashTime after the last flash.
  void flash();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool lit_ = false;
  QTimer offTimer_;
};

}  // namespace romwell
