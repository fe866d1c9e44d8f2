// ser2net for the tests: a serial device server on the loopback address, in front of a
// device (the link of a romwell-unit), speaking RFC 2217 (or, in raw mode, passing the bytes
// as they are) on a free port the test chose. It is started with its own YAML config, waited for
// until it listens, and killed by its process id.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "harness/unit_process.h"

namespace romwell::itest {

// The ser2net program, or nothing when it is not installed (scripts/ensure-packages.sh
// ser2net installs it; ./test.sh does).
std::optional<std::filesystem::path> find_ser2net();

class Ser2net {
 public:
  enum class Mode {
    Rfc2217,  // accepter telnet(rfc2217),tcp
    Raw,      // accepter tcp: no Telnet, the line's bytes as they are
  };
  // Starts ser2net for `device`, its config and error output in `folder`; ready() tells
  // whether it listens.
  Ser2net(const std::filesystem::path& folder, const std::filesystem::path& program,
          const std::filesystem::path& device, Mode mode = Mode::Rfc2217);
  bool ready() const { return ready_; }
  int port() const { return port_; }
  // rfc2217://127.0.0.1:PORT?ignore-cts (a pseudo-terminal has no CTS for ser2net to report),
  // or in raw mode tcp://127.0.0.1:PORT.
  std::string url() const;
  // Kills ser2net (SIGKILL) and reaps it.
  void kill();
  std::string error_text() const { return child_ ? child_->error_text() : std::string(); }

 private:
  Mode mode_;
  int port_ = 0;
  bool ready_ = false;
  std::optional<ChildProcess> child_;
};

}  // namespace romwell::itest
