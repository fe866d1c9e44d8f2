// COM numbers and the devices behind them: ROMWELL_COMn on every system, the "?ignore-cts"
// option of a local port's name.
#include "link/com_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace romwell {
namespace {

void set_variable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

// COM number 41 is used by no other test; the variable is restored afterwards.
class ComMapping : public testing::Test {
 protected:
  void TearDown() override { set_variable("ROMWELL_COM41", nullptr); }
};

TEST_F(ComMapping, theVariableNamesTheDeviceOnEverySystemAndTheDefaultIsTheSystemsOwn) {
  set_variable("ROMWELL_COM41", nullptr);
#ifdef _WIN32
  EXPECT_EQ(device_for_com(41), "COM41");
#else
  EXPECT_EQ(device_for_com(41), "/dev/ttyS40");
#endif
  // Another port, with its option: the name as given, the option taken off by its reader.
  set_variable("ROMWELL_COM41", "COM7?ignore-cts");
  EXPECT_EQ(device_for_com(41), "COM7?ignore-cts");
  const LocalPortName local = parse_local_port_name(device_for_com(41));
  EXPECT_EQ(local.device, "COM7");
  EXPECT_TRUE(local.ignoreCts);
  set_variable("ROMWELL_COM41", "rfc2217://unit.example:4001");
  EXPECT_TRUE(is_network_port_name(device_for_com(41)));
  EXPECT_TRUE(device_for_com(0).empty());
}

struct LocalCase {
  const char* label;
  const char* name;
  const char* device;
  bool ignoreCts;
};

class LocalPortNames : public testing::TestWithParam<LocalCase> {};

TEST_P(LocalPortNames, loseOnlyAWholeTrailingOption) {
  const LocalCase& c = GetParam();
  const LocalPortName local = parse_local_port_name(c.name);
  EXPECT_EQ(local.device, c.device);
  EXPECT_EQ(local.ignoreCts, c.ignoreCts);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LocalPortNames,
    testing::Values(LocalCase{"plain", "COM7", "COM7", false},
                    LocalCase{"comNumber", "COM7?ignore-cts", "COM7", true},
                    LocalCase{"deviceNamespace", "\\\\.\\COM12?ignore-cts", "\\\\.\\COM12", true},
                    LocalCase{"devicePath", "/dev/ttyUSB0?ignore-cts", "/dev/ttyUSB0", true},
                    // Only the exact option at the very end is one: anything else is a name.
                    LocalCase{"longerWord", "/dev/ttyUSB0?ignore-ctsx", "/dev/ttyUSB0?ignore-ctsx",
                              false},
                    LocalCase{"otherCase", "COM7?IGNORE-CTS", "COM7?IGNORE-CTS", false},
                    LocalCase{"optionAlone", "?ignore-cts", "?ignore-cts", false},
                    LocalCase{"empty", "", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace romwell
