// The network port against a server of the test's own on the loopback address, which records
// every byte and sends what each case needs: what goes on the wire when the port opens and
// when its settings change, modem-state reports, 0xff in data both ways, purges, and servers
// that refuse or go away. Wire bytes are written out here.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <memory>

#include "harness/port_test_support.h"
#include "port/any_com_port.h"
#include "port/qt_wait.h"
#include "testing/text.h"

namespace romwell {
namespace {

constexpr int kCom = 7;
constexpr std::int64_t kWaitMs = 5000;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// DO binary, suppress-go-ahead and the COM port option; WILL binary and suppress-go-ahead.
const std::string kAgree =
    bytes({255, 253, 0, 255, 253, 3, 255, 253, 44, 255, 251, 0, 255, 251, 3});

// The request to be told of modem state changes: the last thing the port sends as it opens.
const std::string kNotifyModemState = bytes({255, 250, 44, 7, 255, 240});

std::string modem_state(int value) {
  return bytes({255, 250, 44, 107, value, 255, 240});
}

// A server on 127.0.0.1 that takes one client, records what it sends, and greets it with
// `greeting` as soon as it connects.
class FakeServer {
 public:
  explicit FakeServer(std::string greeting) : greeting_(std::move(greeting)) {
    testing_port::ensure_qt_application();
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      client_.reset(server_.nextPendingConnection());
      QObject::connect(client_.get(), &QTcpSocket::readyRead, [this] {
        received_ += client_->readAll().toStdString();
        qt_wake_all_waits();  // the test's waits look at what came
      });
      send(greeting_);
    });
  }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(server_.serverPort()); }
  void send(const std::string& data) {
    if (client_) client_->write(data.data(), static_cast<qint64>(data.size()));
  }
  void close() {
    if (client_) client_->close();
  }
  // What the server has written that its socket has not yet handed to the kernel.
  std::int64_t pendingOut() const { return client_ ? client_->bytesToWrite() : 0; }
  const std::string& received() const { return received_; }

 private:
  QTcpServer server_;
  std::unique_ptr<QTcpSocket, void (*)(QTcpSocket*)> client_{nullptr,
                                                             [](QTcpSocket* s) { delete s; }};
  std::string greeting_;
  std::string received_;
};

// Runs the event loop until `done` or five seconds have passed.
template <class Done>
bool wait_until(ComPort& port, Done done) {
  const std::int64_t deadline = steady_now_ms() + kWaitMs;
  while (!done() && steady_now_ms() < deadline) qt_wait_for_port(port, deadline);
  return done();
}

using sim::contains;

class Rfc2217PortTest : public testing::Test {
 protected:
  explicit Rfc2217PortTest(std::string greeting = kAgree + modem_state(0x10))
      : server_(std::move(greeting)),
        port_(ComMap().with(kCom, server_.url(), com_variable(kCom))) {
    port_.setComNumber(kCom);
  }
  FakeServer server_;
  AnyComPort port_;
};

TEST_F(Rfc2217PortTest, opensWithTheLineSettingsAndSendsChangesAtOnce) {
  port_.setBaud(9600);
  port_.setParity(Parity::Even);
  port_.setDataBits(7);
  port_.setStopBits(2);
  port_.setOpen(true);
  ASSERT_TRUE(port_.isOpen());
  const std::string flow = bytes({255, 250, 44, 5, 3, 255, 240});  // RTS/CTS flow control
  ASSERT_TRUE(wait_until(port_, [&] { return contains(server_.received(), flow); }));
  const std::string opened = server_.received();
  EXPECT_EQ(opened.rfind(bytes({255, 251, 0, 255, 251, 3, 255, 251, 44}), 0), 0u)
      << "the option requests come first";
  for (const std::string& request :
       {bytes({255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240}),  // 9600 baud
        bytes({255, 250, 44, 2, 7, 255, 240}),                 // 7 data bits
        bytes({255, 250, 44, 3, 3, 255, 240}),                 // even parity
        bytes({255, 250, 44, 4, 2, 255, 240})}) {              // 2 stop bits
    EXPECT_TRUE(contains(opened, request));
  }
  port_.setBaud(57600);
  const std::string change = bytes({255, 250, 44, 1, 0, 0, 0xe1, 0x00, 255, 240});
  EXPECT_TRUE(wait_until(port_, [&] { return contains(server_.received(), change); }));
}

TEST_F(Rfc2217PortTest, ctsAndCarrierFollowTheServersModemStateReports) {
  port_.setOpen(true);
  EXPECT_TRUE(port_.cts()) << "the report sent on connecting";
  EXPECT_FALSE(port_.dcd());
  int changes = 0;
  port_.setActivityListener([&](ComPort::Activity a) {
    if (a == ComPort::Activity::LinesChanged) ++changes;
  });
  server_.send(modem_state(0x80 | 0x01));  // CTS dropped, carrier up
  EXPECT_TRUE(wait_until(port_, [&] { return !port_.cts(); }));
  EXPECT_TRUE(port_.dcd());
  EXPECT_EQ(changes, 1);
  {
    // A prompt wait holds the listeners: the lights hear nothing, the port still follows.
    ListenerHold hold(port_);
    server_.send(modem_state(0x10));
    EXPECT_TRUE(wait_until(port_, [&] { return port_.cts(); }));
  }
  EXPECT_EQ(changes, 1);
}

TEST_F(Rfc2217PortTest, theFfByteIsDoubledOnTheWireAndSingleInData) {
  port_.setOpen(true);
  port_.putBlock(
      "\xff"
      "A\xff\xff",
      4);
  const std::string wire = bytes({255, 255, 'A', 255, 255, 255, 255});
  EXPECT_TRUE(wait_until(port_, [&] {
    const std::string& got = server_.received();
    return got.size() >= wire.size() &&
           got.compare(got.size() - wire.size(), wire.size(), wire) == 0;
  }));
  EXPECT_TRUE(wait_until(port_, [&] { return port_.outBuffUsed() == 0; })) << "drains";

  ListenerHold hold(port_);
  server_.send(bytes({'x', 255, 255, 'y'}));
  std::string got;
  wait_until(port_, [&] {
    while (const auto c = port_.getChar()) got.push_back(static_cast<char>(*c));
    return got.size() >= 3;
  });
  EXPECT_EQ(got, bytes({'x', 255, 'y'}));
}

TEST_F(Rfc2217PortTest, outputIsPendingUntilTheServersLineCanHaveSentIt) {
  port_.setBaud(1200);  // 120 bytes a second: 600 bytes take five seconds on the line
  port_.setOpen(true);
  const std::string block(600, 'x');
  port_.putBlock(block.data(), static_cast<int>(block.size()));
  EXPECT_TRUE(wait_until(port_, [&] {
    const std::string& got = server_.received();
    return got.size() >= block.size() &&
           got.compare(got.size() - block.size(), block.size(), block) == 0;
  }));
  EXPECT_GT(port_.outBuffUsed(), 0) << "the server has the bytes, its line cannot have sent them";
  // Discarding output drops the line's share too, and purges what the server still holds.
  port_.flushOutBuffer();
  EXPECT_TRUE(wait_until(port_, [&] { return port_.outBuffUsed() == 0; }));
  const std::string purge = bytes({255, 250, 44, 12, 2, 255, 240});
  EXPECT_TRUE(wait_until(port_, [&] { return contains(server_.received(), purge); }));
}

TEST_F(Rfc2217PortTest, discardingInputPurgesTheServersReceiveBuffer) {
  port_.setOpen(true);
  ListenerHold hold(port_);
  server_.send("old");
  EXPECT_TRUE(wait_until(port_, [&] { return port_.charReady(); }));
  port_.flushInBuffer();
  EXPECT_FALSE(port_.charReady());
  const std::string purge = bytes({255, 250, 44, 12, 1, 255, 240});
  EXPECT_TRUE(wait_until(port_, [&] { return contains(server_.received(), purge); }));
}

TEST_F(Rfc2217PortTest, aServerThatGoesAwayLeavesThePortLostWithTheReason) {
  port_.setOpen(true);
  // The server has read everything: it closes its side in order (the next case resets it).
  ASSERT_TRUE(wait_until(port_, [&] { return contains(server_.received(), kNotifyModemState); }));
  server_.close();
  EXPECT_TRUE(wait_until(port_, [&] { return !port_.isOpen(); }));
  EXPECT_TRUE(contains(port_.lostReason(), "the server closed the connection"))
      << port_.lostReason();
  EXPECT_TRUE(contains(port_.lostReason(), "COM7 (" + server_.url() + ")"));
  try {
    port_.putString("x");
    ADD_FAILURE() << "a lost port takes nothing";
  } catch (const PortError& error) {
    EXPECT_EQ(std::string(error.what()), port_.lostReason());
  }
}

TEST_F(Rfc2217PortTest, aServerThatGoesAwayWithTheSetupUnreadLeavesThePortLost) {
  port_.setOpen(true);
  // At once: the line settings are still unread on the server's side, so closing it resets
  // the connection instead of ending it in order.
  server_.close();
#ifdef _WIN32
  // Under Wine an idle socket hears nothing of the reset: the port finds out when it next
  // writes, and is lost then.
  if (port_.isOpen()) {
    try {
      port_.putString("\r");
    } catch (const PortError&) {
    }
  }
#endif
  EXPECT_TRUE(wait_until(port_, [&] { return !port_.isOpen(); }));
  EXPECT_TRUE(contains(port_.lostReason(), "COM7 (" + server_.url() + "): ")) << port_.lostReason();
  EXPECT_THROW(port_.putString("x"), PortError) << "a lost port takes nothing";
}

TEST_F(Rfc2217PortTest, aServerThatFloodsTheLineCannotGrowTheLoadersMemory) {
  port_.setOpen(true);
  ASSERT_TRUE(port_.isOpen());
  // Nobody takes the data: the port reads ahead a bounded amount and TCP holds the server off,
  // so what the server gets rid of stays near the socket buffers' size.
  constexpr std::int64_t kChunk = 256 * 1024;
  const std::string chunk(kChunk, 'x');
  std::int64_t offered = 0;
  const std::int64_t until = steady_now_ms() + 3000;
  while (steady_now_ms() < until) {
    if (server_.pendingOut() < 4 * kChunk) {
      server_.send(chunk);
      offered += kChunk;
    }
    qt_wait_for_port(port_, std::min(until, steady_now_ms() + 5));
  }
  const std::int64_t taken = offered - server_.pendingOut();
  EXPECT_LT(taken, std::int64_t{32} << 20) << "the port took " << taken << " bytes";
  EXPECT_GT(taken, 0);
  EXPECT_TRUE(port_.isOpen());
}

TEST(Rfc2217PortErrors, aClosedPortOnTheServersHostIsARefusedConnection) {
  testing_port::ensure_qt_application();
  // A port that was free a moment ago and that nobody listens on.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const int free = probe.serverPort();
  probe.close();
  AnyComPort port(
      ComMap().with(kCom, "rfc2217://127.0.0.1:" + std::to_string(free), com_variable(kCom)));
  port.setComNumber(kCom);
  try {
    port.setOpen(true);
    ADD_FAILURE() << "opened";
  } catch (const PortError& error) {
    EXPECT_EQ(error.kind(), PortError::Kind::Refused) << error.what();
    EXPECT_TRUE(contains(error.reason(), "cannot connect to 127.0.0.1:")) << error.reason();
    EXPECT_TRUE(contains(error.what(), error.reason()));
  }
}

class RefusingServer : public Rfc2217PortTest {
 protected:
  RefusingServer() : Rfc2217PortTest(bytes({255, 254, 44})) {}  // DONT COM-PORT-OPTION
};

TEST_F(RefusingServer, aServerWithoutTheComPortOptionFailsTheOpen) {
  try {
    port_.setOpen(true);
    ADD_FAILURE() << "opened";
  } catch (const PortError& error) {
    EXPECT_TRUE(contains(error.what(), "refused the COM port option")) << error.what();
    EXPECT_EQ(error.kind(), PortError::Kind::Refused);
  }
  EXPECT_FALSE(port_.isOpen());
  EXPECT_TRUE(port_.lostReason().empty()) << "a failed open is not a lost port";
}

}  // namespace
}  // namespace romwell
