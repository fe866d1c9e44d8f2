// romwell-run's --port values with "?ignore-cts": the port as named without the option, run under
// its number mapped to the name with it; refused where the option cannot apply.
#include "console/port_target.h"

#include <gtest/gtest.h>

#include <string>

namespace romwell::run {
namespace {

TEST(IgnoreCtsPorts, aLocalPortKeepsItsNumberAndCarriesTheOption) {
  const ComMap nothingMapped;
  std::string error;
  const auto com = resolve_port("COM43?ignore-cts", nothingMapped, error);
  ASSERT_TRUE(com) << error;
  EXPECT_EQ(com->comNumber, 43);
#ifdef _WIN32
  EXPECT_EQ(com->device, "COM43?ignore-cts");
#else
  EXPECT_EQ(com->device, "/dev/ttyS42?ignore-cts");
#endif
  EXPECT_TRUE(com->mapped);
  EXPECT_FALSE(com->address.onNetwork());
  EXPECT_EQ(com->given, "COM43?ignore-cts");

  const auto path = resolve_port("/tmp/unit-link?ignore-cts", nothingMapped, error);
#ifdef _WIN32
  // Windows names its ports by number: a path is no port, with or without the option.
  EXPECT_FALSE(path);
  EXPECT_NE(error.find("expected COMn"), std::string::npos) << error;
  EXPECT_NE(error.find("/tmp/unit-link"), std::string::npos) << error;
#else
  ASSERT_TRUE(path) << error;
  EXPECT_EQ(path->device, "/tmp/unit-link?ignore-cts");
  EXPECT_TRUE(path->mapped);
#endif
}

TEST(IgnoreCtsPorts, isRefusedTwiceAndOnAComNumberMappedToTheNetwork) {
  std::string error;
  EXPECT_FALSE(resolve_port("COM43?ignore-cts?ignore-cts", ComMap(), error));
  EXPECT_NE(error.find("twice"), std::string::npos) << error;
  const ComMap network = ComMap().with(43, "rfc2217://127.0.0.1:4001", "ROMWELL_COM43");
  error.clear();
  EXPECT_FALSE(resolve_port("COM43?ignore-cts", network, error));
  EXPECT_NE(error.find("rfc2217://"), std::string::npos) << error;
  const ComMap raw = ComMap().with(43, "tcp://127.0.0.1:4001", "ROMWELL_COM43");
  error.clear();
  EXPECT_FALSE(resolve_port("COM43?ignore-cts", raw, error));
  EXPECT_NE(error.find("in its tcp:// name"), std::string::npos) << error;
  // In the network name itself it is the network port's own option.
  const auto net = resolve_port("rfc2217://127.0.0.1:4001?ignore-cts", network, error);
  ASSERT_TRUE(net) << error;
  EXPECT_TRUE(net->address.onNetwork());
}

}  // namespace
}  // namespace romwell::run
