// The port seam: exactly what the loader asks of a serial port, operation by operation.
//
// One ComPort object stands for the tool's one serial port. It is numbered like a COM port
// (0 = none) and is opened and closed by port selection only. Every operation that needs an
// open port raises PortError on a closed one; a failed open raises PortError and leaves the
// port closed. QtComPort implements it over QSerialPort; the tests use a simulated unit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace romwell {

// An error of the port: a closed port, a failed open, a device that has gone away. Its kind
// tells callers what happened without reading the text; the text (what()) is for people:
// "LABEL: REASON", the port's label (e.g. "COM1 (/dev/ttyUSB0)") and why.
class PortError : public std::runtime_error {
 public:
  enum class Kind {
    Other,         // anything not told apart below; the reason says what
    NotOpen,       // the port was never opened or was closed on purpose
    Missing,       // the device or host does not exist
    Busy,          // another program (or another Romwell) holds the device
    AccessDenied,  // the system refused access
    Lost,          // the device or server went away while the port was open
    Refused,       // the server refused the connection or the port option
    TimedOut,      // no connection or answer within the limit
  };
  explicit PortError(const std::string& reason, Kind kind = Kind::Other,
                     const std::string& label = {})
      : std::runtime_error(label.empty() ? reason : label + ": " + reason),
        kind_(kind),
        reason_(reason),
        label_(label) {}
  Kind kind() const { return kind_; }
  // Why, without the port's label.
  const std::string& reason() const { return reason_; }
  // The port's label ("COM1 (/dev/ttyUSB0)"); empty when the error names no port.
  const std::string& label() const { return label_; }

 private:
  Kind kind_;
  std::string reason_;
  std::string label_;
};

enum class Parity { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

// The bits one byte takes on the line: a start bit, the data bits, a parity bit if any and the
// stop bits. Every figure of line time and line rate is taken from this one rule.
constexpr int line_bits_per_byte(int dataBits, Parity parity, int stopBits) {
  return 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits;
}

inline constexpr int kOutputBufferSize = 4096;
inline constexpr int kDefaultBaud = 38400;

// How the line is run: its rate and framing, and whether CTS paces the output.
struct LineSettings {
  int baud = kDefaultBaud;
  int dataBits = 8;
  Parity parity = Parity::None;
  int stopBits = 1;
  // CTS is read and holds the output back while low (RTS/CTS flow control); false for a line
  // whose CTS is not there to read (a three-wire cable, a raw network socket): CTS then counts
  // as always asserted.
  bool honoursCts = true;

  int bitsPerByte() const { return line_bits_per_byte(dataBits, parity, stopBits); }
  // How long `bytes` take on the line, in microseconds (0 with no rate set).
  std::int64_t timeUs(std::int64_t bytes) const {
    if (baud <= 0 || bytes <= 0) return 0;
    return bytes * bitsPerByte() * 1'000'000 / baud;
  }
  bool operator==(const LineSettings&) const = default;
};

class ComPort {
 public:
  virtual ~ComPort() = default;

  // --- Identity and open state -------------------------------------------------------------
  virtual bool isOpen() const = 0;
  // Why the device went away while the port was open (hang-up, read or write error, device
  // removed); empty when it did not. A lost port reports isOpen() false and raises PortError
  // with this reason from every operation that needs an open port, until setOpen() is called
  // again. A port that was never opened or that was closed on purpose is not lost.
  virtual std::string lostReason() const = 0;
  // The PortError a lost port raises: lostReason() as its text, the port's label kept apart
  // where the port has one, so that a message can name the port without reading the text.
  virtual PortError lostError() const { return PortError(lostReason(), PortError::Kind::Lost); }
  // true opens the port under its number with the stored line settings (PortError on failure,
  // port stays closed); false closes it and does nothing on a closed port.
  virtual void setOpen(bool open) = 0;
  virtual int comNumber() const = 0;
  // On a closed port the number is only stored; the same number does nothing; on an open port
  // a different number closes the port and opens it again under the new one (PortError when
  // that open fails, port then closed).
  virtual void setComNumber(int n) = 0;
  // True when COM n could be used: its device opens exclusively, or is refused only because
  // another program holds it. False for 0 and for a device that does not exist.
  virtual bool isPortAvailable(int n) const = 0;

  // --- Line settings: stored on a closed port, applied at once on an open one ----------------
  virtual int baud() const = 0;
  virtual void setBaud(int baud) = 0;
  virtual int dataBits() const = 0;
  virtual void setDataBits(int bits) = 0;
  virtual Parity parity() const = 0;
  virtual void setParity(Parity parity) = 0;
  virtual int stopBits() const = 0;
  virtual void setStopBits(int bits) = 0;

  // --- Output -------------------------------------------------------------------------------
  // Room left in the 4096-byte output buffer, and bytes handed over but not yet sent.
  virtual int outBuffFree() const = 0;
  virtual int outBuffUsed() const = 0;
  // Appends the bytes to the output buffer and returns at once; they go out in the background
  // under RTS/CTS flow control. PortError on a closed port.
  virtual void putString(std::string_view text) = 0;
  virtual void putBlock(const char* data, int length) = 0;
  // Drops every byte queued and not yet sent. PortError on a closed port.
  virtual void flushOutBuffer() = 0;

  // --- Input --------------------------------------------------------------------------------
  // Drops every received byte nobody has read yet. PortError on a closed port.
  virtual void flushInBuffer() = 0;
  // True when a received byte waits to be taken.
  virtual bool charReady() const = 0;
  // Takes one received byte, or nothing when none waits.
  virtual std::optional<std::uint8_t> getChar() = 0;

  // --- Lines --------------------------------------------------------------------------------
  // CTS as the port reads it now; false on a closed port. A device without modem lines
  // reports it asserted.
  virtual bool cts() const = 0;
  // DCD as the port reads it now; false on a closed port or a device without modem lines.
  virtual bool dcd() const = 0;

  // --- Listeners ----------------------------------------------------------------------------
  // While held, received data and line changes reach no listener (terminal view, status
  // lights): a prompt wait reads them itself. Holds nest.
  virtual void holdListeners(bool hold) = 0;
  // The terminal view: gets (and so consumes) received data while listeners are not held.
  using DataListener = std::function<void(std::string_view)>;
  virtual void setDataListener(DataListener listener) = 0;
  // Called from the event loop whenever something happens on the port (data arrives, output
  // goes out, a line changes, an error), held or not. Waits use it to wake up.
  using Waker = std::function<void()>;
  virtual void setWaker(Waker waker) = 0;
  // The status lights: told of received and sent data and of CTS or DCD changes while
  // listeners are not held.
  enum class Activity { Received, Sent, LinesChanged };
  using ActivityListener = std::function<void(Activity)>;
  virtual void setActivityListener(ActivityListener listener) = 0;
};

// Keeps the listeners held for one scope.
class ListenerHold {
 public:
  explicit ListenerHold(ComPort& port) : port_(port) { port_.holdListeners(true); }
  ~ListenerHold() { port_.holdListeners(false); }
  ListenerHold(const ListenerHold&) = delete;
  ListenerHold& operator=(const ListenerHold&) = delete;

 private:
  ComPort& port_;
};

}  // namespace romwell
