// romwell-run's command line and port names in-process: the parser's results and usage errors,
// and which --port values name the same unit. The child-process tests show the same through
// the real program; these cover the table of forms quickly and exactly.
#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "console/local_names.h"
#include "console/port_target.h"
#include "runner/run_options.h"

namespace romwell::run {
namespace {

namespace fs = std::filesystem;

// Takes the arguments as they follow the program's name, which is not part of the list.
CommandLine parse(std::initializer_list<const char*> args) {
  QStringList list;
  for (const char* arg : args) list << QString::fromUtf8(arg);
  return parse_command_line(list);
}

// Both lists mix "--port COM3" with "--port=..." to cover the two ways of giving a value. They
// differ only in "-qy" against "--yes" and "-q", so the refusal of the first rests on that bundle.
TEST(CommandLine, optionsTakeTheirValuesInEitherFormAndKeepThePortsInOrder) {
  const CommandLine line = parse({"--ini=a.ini", "--port", "COM3", "--port=/dev/ttyUSB0",
                                  "--baud", "9600", "--record", "-", "--strict", "-qy", "s.sld"});
  // "-qy" is not a pair of short options romwell-run has: -y does not exist.
  EXPECT_EQ(line.action, Action::UsageError);
  const CommandLine good = parse({"--ini=a.ini", "--port", "COM3", "--port=/dev/ttyUSB0", "--baud",
                                  "9600", "--record", "-", "--strict", "--yes", "-q", "s.sld"});
  // The options are looked at only after a successful parse; the parser's message is printed when
  // it fails.
  ASSERT_EQ(good.action, Action::Run) << good.error;
  const RunOptions& o = good.options;
  EXPECT_EQ(o.ini, "a.ini");
  // Comparing whole vectors checks the order of the ports as well as their values.
  EXPECT_EQ(o.ports, (std::vector<std::string>{"COM3", "/dev/ttyUSB0"}));
  EXPECT_EQ(o.baud, 9600);
  // A lone dash is taken as the value of --record, not as an option or as the script.
  EXPECT_EQ(o.record, "-");
  EXPECT_TRUE(o.strict);
  EXPECT_TRUE(o.yes);
  EXPECT_TRUE(o.quiet);
  EXPECT_FALSE(o.check);
  EXPECT_EQ(o.script, "s.sld");
}

// One row of wrong usage. The name becomes part of the test's name, so it must be unique in the
// table and made of letters and digits; `says` is a piece of the expected message, not all of it.
struct Refused {
  const char* name;
  std::vector<const char*> args;
  std::string says;
};

class CommandLineRefuses : public testing::TestWithParam<Refused> {};

// The message must contain the row's text, which names the option or value at fault, and must hold
// no line break.
TEST_P(CommandLineRefuses, withOneLineNamingWhatIsWrong) {
  QStringList list;
  for (const char* arg : GetParam().args) list << QString::fromUtf8(arg);
  const CommandLine line = parse_command_line(list);
  EXPECT_EQ(line.action, Action::UsageError);
  EXPECT_NE(line.error.find(GetParam().says), std::string::npos) << line.error;
  EXPECT_EQ(line.error.find('\n'), std::string::npos) << line.error;
}

// Each row is meant to fail for one reason. The --station rows, apart from the one about the
// missing port, therefore carry --port=COM3, and every row but noScript names a script. Number
// rows quote the value as typed, so "+9600" must come back with its sign.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLineRefuses,
    testing::Values(Refused{"noScript", {"--yes"}, "no SCRIPT"},
                    Refused{"twoScripts", {"a.sld", "b.sld"}, "only one SCRIPT"},
                    Refused{"baudZero", {"--baud=0", "s.sld"}, "--baud '0'"},
                    Refused{"baudWithSign", {"--baud=+9600", "s.sld"}, "--baud '+9600'"},
                    Refused{"baudTooHigh", {"--baud=4000001", "s.sld"}, "--baud '4000001'"},
                    Refused{"iniTwice", {"--ini=a", "--ini=b", "s.sld"}, "--ini may be given only once"},
                    Refused{"recordTwice", {"--record=a", "--record=b", "s.sld"}, "--record"},
                    Refused{"emptyRecord", {"--record=", "s.sld"}, "--record needs a file"},
                    Refused{"emptyPort", {"--port=", "s.sld"}, "--port needs"},
                    Refused{"quietAndVerbose", {"-qv", "s.sld"}, "exclude each other"},
                    Refused{"unknownOption", {"--colour", "s.sld"}, "colour"},
                    Refused{"stationWithoutPort", {"--station", "s.sld"}, "--station needs at least one --port"},
                    Refused{"stationWithCheck", {"--station", "--port=COM3", "--check", "s.sld"}, "--check talks to no unit"},
                    Refused{"countWithoutStation", {"--count=3", "--port=COM3", "s.sld"}, "--count goes with --station"},
                    Refused{"countZero", {"--station", "--port=COM3", "--count=0", "s.sld"}, "--count '0'"},
                    Refused{"countNotANumber", {"--station", "--port=COM3", "--count=many", "s.sld"}, "--count 'many'"},
                    Refused{"countTwice", {"--station", "--port=COM3", "--count=1", "--count=2", "s.sld"}, "--count may be given only once"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, aStationTakesItsCount) {
  const CommandLine line = parse({"--station", "--count", "12", "--port=COM3", "s.sld"});
  ASSERT_EQ(line.action, Action::Run) << line.error;
  EXPECT_TRUE(line.options.station);
  EXPECT_EQ(line.options.count, 12);
}

// One spelling of --port and what it should resolve to. The last two fields are not compared in
// rows that are not valid.
struct PortForm {
  const char* name;
  std::string given;
  bool valid;
  int comNumber;      // when valid
  bool network;       // when valid
};

// Instantiated below for forms common to all platforms, and again for device paths outside
// Windows.
class PortNames : public testing::TestWithParam<PortForm> {};

TEST_P(PortNames, resolveToTheirComNumberAndKind) {
  std::string error;
  const auto target = resolve_port(GetParam().given, ComMap(), error);
  ASSERT_EQ(target.has_value(), GetParam().valid) << error;
  if (!target) {
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(target->given, GetParam().given);
  EXPECT_EQ(target->comNumber, GetParam().comNumber);
  EXPECT_EQ(target->address.onNetwork(), GetParam().network);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PortNames,
    testing::Values(PortForm{"comUpper", "COM3", true, 3, false},
                    PortForm{"comLower", "com12", true, 12, false},
                    PortForm{"comHighest", "COM255", true, 255, false},
                    PortForm{"comWithoutCts", "COM7?ignore-cts", true, 7, false},
                    PortForm{"network", "rfc2217://127.0.0.1:2000", true, 1, true},
                    PortForm{"networkIpv6", "rfc2217://[::1]:2000?ignore-cts", true, 1, true},
                    PortForm{"networkWithoutPort", "rfc2217://host", false, 0, false},
                    PortForm{"rawTcp", "tcp://127.0.0.1:2000", true, 1, true},
                    PortForm{"rawTcpWithoutPort", "tcp://host", false, 0, false},
                    PortForm{"empty", "", false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Elsewhere a device is named by its path, opened as COM 1 of the unit's own process.
INSTANTIATE_TEST_SUITE_P(
    DevicePaths, PortNames,
    testing::Values(PortForm{"devicePath", "/dev/ttyUSB0", true, 1, false},
                    PortForm{"comZeroIsAPath", "COM0", true, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

#ifndef _WIN32
TEST(PortNames, aRelativeDevicePathIsMadeAbsoluteAndLinksNameTheSameUnit) {
  const fs::path folder = fs::temp_directory_path() / ("romwell-ports-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "device").put('x');
  fs::create_symlink(folder / "device", folder / "by-id");
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  std::string error;
  const auto relative = resolve_port("device", ComMap(), error);
  const auto link = resolve_port("by-id", ComMap(), error);
  const auto absolute = resolve_port((folder / "device").string(), ComMap(), error);
  fs::current_path(before);
  ASSERT_TRUE(relative && link && absolute) << error;
  EXPECT_EQ(relative->device, (folder / "device").string());
  EXPECT_TRUE(same_port(*relative, *absolute));
  EXPECT_TRUE(same_port(*link, *absolute)) << "a link is the device it points to";
  const auto network = resolve_port("rfc2217://127.0.0.1:2000", ComMap(), error);
  const auto other = resolve_port("rfc2217://127.0.0.1:2001", ComMap(), error);
  ASSERT_TRUE(network && other);
  EXPECT_TRUE(same_port(*network, *network));
  EXPECT_FALSE(same_port(*network, *other));
  EXPECT_FALSE(same_port(*network, *absolute));
  // The same server's port, however it is spoken to or spelt, is one port.
  const auto raw = resolve_port("tcp://127.0.0.1:2000", ComMap(), error);
  const auto upper = resolve_port("RFC2217://127.0.0.1:2000?ignore-cts", ComMap(), error);
  ASSERT_TRUE(raw && upper);
  EXPECT_TRUE(same_port(*raw, *network));
  EXPECT_TRUE(same_port(*upper, *network));
  fs::remove_all(folder);
}
#endif

// Names reach the options as the very bytes given, UTF-8 or not, and a unit of several gets
// them the same through its own command line.
TEST(CommandLine, namesKeepTheirBytesThroughTheOptionsAndToAUnitOfSeveral) {
  struct Name {
    const char* row;
    std::string bytes;
  };
  const std::vector<Name> names = {
      {"plain", "flash.sld"},
      {"UTF-8 text", "fl\xC3\xA4sh \xE2\x82\xAC.sld"},
      {"a stray 0xff", "s\xFF.sld"},
      {"a lone continuation byte", "s\x80.sld"},
      {"an overlong slash", "a\xC0\xAF" "b"},
      {"an encoded surrogate", "s\xED\xA0\x80.sld"},
      {"a sequence cut short", "s\xE2\x82"},
      {"four bytes", "s\xF0\x9F\x98\x80.sld"},
      {"a percent sign", "100%.sld"},
  };
  for (const Name& n : names) {
#ifdef _WIN32
    // Windows hands a program its names in the code page, and they are kept as UTF-8 inside:
    // only a plain ASCII name is the same bytes on both sides.
    if (std::any_of(n.bytes.begin(), n.bytes.end(), [](char c) { return (c & 0x80) != 0; })) {
      continue;
    }
#endif
    const CommandLine line =
        parse_command_line({"--ini", name_from_bytes(n.bytes), "--port", name_from_bytes(n.bytes),
                            "--record", name_from_bytes(n.bytes), name_from_bytes(n.bytes)});
    ASSERT_EQ(line.action, Action::Run) << n.row << ": " << line.error;
    EXPECT_EQ(line.options.script, n.bytes) << n.row;
    EXPECT_EQ(line.options.ini, n.bytes) << n.row;
    EXPECT_EQ(line.options.record, n.bytes) << n.row;
    EXPECT_EQ(line.options.ports, std::vector<std::string>{n.bytes}) << n.row;
  }
}

}  // namespace
}  // namespace romwell::run
