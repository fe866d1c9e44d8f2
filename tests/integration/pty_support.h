// Pseudo-terminals for the integration tests: the test holds the master side as the "unit",
// the code under test opens the slave side as its COM port (ROMWELL_COMn points at it).
#pragma once

#include <chrono>
#include <string>

namespace romwell::testing_pty {

class Pty {
 public:
  Pty();  // raw mode on both sides
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& slavePath() const { return slave_; }
  int masterFd() const { return master_; }
  void write(const std::string& bytes);
  // Reads what arrives until `count` bytes have come or the timeout passes.
  std::string read(std::size_t count, std::chrono::milliseconds timeout);
  // Reads until `text` has arrived (returns everything read) or the timeout passes.
  std::string readUntil(const std::string& text, std::chrono::milliseconds timeout);
  void closeMaster();

 private:
  int master_ = -1;
  int keepSlave_ = -1;  // keeps the line up while the code under test reopens it
  std::string slave_;
};

// Sets ROMWELL_COMn for the scope of the object and restores it after.
class ComMapping {
 public:
  ComMapping(int n, const std::string& device);
  ~ComMapping();
  ComMapping(const ComMapping&) = delete;
  ComMapping& operator=(const ComMapping&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// A QCoreApplication for the test binary, made on first use.
void ensure_qt_application();

}  // namespace romwell::testing_pty
