// PortCore: what every port of the tool keeps the same way, whatever carries its bytes and
// whatever runs its timers.
//
// The COM map and the number the port opens under, the line settings (one value), the output
// buffer's accounting against its 4096 bytes, the listeners and their holds, the waker, the lost
// state and the drain watch's decisions: when the pending output is due to have left at the
// line's rate (and, where a port asks for it, a slower look at its lines). Nothing polls at a
// fixed fast rate: a loading unit wakes about once per block.
//
// A port kind adds how it opens, closes, sends, receives and counts what it still holds, and
// the one timer the drain watch sets (a Qt timer for the real ports, the virtual clock or
// nothing for a simulated one).
//
// Contract for a port kind: deviceOpen() is true from a successful openDevice() until
// closeDevice(); it calls markLost() when its device or server goes away, notify() for
// activity the listeners should see, wake() when a waiter may have something to look at, and
// updatePolling() whenever output was handed over or taken back; its timer calls look() when
// it fires.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/com_port.h"
#include "link/com_names.h"

namespace romwell {

class PortCore : public ComPort {
 public:
  bool isOpen() const override { return deviceOpen() && lost_.empty(); }
  std::string lostReason() const override { return lost_; }
  PortError lostError() const override {
    return PortError(lostWhy_, PortError::Kind::Lost, lostLabel_);
  }
  // Opening a lost port closes it first: one that cannot be opened again stays lost, so a script
  // started meanwhile reports the device that went away, not a port nobody opened. The line's
  // use of CTS is taken from the address COM n maps to as the port opens.
  void setOpen(bool open) override;
  int comNumber() const override { return number_; }
  void setComNumber(int n) override;
  bool isPortAvailable(int n) const override { return IsPortAvailable(n, map_); }

  int baud() const override { return line_.baud; }
  void setBaud(int baud) override;
  int dataBits() const override { return line_.dataBits; }
  void setDataBits(int bits) override;
  Parity parity() const override { return line_.parity; }
  void setParity(Parity parity) override;
  int stopBits() const override { return line_.stopBits; }
  void setStopBits(int bits) override;
  const LineSettings& lineSettings() const { return line_; }
  // Stores the rate and framing; on an open port sends each that changed. (The use of CTS is
  // the address's, taken at every open.)
  void setLineSettings(const LineSettings& line);

  // Pending output, capped at what the buffer can report; 0 on a closed port.
  int outBuffUsed() const final;
  int outBuffFree() const final;
  void putString(std::string_view text) final;
  void putBlock(const char* data, int length) override;

  void holdListeners(bool hold) override;
  void setDataListener(DataListener listener) override { dataListener_ = std::move(listener); }
  void setWaker(Waker waker) override;
  void setActivityListener(ActivityListener listener) override {
    activityListener_ = std::move(listener);
  }
  bool listenersHeld() const { return holds_ > 0; }

  // Which port each COM number names, as handed over at construction.
  const ComMap& comMap() const { return map_; }
  // The name COM n maps to now, as given (with "?ignore-cts" when given).
  std::string mappedName() const { return map_.device(number_); }
  // What COM n maps to now: its kind, device or host, options.
  PortAddress address() const { return map_.address(number_); }
  // "COMn (device)", as messages name the port.
  virtual std::string portLabel() const;
  // How long `bytes` take on the line at the stored rate and framing, in microseconds (0 with
  // no rate set).
  std::int64_t lineTimeUs(std::int64_t bytes) const { return line_.timeUs(bytes); }

 protected:
  enum class LineSetting { Baud, DataBits, Parity, StopBits };

  // `lineWatchInterval`: how often the lines are looked at while watchLines() holds and no
  // output is pending.
  PortCore(ComMap map, std::chrono::milliseconds lineWatchInterval);

  // --- What a port kind provides --------------------------------------------------------------
  virtual bool deviceOpen() const = 0;
  // Opens the device under comNumber() with the stored line settings; PortError on failure,
  // the device then closed.
  virtual void openDevice() = 0;
  virtual void closeDevice() = 0;
  // Sends what changed to an open device.
  virtual void applyLineSetting(LineSetting which) = 0;
  // Hands over 1 or more bytes on a usable port (PortError when the device fails).
  virtual void send(const char* data, std::int64_t length) = 0;
  // What is handed over and not yet on the line, uncapped.
  virtual std::int64_t pendingOutput() const = 0;
  // The drain watch's one timer: fire look() once, `wait` from now (a new start replaces the
  // last); stop it.
  virtual void startLookTimer(std::chrono::milliseconds wait) = 0;
  virtual void stopLookTimer() = 0;
  // The device named in messages.
  virtual std::string labelDevice() const { return mappedName(); }
  // Called at every look at the output, before the pending count is taken (a port kind hands
  // over bytes it holds back here).
  virtual void beforePoll() {}
  // Microseconds until the pending output is due to have left (or, for bytes a port holds back,
  // until the driver is due to take them): when the drain watch looks again. By default the
  // line time of everything pending.
  virtual std::int64_t nextLookUs() const { return lineTimeUs(pendingOutput()); }
  // True while the lines must be watched although no output is pending.
  virtual bool watchLines() const { return false; }
  // Looks at the lines at a poll: true when they changed (listeners told already).
  virtual bool pollLines() { return false; }
  // Stops whatever else watches the device (called when it is lost).
  virtual void stopWatching() {}
  // Called by wake() before the waiters are woken.
  virtual void onWake() {}

  // --- What the base gives a port kind --------------------------------------------------------
  // PortError unless open and healthy.
  void usable() const;
  // Records why the device went away (first reason wins, named with the port's label), stops
  // watching it and wakes the waiters.
  void markLost(const std::string& why);
  const std::string& lost() const { return lost_; }
  // Tells the activity listener, unless a wait holds the listeners.
  void notify(Activity activity) const;
  const DataListener& dataListener() const { return dataListener_; }
  // Sets the drain watch by what is pending now (its due time on the line) and whether the
  // lines need watching; stops it when neither.
  void updatePolling();
  void wake();
  // The drain watch's timer fired: looks at the output and the lines, wakes the waiters when
  // either changed, and sets the next look.
  void look();

 private:
  // Sets the next look by `pending` (the count just taken).
  void scheduleLook(int pending);
  void handOver(const char* data, int length);

  ComMap map_;
  std::chrono::milliseconds lineWatch_;
  int number_ = 1;
  LineSettings line_;
  std::string lost_;  // why the device went away while open; empty while it is healthy
  // lost_ in its two parts: the port's label when it was lost, and why.
  std::string lostLabel_;
  std::string lostWhy_;
  int lastPending_ = 0;
  int holds_ = 0;
  DataListener dataListener_;
  Waker waker_;
  ActivityListener activityListener_;
};

}  // namespace romwell
