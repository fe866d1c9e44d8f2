// PortWatch: notices that the port's device has gone away, and opens it again when it is back.
//
// A USB adapter pulled out leaves the port lost (ComPort::lostReason()). The watch looks at
// the port every kLookInterval while the program is idle; once it is lost it tells the window
// (lost(), with the reason) and from then on, every kRetryInterval, asks whether the same COM
// number's device is there again. When it is, the port is opened again under that number (the
// port keeps its line settings, so the line runs as before) and restored() says so. Nothing is
// done while the program is busy (a script, a transfer, a menu action: busy() says when): the
// loader reports a lost port itself there, and no script is ever restarted. When someone else
// deals with the port meanwhile (the operator opens another port, or closes it), the watch
// lets go without a word.
//
// Everything goes through the ComPort interface, so any kind of port can be watched.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace romwell {

class ComPort;

class PortWatch : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kLookInterval{250};
  static constexpr std::chrono::milliseconds kRetryInterval{1000};

  // The port must outlive the watch. Watching starts with start().
  explicit PortWatch(ComPort& port, QObject* parent = nullptr);

  // True while the program must not touch the port (nothing is looked at then).
  void setBusyCheck(std::function<bool()> busy) { busy_ = std::move(busy); }
  void start();
  void stop();

  // True from lost() until restored() (or until someone else dealt with the port).
  bool waiting() const { return lostNumber_ != 0; }
  // One look, as the timer does it: for tests and for callers that know something changed.
  void look();

 signals:
  // The port's device has gone away; `reason` says why (it names the port).
  void lost(const QString& reason);
  // The device is back and the port open again under `comNumber`.
  void restored(int comNumber);

 private:
  void tryReopen();

  ComPort& port_;
  std::function<bool()> busy_;
  QTimer timer_;
  int lostNumber_ = 0;  // the COM number whose device is awaited; 0 while none is
  bool closedByFailedOpen_ = false;
};

}  // namespace romwell
