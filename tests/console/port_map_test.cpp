// The COM map as romwell-run uses it, in-process: --port values resolved against the map read
// from the environment, the map each unit's port is made over, and the port list's COM table.
// The child-process tests show the same through the real program with ROMWELL_COMn set.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "console/port_list.h"
#include "console/port_target.h"

namespace romwell::run {
namespace {

#ifdef _WIN32
constexpr const char* kDefaultCom5 = "COM5";
#else
constexpr const char* kDefaultCom5 = "/dev/ttyS4";
#endif

// As the environment would give it: COM3 a local device, COM4 a port on the network.
ComMap environment() {
  return ComMap()
      .with(3, "/tmp/romwell-unit-pty", "ROMWELL_COM3")
      .with(4, "rfc2217://unit.example:4001", "ROMWELL_COM4")
      .with(1, "/tmp/romwell-com1", "ROMWELL_COM1");
}

struct Resolution {
  const char* label;
  std::string given;
  int comNumber;
  std::string device;  // what the target names
  bool mapped;
  bool network;
  std::string runDevice;  // what the unit's port finds under comNumber
  std::string runSetBy;
};

class PortsAgainstTheMap : public testing::TestWithParam<Resolution> {};

TEST_P(PortsAgainstTheMap, resolveToTheMappedDeviceAndTheUnitsPortFindsItThere) {
  const Resolution& r = GetParam();
  std::string error;
  const auto target = resolve_port(r.given, environment(), error);
  ASSERT_TRUE(target) << error;
  EXPECT_EQ(target->given, r.given);
  EXPECT_EQ(target->comNumber, r.comNumber);
  EXPECT_EQ(target->device, r.device);
  EXPECT_EQ(target->mapped, r.mapped);
  EXPECT_EQ(target->address.onNetwork(), r.network);

  const auto port = make_port(*target, environment());
  EXPECT_EQ(port->comNumber(), r.comNumber);
  EXPECT_FALSE(port->isOpen()) << "made closed";
  EXPECT_EQ(port->comMap().device(r.comNumber), r.runDevice);
  EXPECT_EQ(port->comMap().setBy(r.comNumber), r.runSetBy);
  EXPECT_EQ(port->comMap().device(4), "rfc2217://unit.example:4001") << "the rest of the map stays";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PortsAgainstTheMap,
    testing::Values(
        Resolution{"mappedCom", "COM3", 3, "/tmp/romwell-unit-pty", false, false,
                   "/tmp/romwell-unit-pty", "ROMWELL_COM3"},
        Resolution{"comMappedToTheNetwork", "com4", 4, "rfc2217://unit.example:4001", false, true,
                   "rfc2217://unit.example:4001", "ROMWELL_COM4"},
        Resolution{"unmappedCom", "COM5", 5, kDefaultCom5, false, false, kDefaultCom5, ""},
        Resolution{"mappedComWithoutCts", "COM3?ignore-cts", 3, "/tmp/romwell-unit-pty?ignore-cts",
                   true, false, "/tmp/romwell-unit-pty?ignore-cts", "--port"},
        // A network port given by name runs as COM1 of its process, whatever COM1 was.
        Resolution{"networkName", "rfc2217://127.0.0.1:2000", 1, "rfc2217://127.0.0.1:2000", true,
                   true, "rfc2217://127.0.0.1:2000", "--port"},
        Resolution{"rawTcpName", "tcp://127.0.0.1:2001", 1, "tcp://127.0.0.1:2001", true, true,
                   "tcp://127.0.0.1:2001", "--port"}),
    [](const auto& info) { return std::string(info.param.label); });

#ifndef _WIN32
INSTANTIATE_TEST_SUITE_P(DevicePaths, PortsAgainstTheMap,
                         testing::Values(Resolution{"devicePathTakesComOne", "/dev/ttyUSB0", 1,
                                                    "/dev/ttyUSB0", true, false, "/dev/ttyUSB0",
                                                    "--port"}),
                         [](const auto& info) { return std::string(info.param.label); });
#endif

TEST(PortsAgainstTheMap, ignoreCtsOnAComNumberMappedToTheNetworkIsRefused) {
  std::string error;
  EXPECT_FALSE(resolve_port("COM4?ignore-cts", environment(), error));
  EXPECT_NE(error.find("rfc2217://unit.example:4001"), std::string::npos) << error;
  error.clear();
  EXPECT_TRUE(resolve_port("COM4?ignore-cts", ComMap(), error)) << "unmapped, COM4 is local";
}

TEST(PortsAgainstTheMap, aComNumberNamesTheDefaultDeviceWhenTheTargetIsNotMappedThere) {
  // The search of the settings' port, COM1 and COM2 runs over the environment's map as it is.
  const PortTarget com2 = com_target(2, environment());
  EXPECT_FALSE(com2.mapped);
  const ComMap run = map_with_target(environment(), com2);
  EXPECT_EQ(run, environment());
  EXPECT_EQ(com_target(1, environment()).device, "/tmp/romwell-com1");
}

QJsonObject com_row(const QJsonArray& rows, int n) {
  for (const auto& row : rows) {
    if (row.toObject().value("com").toInt() == n) return row.toObject();
  }
  return {};
}

TEST(PortList, theComTableShowsTheMapAndWhoSetEachEntry) {
  const QJsonObject all =
      QJsonDocument::fromJson(QByteArray::fromStdString(list_ports_json(environment()))).object();
  const QJsonArray coms = all.value("com").toArray();
  ASSERT_EQ(coms.size(), kListedComNumbers);
  const QJsonObject com3 = com_row(coms, 3);
  EXPECT_EQ(com3.value("device").toString(), "/tmp/romwell-unit-pty");
  EXPECT_EQ(com3.value("set_by").toString(), "ROMWELL_COM3");
  EXPECT_EQ(com3.value("exists"), QJsonValue(false));
  const QJsonObject com4 = com_row(coms, 4);
  EXPECT_TRUE(com4.value("network").toBool());
  EXPECT_TRUE(com4.value("exists").isNull()) << "a network port is not looked for";
  const QJsonObject com5 = com_row(coms, 5);
  EXPECT_EQ(com5.value("device").toString(), kDefaultCom5);
  EXPECT_TRUE(com5.value("set_by").isNull());

  // The same row for people, its cells apart by blanks.
  const std::string text = list_ports_text(environment());
  // In the COM table: on Windows the system's list above it names its ports COMn as well.
  const auto row = text.find("  COM3 ", text.find("COM numbers:"));
  ASSERT_NE(row, std::string::npos) << text;
  std::string words;
  for (std::size_t i = row; i < text.size() && text[i] != '\n'; ++i) {
    if (text[i] != ' ' || (!words.empty() && words.back() != ' ')) words += text[i];
  }
  EXPECT_EQ(words, "COM3 /tmp/romwell-unit-pty ROMWELL_COM3 missing") << text;
}

}  // namespace
}  // namespace romwell::run
