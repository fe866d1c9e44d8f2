// The port availability check: its decision from the system's error codes (the Windows rule is
// checked on every platform), and on Windows the real check against a stand-in port.
#include "link/port_available.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/com_names.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace romwell {

void PrintTo(PortPresence presence, std::ostream* os) {
  switch (presence) {
    case PortPresence::Available:
      *os << "Available";
      return;
    case PortPresence::InUse:
      *os << "InUse";
      return;
    case PortPresence::Absent:
      *os << "Absent";
      return;
  }
}

namespace {

struct WindowsErrorCase {
  const char* name;
  std::uint32_t error;  // as winerror.h numbers it
  PortPresence presence;
};

void PrintTo(const WindowsErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowsErrorTest : public testing::TestWithParam<WindowsErrorCase> {};

TEST_P(WindowsErrorTest, tellsInUseFromAbsent) {
  EXPECT_EQ(presence_after_windows_error(GetParam().error), GetParam().presence);
}

INSTANTIATE_TEST_SUITE_P(Codes, WindowsErrorTest,
                         testing::Values(
                             // Another program holds the port: it exists.
                             WindowsErrorCase{"sharingViolationIsInUse", 32, PortPresence::InUse},
                             WindowsErrorCase{"accessDeniedIsInUse", 5, PortPresence::InUse},
                             // No such port, or one that cannot be used for any other reason.
                             WindowsErrorCase{"fileNotFoundIsAbsent", 2, PortPresence::Absent},
                             WindowsErrorCase{"pathNotFoundIsAbsent", 3, PortPresence::Absent},
                             WindowsErrorCase{"generalFailureIsAbsent", 31, PortPresence::Absent},
                             WindowsErrorCase{"deviceNotConnectedIsAbsent", 1167,
                                              PortPresence::Absent},
                             WindowsErrorCase{"invalidNameIsAbsent", 123, PortPresence::Absent}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PosixError, busyOrRefusedIsInUseAndAnythingElseAbsent) {
  for (const int error : {EBUSY, EACCES, EPERM}) {
    EXPECT_EQ(presence_after_posix_error(error), PortPresence::InUse) << error;
  }
  for (const int error : {ENOENT, ENXIO, ENODEV, EIO, ENOTDIR}) {
    EXPECT_EQ(presence_after_posix_error(error), PortPresence::Absent) << error;
  }
}

TEST(PortPresence, noPortNumberIsNeverAvailable) {
  EXPECT_EQ(port_presence(0), PortPresence::Absent);
  EXPECT_EQ(port_presence(-3), PortPresence::Absent);
  EXPECT_FALSE(IsPortAvailable(0));
}

#ifdef _WIN32
// A COM number above 9 that the test run has mapped to a stand-in device (under Wine, a file
// behind the prefix's dosdevices/comN); the next number must name no port at all. Without the
// mapping there is no port this test may open, so it is skipped.
class StandInPort : public testing::Test {
 protected:
  void SetUp() override {
    const char* mapped = std::getenv("ROMWELL_TEST_STANDIN_COM");
    if (mapped == nullptr || *mapped == '\0') {
      GTEST_SKIP() << "ROMWELL_TEST_STANDIN_COM names no stand-in COM port";
    }
    com_ = std::atoi(mapped);
    ASSERT_GE(com_, 10) << "the stand-in checks the \\\\.\\COMn form of two-digit numbers";
  }
  int com_ = 0;
};

TEST_F(StandInPort, opensWhenFreeCountsAsInUseWhenHeldAndAnUnknownNumberIsAbsent) {
  EXPECT_EQ(device_for_com(com_), "COM" + std::to_string(com_));
  EXPECT_EQ(port_presence(com_), PortPresence::Available);

  const std::wstring path = L"\\\\.\\COM" + std::to_wstring(com_);
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(port_presence(com_), PortPresence::InUse);
  EXPECT_TRUE(IsPortAvailable(com_));
  CloseHandle(held);

  EXPECT_EQ(port_presence(com_), PortPresence::Available) << "closing the port frees it again";
  EXPECT_EQ(port_presence(com_ + 1), PortPresence::Absent);
  EXPECT_FALSE(IsPortAvailable(com_ + 1));
}
#endif

}  // namespace
}  // namespace romwell
