// The serial port over QSerialPort where no pseudo-terminal is needed: the devices COM numbers
// name, and a COM number whose device does not exist. Only numbers the test maps itself are
// opened, so no real serial device is ever touched.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "link/com_names.h"
#include "harness/port_test_support.h"
#include "port/qt_com_port.h"

namespace romwell {
namespace {

using testing_port::ComMapping;

TEST(ComNames, missingDevicesAndNumberZeroAreNotAvailable) {
  testing_port::ensure_qt_application();
  const ComMap missing = ComMap().with(8, kMissingDevice, com_variable(8));
  EXPECT_FALSE(IsPortAvailable(8, missing));
  EXPECT_FALSE(IsPortAvailable(0, missing));
  QtComPort port{missing};
  port.setComNumber(8);
  try {
    port.setOpen(true);
    ADD_FAILURE() << "opened " << kMissingDevice;
  } catch (const PortError& error) {
    EXPECT_EQ(error.kind(), PortError::Kind::Missing) << error.what();
  }
  EXPECT_FALSE(port.isOpen());
  EXPECT_THROW(port.putString("x"), PortError);
}

TEST(ComNames, comNumbersMapToTheirDevices) {
  ComMapping mapped(3, "/tmp/some-pty");
  qunsetenv("ROMWELL_COM9");
  const ComMap map = ComMap::from_environment();
  EXPECT_EQ(map.device(3), "/tmp/some-pty");
#ifdef _WIN32
  EXPECT_EQ(map.device(9), "COM9");
#else
  EXPECT_EQ(map.device(9), "/dev/ttyS8");
#endif
  EXPECT_EQ(map.device(0), "");
}

}  // namespace
}  // namespace romwell
