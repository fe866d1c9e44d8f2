// Port names read into their addresses: every spelling a person or the environment may write,
// and the reason for each malformed network name.
#include "link/port_address.h"

#include <gtest/gtest.h>

#include <string>

namespace romwell {
namespace {

using Kind = PortAddress::Kind;

// One name and what must be read from it. In a row with a fault only the kind, the name and the
// fault are compared with the row; its other columns are placeholders.
struct AddressCase {
  const char* label;
  const char* name;
  Kind kind;
  const char* device;  // a local device
  const char* host;    // a network port
  int port;
  bool ignoreCts;
  // Looked for inside the reason, so the reason may say more than the row does.
  const char* fault;  // part of the reason a malformed name gives; "" for a good one
};

class PortAddresses : public testing::TestWithParam<AddressCase> {};

// The same name goes through both readers: port_address always returns an address and puts the
// reason in its fault, while parse_port_address returns nothing and fills in the error. The two
// must agree on each row.
TEST_P(PortAddresses, readEveryPartOnceOrSayWhyNot) {
  const AddressCase& c = GetParam();
  const PortAddress address = port_address(c.name);
  EXPECT_EQ(address.kind, c.kind);
  EXPECT_EQ(address.name, c.name) << "shown as written";
  EXPECT_EQ(address.onNetwork(), c.kind != Kind::Device);
  std::string error;
  const auto parsed = parse_port_address(c.name, error);
  if (*c.fault != '\0') {
    EXPECT_NE(address.fault.find(c.fault), std::string::npos) << address.fault;
    EXPECT_FALSE(parsed);
    EXPECT_EQ(error, address.fault);
    EXPECT_TRUE(address.host.empty());
    EXPECT_EQ(address.port, 0);
    return;
  }
  // Has to stop the test on failure, since the next line dereferences the optional.
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(*parsed, address);
  EXPECT_TRUE(address.fault.empty()) << address.fault;
  // The option is cut from the device but not from the name: "COM7?ignore-cts" gives the device
  // "COM7".
  EXPECT_EQ(address.device, c.device);
  EXPECT_EQ(address.host, c.host);
  EXPECT_EQ(address.port, c.port);
  EXPECT_EQ(address.ignoreCts, c.ignoreCts);
}

INSTANTIATE_TEST_SUITE_P(
    LocalDevices, PortAddresses,
    testing::Values(
        AddressCase{"plain", "COM7", Kind::Device, "COM7", "", 0, false, ""},
        AddressCase{"comNumber", "COM7?ignore-cts", Kind::Device, "COM7", "", 0, true, ""},
        AddressCase{"deviceNamespace", "\\\\.\\COM12?ignore-cts", Kind::Device, "\\\\.\\COM12",
                    "", 0, true, ""},
        AddressCase{"devicePath", "/dev/ttyUSB0?ignore-cts", Kind::Device, "/dev/ttyUSB0", "", 0,
                    true, ""},
        // Only the exact option at the very end is one: anything else is a name.
        AddressCase{"longerWord", "/dev/ttyUSB0?ignore-ctsx", Kind::Device,
                    "/dev/ttyUSB0?ignore-ctsx", "", 0, false, ""},
        AddressCase{"otherCase", "COM7?IGNORE-CTS", Kind::Device, "COM7?IGNORE-CTS", "", 0, false,
                    ""},
        AddressCase{"optionAlone", "?ignore-cts", Kind::Device, "?ignore-cts", "", 0, false, ""},
        AddressCase{"schemeWithoutSlashes", "rfc2217:host:1", Kind::Device, "rfc2217:host:1", "",
                    0, false, ""},
        AddressCase{"otherScheme", "udp://host:1", Kind::Device, "udp://host:1", "", 0, false, ""},
        AddressCase{"empty", "", Kind::Device, "", "", 0, false, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The scheme is read in either case, the brackets of an IPv6 address are dropped from the host,
// and one slash may stand before the option. Ports 0 and 65536 are the nearest values outside the
// range 1 to 65535.
INSTANTIATE_TEST_SUITE_P(
    Rfc2217, PortAddresses,
    testing::Values(
        AddressCase{"nameAndPort", "rfc2217://station-4.lab:4001", Kind::Rfc2217, "",
                    "station-4.lab", 4001, false, ""},
        AddressCase{"ipv4IgnoringCts", "rfc2217://127.0.0.1:7000?ignore-cts", Kind::Rfc2217, "",
                    "127.0.0.1", 7000, true, ""},
        AddressCase{"ipv6", "RFC2217://[::1]:2217", Kind::Rfc2217, "", "::1", 2217, false, ""},
        AddressCase{"trailingSlash", "rfc2217://host:1/?ignore-cts", Kind::Rfc2217, "", "host", 1,
                    true, ""},
        AddressCase{"noPort", "rfc2217://host", Kind::Rfc2217, "", "", 0, false,
                    "the port number is missing (rfc2217://HOST:PORT)"},
        AddressCase{"portZero", "rfc2217://host:0", Kind::Rfc2217, "", "", 0, false,
                    "the port number must be 1 to 65535"},
        AddressCase{"portTooLarge", "rfc2217://host:65536", Kind::Rfc2217, "", "", 0, false,
                    "the port number must be 1 to 65535"},
        AddressCase{"portNotANumber", "rfc2217://host:40x1", Kind::Rfc2217, "", "", 0, false,
                    "the port number must be 1 to 65535"},
        AddressCase{"emptyHost", "rfc2217://:4001", Kind::Rfc2217, "", "", 0, false,
                    "the host name is empty"},
        AddressCase{"hostWithSpaces", "rfc2217://a b:4001", Kind::Rfc2217, "", "", 0, false,
                    "characters a host name cannot have"},
        AddressCase{"unknownOption", "rfc2217://host:4001?cts=off", Kind::Rfc2217, "", "", 0,
                    false, "the only option of a network port is ?ignore-cts"},
        AddressCase{"ipv6WithoutPort", "rfc2217://[::1]", Kind::Rfc2217, "", "", 0, false,
                    "an IPv6 address must be written [ADDRESS]:PORT"},
        AddressCase{"ipv6Malformed", "rfc2217://[::g]:1", Kind::Rfc2217, "", "", 0, false,
                    "the IPv6 address in brackets is malformed"}),
    [](const auto& info) { return std::string(info.param.label); });

// A raw socket reports no CTS: it counts as asserted, with or without the option.
INSTANTIATE_TEST_SUITE_P(
    RawTcp, PortAddresses,
    testing::Values(
        AddressCase{"nameAndPort", "tcp://station-4.lab:4001", Kind::RawTcp, "", "station-4.lab",
                    4001, true, ""},
        AddressCase{"anyCase", "TCP://127.0.0.1:7001", Kind::RawTcp, "", "127.0.0.1", 7001, true,
                    ""},
        AddressCase{"ipv6", "tcp://[fd00::40]:4001", Kind::RawTcp, "", "fd00::40", 4001, true, ""},
        AddressCase{"optionChangesNothing", "tcp://host:1?ignore-cts", Kind::RawTcp, "", "host", 1,
                    true, ""},
        AddressCase{"noPort", "tcp://host", Kind::RawTcp, "", "", 0, false,
                    "the port number is missing (tcp://HOST:PORT)"},
        AddressCase{"portTooLarge", "tcp://host:99999", Kind::RawTcp, "", "", 0, false,
                    "the port number must be 1 to 65535"},
        AddressCase{"unknownOption", "tcp://host:1?baud=9600", Kind::RawTcp, "", "", 0, false,
                    "the only option of a network port is ?ignore-cts"},
        AddressCase{"emptyHost", "tcp://:1", Kind::RawTcp, "", "", 0, false,
                    "the host name is empty"}),
    [](const auto& info) { return std::string(info.param.label); });

// The list of forms is the text a user reads, so a network kind added later needs its form in it
// and its scheme here. A local device has no scheme and gives an empty text.
TEST(PortAddress, networkFormsAndSchemesNameEveryNetworkKind) {
  EXPECT_EQ(network_port_forms(), "rfc2217://HOST:PORT or tcp://HOST:PORT");
  EXPECT_EQ(scheme_of(Kind::Rfc2217), "rfc2217://");
  EXPECT_EQ(scheme_of(Kind::RawTcp), "tcp://");
  EXPECT_EQ(scheme_of(Kind::Device), "");
}

TEST(PortAddress, hostAndPortIsWrittenAsANameWritesIt) {
  // The host is kept without brackets, so they have to be put back here; otherwise the colons of
  // "fe80::1" would run into the one before the port.
  EXPECT_EQ(port_address("rfc2217://[fe80::1]:2217").hostAndPort(), "[fe80::1]:2217");
  // Neither the scheme nor the closing slash is part of the host and port.
  EXPECT_EQ(port_address("RFC2217://unit.lab:4001/").hostAndPort(), "unit.lab:4001");
  EXPECT_EQ(port_address("/dev/ttyUSB0").hostAndPort(), "");
  // The other direction: a device and its flag become a name that port_address reads back as the
  // same device with ignoreCts set.
  EXPECT_EQ(device_address("/dev/ttyUSB0", true).name, "/dev/ttyUSB0?ignore-cts");
}

}  // namespace
}  // namespace romwell
