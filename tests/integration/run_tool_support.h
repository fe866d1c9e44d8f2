// Test support for romwell-run's command line: the program run in the background with its
// output collected, and the run record read back.
#pragma once

#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness/pty_support.h"
#include "harness/unit_process.h"
#include "harness/port_test_support.h"

namespace romwell::itest {

inline const std::vector<std::pair<std::string, std::string>> kNoComPorts = {
    {"ROMWELL_COM1", kMissingDevice}, {"ROMWELL_COM2", kMissingDevice}};

// The lines of a text, without their line feeds; a last line without one counts.
std::vector<std::string> lines_of(const std::string& text);

// The peer unit that answers as romwell-unit does, for a testing_pty::PeerUnit.
using testing_pty::loader_unit;

// A unit of romwell-unit's (with `unitArgs`) storing what it receives in store/, an image
// fw.bin of `size` bytes of `data`, and a script s.sld that uploads it.
struct UploadRig {
  TempDir dir;
  std::string data;
  std::unique_ptr<UnitProcess> unit;

  UploadRig(std::size_t size, std::vector<std::string> unitArgs);
  std::filesystem::path stored(int n = 1) const;  // store/image-000n.bin
  std::filesystem::path part(int n = 1) const;    // store/image-000n.part
};

// romwell-run started in `folder` with extra environment variables; standard output and
// standard error are collected. The destructor kills it if it still runs.
class ToolRun : public CollectedRun {
 public:
  ToolRun(const std::filesystem::path& folder, const std::vector<std::string>& args,
          const std::vector<std::pair<std::string, std::string>>& env = {});
  // Waits for the end; the exit status, or -1 when it had to be killed or crashed.
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    return CollectedRun::finish(timeout).status;
  }
};

// The objects of a JSON Lines file, in order; a line that is no JSON object fails the test.
std::vector<QJsonObject> read_record(const std::filesystem::path& path);

// The objects whose "event" is `name`.
std::vector<QJsonObject> events(const std::vector<QJsonObject>& record, const char* name);

// The SHA-256 of a byte string in lower-case hexadecimal.
std::string sha256_hex(const std::string& bytes);

}  // namespace romwell::itest
