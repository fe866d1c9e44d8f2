// Helpers for the tests that drive a port in-process, on every system: a COM number mapped to a
// device or network port for the scope of a test, and the Qt application the ports need.
#pragma once

#include <string>
#include <utility>

namespace romwell {

// Where no device is: COM numbers mapped there keep a test from ever reaching a real port.
#ifdef _WIN32
inline constexpr char kMissingDevice[] = "\\\\.\\romwell-test-no-such-device";
#else
inline constexpr char kMissingDevice[] = "/tmp/romwell-test-no-such-device";
#endif

// In a program's environment: the loader's fixed pauses and prompt waits at a tenth of their
// length (core/test_time_scale.h), for a test that is not about how long they last. The line's
// own pacing is not shortened. Each such behaviour keeps a test at the real lengths.
inline const std::pair<std::string, std::string> kShortPauses{"ROMWELL_TEST_TIME_SCALE", "0.1"};

}  // namespace romwell

namespace romwell::testing_port {

// Sets ROMWELL_COMn for the scope of the object and restores it after (the value it had, or
// unset). Through Qt's environment calls, so the C runtime's getenv sees it on Windows too.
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

}  // namespace romwell::testing_port
