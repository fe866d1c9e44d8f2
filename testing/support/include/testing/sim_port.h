// A simulated unit behind a simulated serial port, on the virtual clock.
//
// SimUnit is the device on one COM number: it records every byte it receives (with the time
// it arrived), answers on a schedule, holds CTS low, stops draining, or fails like a pulled
// USB adapter. SimPort is the tool's one port object (the ComPort seam) with units attached
// to COM numbers, so probing, reopening and the port menus run against them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_core.h"
#include "testing/virtual_clock.h"
#include "unit/romwell_unit_session.h"

namespace romwell::sim {

class SimPort;

class SimUnit {
 public:
  explicit SimUnit(VirtualClock& clock);
  ~SimUnit();
  SimUnit(const SimUnit&) = delete;
  SimUnit& operator=(const SimUnit&) = delete;

  // --- What the host sent -------------------------------------------------------------------
  struct Chunk {
    std::int64_t at;
    std::string bytes;
  };
  const std::string& received() const { return received_; }
  const std::vector<Chunk>& chunks() const { return chunks_; }
  // Times at which a carriage return reached the unit.
  std::vector<std::int64_t> carriageReturnTimes() const;
  void clearRecord() {
    received_.clear();
    chunks_.clear();
  }

  // --- Sending to the host ------------------------------------------------------------------
  // The bytes reach the host's input `delay_ms` from now.
  void sendToHost(std::string bytes, std::int64_t delay_ms = 0);

  // --- Behaviour ----------------------------------------------------------------------------
  // Called with each run of bytes as it reaches the unit (after the record is updated).
  std::function<void(std::string_view)> onReceive;

  // A typical unit, answering as romwell-unit does (unit::UnitSession, without echo): a
  // carriage return is answered by the primary prompt in command mode; the loader-mode command
  // (its text up to a carriage return) switches to loader mode, where a carriage return is
  // answered by the secondary prompt. In loader mode a load command line
  // ("LF address size sum version\r") is followed by `size` raw bytes, kept in images().
  // Call it before the unit hears anything: each call starts a fresh unit (images() stays).
  struct LoaderOptions {
    std::string primary = "#";
    std::string secondary = ">";
    std::string loaderCommand = "LOADR";
    bool entersLoaderMode = true;
    bool startsInLoaderMode = false;
    bool silent = false;
    // Answers only from the n-th carriage return on; a load command line's counts too.
    int answerFromCarriageReturn = 1;
    std::int64_t answerDelayMs = 0;
  };
  void behaveAsLoader(LoaderOptions options);
  void behaveAsLoader() { behaveAsLoader(LoaderOptions{}); }
  struct Image {
    std::string header;
    std::string data;
  };
  const std::vector<Image>& images() const { return images_; }

  // --- Device and lines ---------------------------------------------------------------------
  bool present = true;  // false: the device does not exist
  bool busy = false;    // true: another program holds it (open refused, still available)
  bool dcd = false;
  void setCts(bool asserted);
  void setCtsAt(std::int64_t at_ms, bool asserted);
  bool cts() const { return cts_; }
  // 0: output drains at once. Otherwise the line carries this many bytes per second.
  int lineBytesPerSecond = 0;
  // true: nothing the host queues ever leaves its output buffer.
  bool neverDrains = false;
  // The device disappears (like a pulled USB adapter): every later operation of the port on
  // it raises PortError. failAfterBytes does the same once that many bytes have been queued.
  void unplug();
  void unplugAt(std::int64_t at_ms);
  std::optional<std::size_t> failAfterBytes;
  bool unplugged() const { return unplugged_; }

 private:
  friend class SimPort;
  class LoaderEvents;
  void deliver(std::string_view bytes);

  VirtualClock& clock_;
  SimPort* port_ = nullptr;  // the port while it is open on this unit
  std::string received_;
  std::vector<Chunk> chunks_;
  bool cts_ = true;
  bool unplugged_ = false;

  std::unique_ptr<LoaderEvents> events_;
  std::unique_ptr<unit::UnitSession> session_;
  std::vector<Image> images_;
};

// The simulated port is a PortCore like the real ones (number, line settings, output
// accounting, listeners, lost state): it adds only the simulated line. Its drain watch sets no
// timer: the line tells its waiters itself when bytes leave, on the virtual clock.
class SimPort : public PortCore {
 public:
  explicit SimPort(VirtualClock& clock)
      : PortCore(ComMap(), std::chrono::milliseconds{10}), clock_(clock) {}
  ~SimPort() override;

  void attach(int com_number, SimUnit& unit);
  SimUnit* unitOn(int com_number) const;
  // Opens and closes seen so far, for tests of reopening.
  int opens() const { return opens_; }
  // Bytes the host has read itself (held listeners) and bytes its terminal got.
  const std::string& terminalBytes() const { return terminal_; }
  // The length of every block handed over with putBlock, in order (texts are not counted).
  const std::vector<int>& blockLengths() const { return blockLengths_; }
  // The host noticed the unplugged device and let go of it: the port stays lost.
  void closeBecauseUnplugged();

  bool isPortAvailable(int n) const override;
  // "COMn": the simulated devices have no names.
  std::string portLabel() const override { return "COM" + std::to_string(comNumber()); }

  void putBlock(const char* data, int length) override;
  void flushOutBuffer() override;

  void flushInBuffer() override;
  bool charReady() const override;
  std::optional<std::uint8_t> getChar() override;

  bool cts() const override;
  bool dcd() const override;

 protected:
  bool deviceOpen() const override { return open_; }
  void openDevice() override;
  void closeDevice() override;
  void applyLineSetting(LineSetting) override {}
  void send(const char* data, std::int64_t length) override;
  std::int64_t pendingOutput() const override {
    return static_cast<std::int64_t>(outQueue_.size());
  }
  void startLookTimer(std::chrono::milliseconds) override {}
  void stopLookTimer() override {}

 private:
  friend class SimUnit;
  SimUnit& connected() const;  // PortError when closed or unplugged
  void pumpOutput();
  void receiveFromUnit(std::string_view bytes);

  VirtualClock& clock_;
  std::map<int, SimUnit*> units_;
  bool open_ = false;
  int opens_ = 0;

  std::string outQueue_;            // queued, not yet on the line
  bool pumpScheduled_ = false;
  std::deque<std::uint8_t> input_;
  std::string terminal_;
  std::size_t queuedTotal_ = 0;
  std::vector<int> blockLengths_;
};

}  // namespace romwell::sim
