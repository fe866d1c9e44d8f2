// COM numbers and the ports behind them: ROMWELL_COMn on every system, read into addresses.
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
class ComMapFromEnvironment : public testing::Test {
 protected:
  void TearDown() override { set_variable("ROMWELL_COM41", nullptr); }
};

TEST_F(ComMapFromEnvironment, theVariableNamesTheDeviceOnEverySystemAndTheDefaultIsTheSystemsOwn) {
  set_variable("ROMWELL_COM41", nullptr);
#ifdef _WIN32
  EXPECT_EQ(ComMap::from_environment().device(41), "COM41");
#else
  EXPECT_EQ(ComMap::from_environment().device(41), "/dev/ttyS40");
#endif
  EXPECT_EQ(ComMap::from_environment().setBy(41), "");
  // Another port, with its option: the name as given, the option taken off by its reader.
  set_variable("ROMWELL_COM41", "COM7?ignore-cts");
  const ComMap local = ComMap::from_environment();
  EXPECT_EQ(local.device(41), "COM7?ignore-cts");
  EXPECT_EQ(local.setBy(41), "ROMWELL_COM41");
  EXPECT_EQ(local.address(41).device, "COM7");
  EXPECT_TRUE(local.address(41).ignoreCts);
  set_variable("ROMWELL_COM41", "rfc2217://unit.example:4001");
  EXPECT_TRUE(ComMap::from_environment().address(41).onNetwork());
  // A malformed name is kept as written, with why: the port's open reports it.
  set_variable("ROMWELL_COM41", "rfc2217://unit.example");
  const PortAddress malformed = ComMap::from_environment().address(41);
  EXPECT_EQ(malformed.name, "rfc2217://unit.example");
  EXPECT_NE(malformed.fault.find("port number is missing"), std::string::npos) << malformed.fault;
  EXPECT_TRUE(ComMap::from_environment().device(0).empty());
}

TEST_F(ComMapFromEnvironment, isAValueTheEnvironmentNoLongerChanges) {
  set_variable("ROMWELL_COM41", "/dev/ttyUSB3");
  const ComMap taken = ComMap::from_environment();
  set_variable("ROMWELL_COM41", "/dev/ttyUSB4");
  EXPECT_EQ(taken.device(41), "/dev/ttyUSB3");
  EXPECT_NE(taken, ComMap::from_environment());
}

#ifdef _WIN32
constexpr const char* kDefaultCom2 = "COM2";
constexpr const char* kDefaultCom7 = "COM7";
constexpr const char* kDefaultCom12 = "COM12";
#else
constexpr const char* kDefaultCom2 = "/dev/ttyS1";
constexpr const char* kDefaultCom7 = "/dev/ttyS6";
constexpr const char* kDefaultCom12 = "/dev/ttyS11";
#endif

struct MapCase {
  const char* label;
  int n;
  const char* device;
  const char* setBy;
};

// COM1 to a pseudo-terminal by the environment, COM3 to the network by --port, COM5 to a
// three-wire line, and two maps that map nothing: an empty name and number 0.
ComMap sample_map() {
  return ComMap()
      .with(1, "/tmp/unit-pty", "ROMWELL_COM1")
      .with(3, "rfc2217://[::1]:4001", "--port")
      .with(5, "COM9?ignore-cts", "ROMWELL_COM5")
      .with(7, "", "ROMWELL_COM7")
      .with(0, "/dev/ttyUSB0", "ROMWELL_COM0");
}

class ComMapEntries : public testing::TestWithParam<MapCase> {};

TEST_P(ComMapEntries, nameTheMappedPortOrTheSystemsDefault) {
  const MapCase& c = GetParam();
  const ComMap map = sample_map();
  EXPECT_EQ(map.device(c.n), c.device);
  EXPECT_EQ(map.setBy(c.n), c.setBy);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, ComMapEntries,
    testing::Values(MapCase{"mappedDevice", 1, "/tmp/unit-pty", "ROMWELL_COM1"},
                    MapCase{"unmappedIsTheDefault", 2, kDefaultCom2, ""},
                    MapCase{"networkPortAsWritten", 3, "rfc2217://[::1]:4001", "--port"},
                    MapCase{"optionKept", 5, "COM9?ignore-cts", "ROMWELL_COM5"},
                    MapCase{"emptyNameMapsNothing", 7, kDefaultCom7, ""},
                    MapCase{"twoDigitDefault", 12, kDefaultCom12, ""},
                    MapCase{"numberZeroIsNoPort", 0, "", ""},
                    MapCase{"negativeIsNoPort", -1, "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ComMapValue, aCopyWithAnEntryLeavesTheOriginalAsItWas) {
  const ComMap original = sample_map();
  const ComMap changed = original.with(1, "/dev/ttyUSB0", "--port");
  EXPECT_EQ(original.device(1), "/tmp/unit-pty");
  EXPECT_EQ(changed.device(1), "/dev/ttyUSB0");
  EXPECT_EQ(changed.setBy(1), "--port");
  EXPECT_EQ(changed.device(3), original.device(3));
  EXPECT_NE(original, changed);
  EXPECT_EQ(original, sample_map());
}

}  // namespace
}  // namespace romwell
