// The strings Windows' device manager gives for a serial port, read into the adapter's
// identity: the forms the common drivers use, and the ones that must give nothing.
#include "link/device_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace romwell {
namespace {

struct IdentityCase {
  const char* label;
  std::vector<std::string> hardwareIds;
  std::vector<std::string> instanceIds;  // the port's, then those of the devices above it
  UsbIdentity expected;
};

class UsbIdentities : public testing::TestWithParam<IdentityCase> {};

TEST_P(UsbIdentities, readFromTheIds) {
  const IdentityCase& c = GetParam();
  EXPECT_EQ(usb_identity(c.hardwareIds, c.instanceIds), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, UsbIdentities,
    testing::Values(
        IdentityCase{"cdcAcmWithSerial",
                     {"USB\\VID_2341&PID_0043&REV_0001", "USB\\VID_2341&PID_0043"},
                     {"USB\\VID_2341&PID_0043\\85735313233351F0D1A1"},
                     {"2341", "0043", "85735313233351F0D1A1"}},
        // FTDI's own bus: the port's instance id joins its parts with '+' and adds the port
        // letter to the serial; the USB device above it has the adapter's serial as it is.
        IdentityCase{"ftdiBusWithItsUsbParent",
                     {"FTDIBUS\\COMPORT&VID_0403&PID_6001"},
                     {"FTDIBUS\\VID_0403+PID_6001+A1B2C3A\\0000", "USB\\VID_0403&PID_6001\\A1B2C3"},
                     {"0403", "6001", "A1B2C3"}},
        IdentityCase{"ftdiBusAlone",
                     {},
                     {"FTDIBUS\\VID_0403+PID_6015+DN01ABCDA\\0000"},
                     {"0403", "6015", ""}},
        IdentityCase{"upperAndLowerCaseHex",
                     {"usb\\vid_10C4&pid_EA60&rev_0100"},
                     {"USB\\VID_10C4&PID_EA60\\0001"},
                     {"10c4", "ea60", "0001"}},
        // A device without a serial number: the system makes one up, with '&' in it.
        IdentityCase{"serialMadeUpBySystem",
                     {"USB\\VID_067B&PID_2303&REV_0300"},
                     {"USB\\VID_067B&PID_2303\\5&1B2C3D4E&0&2"},
                     {"067b", "2303", ""}},
        // One interface of a composite device: its own id has no serial; the device above
        // it has.
        IdentityCase{"compositeInterface",
                     {"USB\\VID_1A86&PID_55D4&MI_00"},
                     {"USB\\VID_1A86&PID_55D4&MI_00\\6&3A1F2B&0&0000",
                      "USB\\VID_1A86&PID_55D4\\5434012345"},
                     {"1a86", "55d4", "5434012345"}},
        IdentityCase{"builtInPort", {"*PNP0501"}, {"ACPI\\PNP0501\\1"}, {"", "", ""}},
        IdentityCase{"nothingKnown", {}, {}, {"", "", ""}},
        // Only four hexadecimal digits make an id; a key inside another word is none; a serial
        // is the third part of three.
        IdentityCase{"malformedIds",
                     {"USB\\VID_040&PID_6001", "USB\\VID_04031&PID_6001", "USB\\XVID_0403&PID_6001",
                      "USB\\VID_0403"},
                     {"USB\\VID_0403&PID_6001\\", "USB\\VID_0403&PID_6001\\A\\B"},
                     {"0403", "6001", ""}}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.label); });

TEST(FriendlyNames, giveTheComNumberTheyEndWith) {
  struct Case {
    const char* name;
    std::optional<int> n;
  };
  const Case cases[] = {
      {"USB Serial Port (COM5)", 5},
      {"Communications Port (COM1)", 1},
      {"Silicon Labs CP210x USB to UART Bridge (COM12)  ", 12},
      {"Prolific USB-to-Serial Comm Port (com255)", 255},
      {"Arduino Uno (COM3) (COM4)", 4},
      {"USB Serial Port (COM256)", std::nullopt},
      {"USB Serial Port (COM0)", std::nullopt},
      {"USB Serial Port (COM05)", std::nullopt},
      {"USB Serial Port (LPT1)", std::nullopt},
      {"USB Serial Port (COM5", std::nullopt},
      {"USB Serial Port", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(com_number_in_friendly_name(c.name), c.n) << c.name;
}

TEST(PortNames, giveTheirComNumber) {
  EXPECT_EQ(com_number_of_port_name("COM7"), 7);
  EXPECT_EQ(com_number_of_port_name("\\\\.\\COM12"), 12);
  EXPECT_EQ(com_number_of_port_name("com3"), 3);
  EXPECT_EQ(com_number_of_port_name("COM"), std::nullopt);
  EXPECT_EQ(com_number_of_port_name("LPT1"), std::nullopt);
  EXPECT_EQ(com_number_of_port_name("COM1A"), std::nullopt);
  EXPECT_EQ(com_number_of_port_name("/dev/ttyS0"), std::nullopt);
}

TEST(MultiStrings, splitAtEachNul) {
  using namespace std::string_literals;
  EXPECT_EQ(split_multi_string("USB\\VID_0403&PID_6001&REV_0600\0USB\\VID_0403&PID_6001\0\0"s),
            (std::vector<std::string>{"USB\\VID_0403&PID_6001&REV_0600", "USB\\VID_0403&PID_6001"}));
  EXPECT_EQ(split_multi_string("one"s), std::vector<std::string>{"one"});
  EXPECT_TRUE(split_multi_string("\0\0"s).empty());
  EXPECT_TRUE(split_multi_string(""s).empty());
}

}  // namespace
}  // namespace romwell
