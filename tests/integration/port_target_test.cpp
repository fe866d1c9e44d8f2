// romwell-run's --port values with "?ignore-cts": the port as named without the option, run under
// its number mapped to the name with it; refused where the option cannot apply.
#include "console/port_target.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace romwell::run {
namespace {

class IgnoreCtsPorts : public testing::Test {
 protected:
  void TearDown() override { unsetenv("ROMWELL_COM43"); }
};

TEST_F(IgnoreCtsPorts, aLocalPortKeepsItsNumberAndCarriesTheOption) {
  std::string error;
  const auto com = resolve_port("COM43?ignore-cts", error);
  ASSERT_TRUE(com) << error;
  EXPECT_EQ(com->comNumber, 43);
  EXPECT_EQ(com->device, "/dev/ttyS42?ignore-cts");
  EXPECT_TRUE(com->mapped);
  EXPECT_FALSE(com->network);
  EXPECT_EQ(com->given, "COM43?ignore-cts");

  const auto path = resolve_port("/tmp/unit-link?ignore-cts", error);
  ASSERT_TRUE(path) << error;
  EXPECT_EQ(path->device, "/tmp/unit-link?ignore-cts");
  EXPECT_TRUE(path->mapped);
}

TEST_F(IgnoreCtsPorts, isRefusedTwiceAndOnAComNumberMappedToTheNetwork) {
  std::string error;
  EXPECT_FALSE(resolve_port("COM43?ignore-cts?ignore-cts", error));
  EXPECT_NE(error.find("twice"), std::string::npos) << error;
  setenv("ROMWELL_COM43", "rfc2217://127.0.0.1:4001", 1);
  error.clear();
  EXPECT_FALSE(resolve_port("COM43?ignore-cts", error));
  EXPECT_NE(error.find("rfc2217://"), std::string::npos) << error;
  // In the network name itself it is the network port's own option.
  const auto net = resolve_port("rfc2217://127.0.0.1:4001?ignore-cts", error);
  ASSERT_TRUE(net) << error;
  EXPECT_TRUE(net->network);
}

}  // namespace
}  // namespace romwell::run
