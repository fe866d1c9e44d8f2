// The Telnet and COM-PORT-OPTION codec of the network port, fed bytes as a server sends them.
// Wire bytes are written out here, not taken from the codec's own constants.
#include "link/rfc2217_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace romwell {
namespace {

using rfc2217::Codec;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct Decoded {
  std::string data;
  std::string reply;
};

Decoded decode(Codec& codec, const std::string& in) {
  Decoded out;
  codec.decode(in, out.data, out.reply);
  return out;
}

// A codec that has sent its opening requests and heard the server agree to all of them.
Codec agreed_codec() {
  Codec codec;
  codec.start();
  const Decoded d = decode(codec, bytes({255, 253, 0, 255, 253, 3, 255, 253, 44,  // DO ...
                                         255, 251, 0, 255, 251, 3}));             // WILL ...
  EXPECT_EQ(d.reply, "") << "agreeing to what we asked for needs no answer";
  return codec;
}

TEST(Rfc2217Codec, opensWithBinarySuppressGoAheadAndTheComPortOption) {
  Codec codec;
  EXPECT_EQ(codec.start(), bytes({255, 251, 0, 255, 251, 3, 255, 251, 44,  // WILL
                                  255, 253, 0, 255, 253, 3}));             // DO
  EXPECT_FALSE(codec.comPortAccepted());
  codec = agreed_codec();
  EXPECT_TRUE(codec.comPortAccepted());
  EXPECT_TRUE(codec.binaryBothWays());
}

struct NegotiationCase {
  const char* name;
  std::string received;
  std::string reply;
};

class Rfc2217Negotiation : public testing::TestWithParam<NegotiationCase> {};

TEST_P(Rfc2217Negotiation, answersOnlyWhatChangesAState) {
  Codec codec = agreed_codec();
  const Decoded d = decode(codec, GetParam().received);
  EXPECT_EQ(d.reply, GetParam().reply);
  EXPECT_EQ(d.data, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rfc2217Negotiation,
    testing::Values(
        // Unsupported options are refused, once each way.
        NegotiationCase{"echoOffered", bytes({255, 251, 1}), bytes({255, 254, 1})},
        NegotiationCase{"terminalTypeAsked", bytes({255, 253, 24}), bytes({255, 252, 24})},
        // A repeated agreement changes nothing and is not answered: no negotiation loop.
        NegotiationCase{"binaryAgainTwice", bytes({255, 253, 0, 255, 251, 0}), ""},
        // Switching an agreed option off is acknowledged once.
        NegotiationCase{"binaryOffHere", bytes({255, 254, 0, 255, 254, 0}), bytes({255, 252, 0})},
        NegotiationCase{"binaryOffThere", bytes({255, 252, 0}), bytes({255, 254, 0})},
        // Commands without options carry nothing.
        NegotiationCase{"nopAndGoAhead", bytes({255, 241, 255, 249}), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rfc2217Codec, aServerThatAsksFirstIsAnsweredAndNotAskedAgain) {
  Codec codec;
  const Decoded d = decode(codec, bytes({255, 253, 44, 255, 251, 0}));  // DO 44, WILL BINARY
  EXPECT_EQ(d.reply, bytes({255, 251, 44, 255, 253, 0}));
  EXPECT_TRUE(codec.comPortAccepted());
  EXPECT_EQ(codec.start(), bytes({255, 251, 0, 255, 251, 3, 255, 253, 3}));
}

TEST(Rfc2217Codec, aServerWithoutTheComPortOptionIsSeenAsRefusing) {
  Codec codec;
  codec.start();
  decode(codec, bytes({255, 254, 44}));  // DONT COM-PORT-OPTION
  EXPECT_TRUE(codec.comPortRefused());
  EXPECT_FALSE(codec.comPortAccepted());
}

TEST(Rfc2217Codec, doubledFfBytesAreOneDataByteBothWays) {
  const std::string data = bytes({0x41, 0xff, 0x00, 0xff, 0xff, 0x0d});
  std::string wire;
  Codec::encodeData(data, wire);
  EXPECT_EQ(wire, bytes({0x41, 0xff, 0xff, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0d}));
  Codec codec = agreed_codec();
  EXPECT_EQ(decode(codec, wire).data, data);
}

TEST(Rfc2217Codec, everyByteValueSurvivesTheRoundTripSplitAnywhere) {
  std::string data;
  for (int i = 0; i < 512; ++i) data.push_back(static_cast<char>(i % 256));
  std::string wire;
  Codec::encodeData(data, wire);
  // A modem-state report in the middle of the data, then the stream cut at every position.
  wire.insert(300, bytes({255, 250, 44, 107, 0x10, 255, 240}));
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    Codec codec = agreed_codec();
    Decoded d = decode(codec, wire.substr(0, cut));
    const Decoded rest = decode(codec, wire.substr(cut));
    EXPECT_EQ(d.data + rest.data, data) << "cut at " << cut;
    EXPECT_EQ(codec.modemState(), 0x10) << "cut at " << cut;
  }
}

TEST(Rfc2217Codec, modemStateReportsFollowCtsAndCarrier) {
  Codec codec = agreed_codec();
  EXPECT_FALSE(codec.modemState().has_value()) << "nothing known before the first report";
  // NOTIFY-MODEMSTATE (server code 107): CTS (0x10) with its delta bit, then CD (0x80) only.
  decode(codec, bytes({255, 250, 44, 107, 0x11, 255, 240}));
  EXPECT_EQ(codec.modemState(), 0x11);
  const Decoded d = decode(codec, bytes({'x', 255, 250, 44, 107, 0x80, 255, 240, 'y'}));
  EXPECT_EQ(d.data, "xy");
  EXPECT_EQ(codec.modemState(), 0x80);
  EXPECT_EQ(codec.modemReports(), 2u);
  // A modem state of 0xff arrives doubled inside the subnegotiation.
  decode(codec, bytes({255, 250, 44, 107, 255, 255, 255, 240}));
  EXPECT_EQ(codec.modemState(), 0xff);
}

TEST(Rfc2217Codec, theConfirmedBaudRateAndFlowControlRequestsAreKept) {
  Codec codec = agreed_codec();
  decode(codec, bytes({255, 250, 44, 101, 0x00, 0x01, 0xc2, 0x00, 255, 240}));
  EXPECT_EQ(codec.serverBaud(), 115200u);
  decode(codec, bytes({255, 250, 44, 108, 255, 240}));  // FLOWCONTROL-SUSPEND
  EXPECT_TRUE(codec.suspended());
  decode(codec, bytes({255, 250, 44, 109, 255, 240}));  // FLOWCONTROL-RESUME
  EXPECT_FALSE(codec.suspended());
}

TEST(Rfc2217Codec, malformedAndOverlongSubnegotiationsAreDroppedAndTheStreamGoesOn) {
  Codec codec = agreed_codec();
  // Over 64 bytes of a modem-state report: dropped whole.
  std::string overlong = bytes({255, 250, 44, 107});
  overlong += std::string(100, '\x10');
  overlong += bytes({255, 240, 'a'});
  EXPECT_EQ(decode(codec, overlong).data, "a");
  EXPECT_FALSE(codec.modemState().has_value());
  // A subnegotiation cut short by a negotiation: the negotiation counts.
  const Decoded d = decode(codec, bytes({255, 250, 44, 107, 0x10, 255, 251, 1, 'b'}));
  EXPECT_EQ(d.reply, bytes({255, 254, 1}));
  EXPECT_EQ(d.data, "b");
  EXPECT_FALSE(codec.modemState().has_value());
}

TEST(Rfc2217Codec, requestsCarryTheirValuesInWireForm) {
  EXPECT_EQ(Codec::setBaudRate(38400), bytes({255, 250, 44, 1, 0, 0, 0x96, 0x00, 255, 240}));
  // A value byte of 0xff is doubled inside the subnegotiation.
  EXPECT_EQ(Codec::setBaudRate(0xff00), bytes({255, 250, 44, 1, 0, 0, 255, 255, 0, 255, 240}));
  EXPECT_EQ(Codec::setDataSize(7), bytes({255, 250, 44, 2, 7, 255, 240}));
  EXPECT_EQ(Codec::setParity(Parity::None), bytes({255, 250, 44, 3, 1, 255, 240}));
  EXPECT_EQ(Codec::setParity(Parity::Even), bytes({255, 250, 44, 3, 3, 255, 240}));
  EXPECT_EQ(Codec::setParity(Parity::Space), bytes({255, 250, 44, 3, 5, 255, 240}));
  EXPECT_EQ(Codec::setStopSize(2), bytes({255, 250, 44, 4, 2, 255, 240}));
  EXPECT_EQ(Codec::setControl(3), bytes({255, 250, 44, 5, 3, 255, 240}));
  EXPECT_EQ(Codec::purge(2), bytes({255, 250, 44, 12, 2, 255, 240}));
}

}  // namespace
}  // namespace romwell
