// The Linux pieces of romwell-unit: the pseudo-terminal, the link that names it, and the
// folder the images are stored in. Each reports failure by returning false with a one-line
// reason; none exits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace romwell::unit {

// Writes "romwell-unit: <text>" and a line feed to standard error.
void note(std::string_view text);

// Text from the unit's input made safe for one output line: bytes below 32, from 127 on, and
// the backslash become \xNN.
std::string printable(std::string_view text);

// A pseudo-terminal whose slave side is in raw mode (no echo, no line-end mapping, 8 bits).
// The unit keeps a slave descriptor of its own open, so the master never sees the peer go
// away while the tool closes and reopens the port between runs.
class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal();

  bool open(std::string& error);
  int master() const { return master_; }  // non-blocking
  // Stops or restarts what the tool writes: while stopped, its writes do not complete and its
  // output stays pending, as behind a held CTS line (the pty's buffer would otherwise take
  // many blocks before the tool notices anything).
  void hold_input(bool hold);
  const std::string& device() const { return device_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  bool input_held_ = false;
};

// A symlink at `path` to the device. An existing file or folder is never replaced; an existing
// symlink only when it dangles or already names this device. remove() takes the link away only
// while it still names this device.
class DeviceLink {
 public:
  DeviceLink() = default;
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;
  ~DeviceLink() { remove(); }

  bool create(const std::string& path, const std::string& device, std::string& error);
  void remove();

 private:
  std::string path_;
  std::string device_;
};

// Stores images as <dir>/image-NNNN.bin, NNNN a counter from 0001 that skips names in use.
// Data goes into image-NNNN.part while it arrives and becomes image-NNNN.bin once complete; no
// name ever comes from the unit's input, and no existing file is ever replaced.
class ImageStore {
 public:
  ImageStore() = default;
  ImageStore(const ImageStore&) = delete;
  ImageStore& operator=(const ImageStore&) = delete;
  ~ImageStore();

  bool open(const std::string& dir, std::string& error);
  void begin();
  void write(const unsigned char* data, std::size_t n);
  // Gives the finished image its final name; notes where it went or why it is not stored.
  void finish();
  // Notes an image left unfinished (at the end of the run).
  void abandon(std::uint64_t received, std::uint64_t size);

 private:
  void fail(const std::string& what, int error_number);

  std::string dir_;
  int dir_fd_ = -1;
  int file_fd_ = -1;
  unsigned next_number_ = 1;
  std::string name_;  // without extension
};

}  // namespace romwell::unit
