// Pseudo-terminals for the integration tests: the test holds the master side as the "unit",
// the code under test opens the slave side as its COM port (ROMWELL_COMn points at it).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/port_test_support.h"
#include "harness/child_process.h"
#include "unit/romwell_unit_session.h"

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

// The portable helpers, under the names these tests have always used.
using testing_port::ComMapping;
using testing_port::ensure_qt_application;

}  // namespace romwell::testing_pty

namespace romwell::testing_pty {

// A unit of the test's own on the master side of a Pty, in a thread of its own: records every
// byte it receives and answers each carriage return with what `answer` returns for it (the
// text received since the last carriage return, and how many carriage returns came so far).
// Built from a UnitBehaviour instead it answers as romwell-unit does (unit::UnitSession: the
// prompts, loader mode, load command lines and their data).
class PeerUnit {
 public:
  using Answer = std::function<std::string(const std::string& line, int carriageReturns)>;
  PeerUnit(Pty& pty, Answer answer);
  PeerUnit(Pty& pty, unit::UnitBehaviour behaviour);
  ~PeerUnit();
  PeerUnit(const PeerUnit&) = delete;
  PeerUnit& operator=(const PeerUnit&) = delete;

  std::string received() const;

 private:
  class Replies;
  void run();
  void answer_lines(const char* bytes, std::size_t n);

  Pty& pty_;
  Answer answer_;
  std::unique_ptr<Replies> replies_;
  std::unique_ptr<unit::UnitSession> session_;
  std::string line_;
  int carriageReturns_ = 0;
  mutable std::mutex mutex_;
  std::string received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A unit as romwell-unit runs it by default, but without echo, so that what the peer answers is
// the prompts alone: "#" until it hears "LOADR", then ">"; load command lines take their data.
unit::UnitBehaviour loader_unit();

}  // namespace romwell::testing_pty
