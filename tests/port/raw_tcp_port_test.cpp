// The raw TCP port against a server of the test's own on the loopback address: the line's bytes
// both ways as they are (no Telnet on the wire, nothing sent for line settings), CTS asserted
// without any modem lines, a server that goes away, and one that never listens.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "harness/port_test_support.h"
#include "port/any_com_port.h"
#include "port/qt_wait.h"
#include "testing/text.h"

namespace romwell {
namespace {

constexpr int kCom = 9;
constexpr std::int64_t kWaitMs = 5000;

// A server on 127.0.0.1 that takes one client and records what it sends.
class RawServer {
 public:
  RawServer() {
    testing_port::ensure_qt_application();
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      client_.reset(server_.nextPendingConnection());
      QObject::connect(client_.get(), &QTcpSocket::readyRead, [this] {
        received_ += client_->readAll().toStdString();
        qt_wake_all_waits();
      });
    });
  }
  std::string url() const { return "tcp://127.0.0.1:" + std::to_string(server_.serverPort()); }
  bool connected() const { return client_ != nullptr; }
  void send(const std::string& data) {
    client_->write(data.data(), static_cast<qint64>(data.size()));
    client_->flush();
  }
  void close() { client_->close(); }
  const std::string& received() const { return received_; }

 private:
  QTcpServer server_;
  std::unique_ptr<QTcpSocket> client_;
  std::string received_;
};

template <class Done>
bool wait_until(ComPort& port, Done done) {
  const std::int64_t deadline = steady_now_ms() + kWaitMs;
  while (!done() && steady_now_ms() < deadline) qt_wait_for_port(port, deadline);
  return done();
}

using sim::contains;

// Every byte value twice, the Telnet command byte 0xff and a Telnet sequence among them.
std::string every_byte() {
  std::string bytes;
  for (int round = 0; round < 2; ++round) {
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<char>(v));
  }
  return bytes + "\xff\xfa\x2c\x01\xff\xf0";
}

class RawTcpPortTest : public testing::Test {
 protected:
  RawTcpPortTest() : port_(ComMap().with(kCom, server_.url(), com_variable(kCom))) {
    port_.setComNumber(kCom);
  }
  RawServer server_;
  AnyComPort port_;
};

TEST_F(RawTcpPortTest, carriesEveryByteAsItIsBothWaysAndSendsNothingElse) {
  port_.setOpen(true);
  ASSERT_TRUE(port_.isOpen());
  EXPECT_TRUE(port_.onNetwork());
  ASSERT_TRUE(wait_until(port_, [&] { return server_.connected(); }));
  // Line settings stay here: the server's line is set up on the server.
  port_.setBaud(9600);
  port_.setParity(Parity::Even);
  const std::string data = every_byte();
  port_.putBlock(data.data(), static_cast<int>(data.size()));
  ASSERT_TRUE(wait_until(port_, [&] { return server_.received().size() >= data.size(); }));
  EXPECT_TRUE(server_.received() == data) << "the wire holds exactly the data";

  server_.send(data);
  std::string got;
  ASSERT_TRUE(wait_until(port_, [&] {
    while (const auto c = port_.getChar()) got.push_back(static_cast<char>(*c));
    return got.size() >= data.size();
  }));
  EXPECT_TRUE(got == data) << "the data as the server sent it";
  EXPECT_TRUE(port_.cts()) << "no modem lines: CTS counts as asserted";
  EXPECT_FALSE(port_.dcd());
}

TEST_F(RawTcpPortTest, outputIsPendingUntilTheLineCanHaveSentItAtTheStoredRate) {
  port_.setBaud(1200);  // 120 bytes a second at 8N1
  port_.setOpen(true);
  const std::string data(600, 'x');
  port_.putBlock(data.data(), static_cast<int>(data.size()));
  // Five seconds of line time: far from drained at once, however fast the loopback is.
  EXPECT_GT(port_.outBuffUsed(), 400);
  port_.flushOutBuffer();
  EXPECT_EQ(port_.outBuffUsed(), 0) << "what is discarded is not pending";
}

TEST_F(RawTcpPortTest, aServerThatGoesAwayLeavesThePortLostWithTheReason) {
  port_.setOpen(true);
  ASSERT_TRUE(wait_until(port_, [&] { return server_.connected(); }));
  server_.close();
  EXPECT_TRUE(wait_until(port_, [&] { return !port_.isOpen(); }));
  EXPECT_TRUE(contains(port_.lostReason(), "the server closed the connection"))
      << port_.lostReason();
  EXPECT_TRUE(contains(port_.lostReason(), "COM9 (" + server_.url() + ")")) << port_.lostReason();
  try {
    port_.putString("x");
    ADD_FAILURE() << "a lost port takes nothing";
  } catch (const PortError& error) {
    EXPECT_EQ(error.kind(), PortError::Kind::Lost);
  }
}

TEST(RawTcpPortErrors, aServerThatNeverListensFailsTheOpenWithTheReason) {
  testing_port::ensure_qt_application();
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const std::string url = "tcp://127.0.0.1:" + std::to_string(probe.serverPort());
  probe.close();
  AnyComPort port(ComMap().with(kCom, url, com_variable(kCom)));
  port.setComNumber(kCom);
  try {
    port.setOpen(true);
    ADD_FAILURE() << "opened";
  } catch (const PortError& error) {
    EXPECT_EQ(error.kind(), PortError::Kind::Refused) << error.what();
    EXPECT_TRUE(contains(error.reason(), "cannot connect to 127.0.0.1:")) << error.reason();
    EXPECT_EQ(error.label(), "COM9 (" + url + ")");
  }
  EXPECT_FALSE(port.isOpen());
  EXPECT_TRUE(port.lostReason().empty()) << "a failed open is not a lost port";
}

TEST(RawTcpPortErrors, aMalformedNameFromTheEnvironmentFailsTheOpenWithWhy) {
  testing_port::ensure_qt_application();
  AnyComPort port(ComMap().with(kCom, "tcp://127.0.0.1", com_variable(kCom)));
  port.setComNumber(kCom);
  try {
    port.setOpen(true);
    ADD_FAILURE() << "opened";
  } catch (const PortError& error) {
    EXPECT_EQ(error.reason(), "the port number is missing (tcp://HOST:PORT)");
  }
}

}  // namespace
}  // namespace romwell
