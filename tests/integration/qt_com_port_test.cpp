// The real serial port over QSerialPort, against a pseudo-terminal whose master side the test
// plays as the unit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "harness/pty_support.h"
#include "link/com_names.h"
#include "link/port_fault.h"
#include "link/prompt_exchange.h"
#include "port/any_com_port.h"
#include "port/qt_com_port.h"
#include "port/qt_wait.h"
#include "console/console_desk.h"

namespace romwell {
namespace {

using namespace std::chrono_literals;
using testing_pty::ComMapping;
using testing_pty::Pty;

// The alias test also uses kCom + 1 for a second port object, so both numbers have to stay valid
// COM numbers.
constexpr int kCom = 7;

// One thread plays both ends here. A test writes to the pty master as the unit, then lets Qt
// events run so the port can take the bytes in. SetUp chooses the COM number before it opens the
// port, and each test starts with that port open.
class QtComPortTest : public testing::Test {
 protected:
  void SetUp() override {
    testing_pty::ensure_qt_application();
    port.setComNumber(kCom);
    port.setOpen(true);
  }
  // Reads from the unit's side while the port's events run, until `count` bytes came.
  std::string collect(std::size_t count) {
    // Reading in 5 ms slices alternates with event processing, because the port needs its events
    // to push out queued output. After 5 seconds the short result is returned, so a stall shows up
    // as a failed comparison and not as a hang.
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents();
      got += pty.read(count - got.size(), 5ms);
    }
    return got;
  }
  void runEventsFor(std::chrono::milliseconds span) {
    // The wait takes an absolute deadline on the steady clock, so the span is added to the current
    // time.
    qt_wait_for_port(port, steady_now_ms() + span.count());
    QCoreApplication::processEvents();
  }

  // The pty has to be declared before the port: the port's initializer reads the slave path, and
  // reverse destruction takes the port down while the pty still exists.
  Pty pty;
  QtComPort port{ComMap().with(kCom, pty.slavePath(), com_variable(kCom))};
};

TEST_F(QtComPortTest, bytesArriveInOrderAndTheOutputDrains) {
  std::string block;
  // Because 7 and 256 share no factor, the low byte runs through all 256 values before repeating:
  // 5000 bytes are 19 full rounds plus 136. Control characters and NUL are therefore included, and
  // a translating line would alter them.
  for (int i = 0; i < 5000; ++i) block.push_back(static_cast<char>(i * 7));
  port.putString("hello\r");
  port.putBlock(block.data(), static_cast<int>(block.size()));
  EXPECT_EQ(collect(6 + block.size()), "hello\r" + block);
  // Having all the bytes on the master side does not yet mean the port has updated its own count,
  // so the drain gets its own deadline.
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (port.outBuffUsed() != 0 && std::chrono::steady_clock::now() < end) runEventsFor(5ms);
  EXPECT_EQ(port.outBuffUsed(), 0);
  EXPECT_EQ(port.outBuffFree(), kOutputBufferSize);
}

// More than the pseudo-terminal takes ahead of its reader, handed over block by block as an
// upload does (each once the one before has drained) to a reader that takes small slices at
// about twice the line's rate: what the terminal refuses is held and goes out in order as room
// comes back, and each block drains. (How fast is the benchmark's to measure.)
TEST_F(QtComPortTest, blocksTheTerminalRefusesForAWhileGoOutInOrder) {
  constexpr std::size_t kTotal = 45 * 2000;
  port.setBaud(115200);
  std::string data;
  for (std::size_t i = 0; i < kTotal; ++i) data.push_back(static_cast<char>((i * 131) % 251));
  std::string got;
  std::thread reader([&] {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (got.size() < kTotal && std::chrono::steady_clock::now() < end) {
      got += pty.read(std::min<std::size_t>(230, kTotal - got.size()), 20ms);
      std::this_thread::sleep_for(10ms);
    }
  });
  bool refused = false;
  for (std::size_t at = 0; at < kTotal; at += 2000) {
    port.putBlock(data.data() + at, 2000);
    refused = refused || port.outBuffUsed() > 0;
    const std::int64_t deadline = steady_now_ms() + 10'000;
    while (port.outBuffUsed() != 0 && steady_now_ms() < deadline) {
      qt_wait_for_port(port, deadline);
    }
    ASSERT_EQ(port.outBuffUsed(), 0) << "the block at " << at << " never drained";
  }
  reader.join();
  EXPECT_TRUE(refused) << "the terminal took everything at once: nothing was held";
  EXPECT_EQ(got.size(), kTotal);
  EXPECT_TRUE(got == data) << "the bytes arrived out of order or changed";
}

TEST_F(QtComPortTest, discardInputDropsWhatThePeerSentBefore) {
  pty.write("junk");
  // Running events first gives "junk" time to reach the port, so that the flush has something to
  // drop.
  runEventsFor(50ms);
  port.flushInBuffer();
  EXPECT_FALSE(port.charReady());
  pty.write("x");
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (!port.charReady() && std::chrono::steady_clock::now() < end) runEventsFor(20ms);
  // A leftover from before the flush would come out first, as 'j'.
  EXPECT_EQ(port.getChar(), std::optional<std::uint8_t>('x'));
}

TEST_F(QtComPortTest, theTerminalGetsDataUnlessAWaitHoldsIt) {
  std::string terminal;
  port.setDataListener([&](std::string_view bytes) { terminal.append(bytes); });
  pty.write("seen");
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (terminal.size() < 4 && std::chrono::steady_clock::now() < end) runEventsFor(20ms);
  EXPECT_EQ(terminal, "seen");
  {
    // The hold ends with this inner scope. The checks after it show that "kept" stayed in the
    // input buffer and was not replayed to the listener on release.
    ListenerHold hold(port);
    pty.write("kept");
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (port.charReady() == false && std::chrono::steady_clock::now() < until) {
      runEventsFor(20ms);
    }
  }
  EXPECT_EQ(terminal, "seen");
  EXPECT_EQ(port.getChar(), std::optional<std::uint8_t>('k'));
}

// Events handled a moment ago are not handled again at once: what arrived meanwhile waits for
// a call past that moment, or the next wait, and none of it is lost. A call posted to the
// thread (an owner's stop) runs every time.
TEST_F(QtComPortTest, eventsJustHandledWaitForTheNextLookButPostedCallsRunAtOnce) {
  std::string terminal;
  port.setDataListener([&](std::string_view bytes) { terminal.append(bytes); });
  qt_wait_for_port(port, steady_now_ms() + 1);
  pty.write("later");
  std::this_thread::sleep_for(50ms);  // the bytes are in the terminal's buffer by now
  bool posted = false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { posted = true; },
                            Qt::QueuedConnection);
  qt_process_events_unless_fresh(60'000'000);
  EXPECT_TRUE(posted);
  EXPECT_EQ(terminal, "");
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (terminal.size() < 5 && std::chrono::steady_clock::now() < end) {
    qt_process_events_unless_fresh(0);
  }
  EXPECT_EQ(terminal, "later");
}

// A wake ends the wait in progress wherever it comes from, and the event dispatcher never
// blocks again after it: a call posted to the thread (run before the dispatcher's poll), a
// timer's or the device's handler (run after it), the end of a wait nested in either. On a
// thread of its own, as a unit's run is, whose events are only these, with Qt's own
// dispatcher, as romwell-run has it (the glib one interrupts every pass that is woken).
TEST(QtWait, aWakeEndsTheWaitWhereverItComesFrom) {
  testing_pty::ensure_qt_application();
  Pty pty;
  struct Case {
    const char* name;
    std::function<void(QObject& context, const std::function<void()>& wake)> arrange;
  };
  struct Outcome {
    std::string name;
    bool woke = false;
    bool blockedAfterWake = false;
  };
  std::vector<Outcome> outcomes;
  struct Worker : QThread {
    std::function<void()> body;
    void run() override { body(); }
  } worker;
  worker.body = [&] {
    QtComPort port{ComMap().with(kCom, pty.slavePath(), com_variable(kCom))};
    port.setComNumber(kCom);
    port.setOpen(true);
    QObject context;
    EXPECT_STREQ(QAbstractEventDispatcher::instance()->metaObject()->className(),
                 "QEventDispatcherUNIX");
    bool woke = false;
    bool blockedAfterWake = false;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &context, [&] { blockedAfterWake = blockedAfterWake || woke; });
    const std::function<void()> wake_all = [&] {
      woke = true;
      qt_wake_all_waits();
    };
    const std::function<void()> nested_then_wake = [&] {
      qt_wait_for_port(port, steady_now_ms() + 20);
      wake_all();
    };
    const std::vector<Case> cases = {
        {"a posted call wakes every wait",
         [](QObject& at, const std::function<void()>& wake) {
           QMetaObject::invokeMethod(&at, wake, Qt::QueuedConnection);
         }},
        {"a posted call wakes the current wait",
         [&](QObject& at, const std::function<void()>&) {
           QMetaObject::invokeMethod(
               &at,
               [&] {
                 woke = true;
                 qt_wake_current_wait();
               },
               Qt::QueuedConnection);
         }},
        {"a timer's handler",
         [](QObject& at, const std::function<void()>& wake) { QTimer::singleShot(5, &at, wake); }},
        {"the device's handler: the peer's bytes",
         [&](QObject&, const std::function<void()>&) {
           port.setDataListener([&](std::string_view) { woke = true; });
           pty.write("x");
         }},
        {"a posted call that waited itself first",
         [&](QObject& at, const std::function<void()>&) {
           QMetaObject::invokeMethod(&at, nested_then_wake, Qt::QueuedConnection);
         }},
        {"a timer's handler that waited itself first",
         [&](QObject& at, const std::function<void()>&) {
           QTimer::singleShot(5, &at, nested_then_wake);
         }},
    };
    for (const Case& c : cases) {
      port.flushInBuffer();
      woke = false;
      blockedAfterWake = false;
      c.arrange(context, wake_all);
      qt_wait_for_port(port, steady_now_ms() + 60'000);
      port.setDataListener(nullptr);
      outcomes.push_back({c.name, woke, blockedAfterWake});
    }
    port.setOpen(false);
  };
  const bool glibWanted = !qEnvironmentVariableIsSet("QT_NO_GLIB");
  qputenv("QT_NO_GLIB", "1");  // read as the thread makes its dispatcher
  worker.start();
  const bool ended = worker.wait(300'000);
  if (glibWanted) qunsetenv("QT_NO_GLIB");
  ASSERT_TRUE(ended);
  ASSERT_EQ(outcomes.size(), 6u);
  for (const Outcome& o : outcomes) {
    EXPECT_TRUE(o.woke) << o.name << ": the wait ended before it was woken";
    EXPECT_FALSE(o.blockedAfterWake) << o.name << ": the dispatcher blocked again after the wake";
  }
}

TEST_F(QtComPortTest, aPromptSentByThePeerIsRecognised) {
  LoaderState state;
  ConsoleDesk desk({.assumeYes = true});
  Loader loader{state, port, desk};
  state.AwaitedPrompt = "LDR>";
  state.PromptTimeoutTicks = 40;
  // The prompt exchange blocks the calling thread, so the unit answers from a second one, which
  // touches only the pty. On a timeout readUntil returns what it has, hence the search for the
  // carriage return before replying.
  std::thread unit([&] {
    if (pty.readUntil("\r", 3s).find('\r') != std::string::npos) pty.write("booting\r\nLDR>");
  });
  const bool arrived = SendCOMCmd_GetPrompt(loader, "\r");
  unit.join();
  EXPECT_TRUE(arrived);
}

TEST_F(QtComPortTest, aSilentPeerTimesOut) {
  LoaderState state;
  ConsoleDesk desk({.assumeYes = true});
  Loader loader{state, port, desk};
  state.AwaitedPrompt = ">";
  state.PromptTimeoutTicks = 4;
  EXPECT_FALSE(SendCOMCmd_GetPrompt(loader, "\r"));
  // The command still went out, so the failure comes from the missing answer and not from a failed
  // write.
  EXPECT_EQ(pty.read(1, 500ms), "\r");
}

TEST_F(QtComPortTest, aSecondOpenOfTheSameDeviceIsRefused) {
  QtComPort other{port.comMap()};
  other.setComNumber(kCom);
  EXPECT_THROW(other.setOpen(true), PortError);
  EXPECT_FALSE(other.isOpen());
  EXPECT_TRUE(port.isOpen());
  // Availability is about the device existing, not about whether it can be opened now.
  EXPECT_TRUE(IsPortAvailable(kCom, port.comMap()))
      << "a port held by another program still exists";
}

TEST_F(QtComPortTest, aPseudoTerminalReportsCtsAssertedAndNoCarrier) {
  EXPECT_TRUE(port.cts());
  EXPECT_FALSE(port.dcd());
  port.setOpen(false);
  EXPECT_FALSE(port.cts());
}

TEST_F(QtComPortTest, aPeerThatGoesAwayClosesThePort) {
  pty.closeMaster();
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (port.isOpen() && std::chrono::steady_clock::now() < end) {
    try {
      // Writing keeps the line in use so that the hang-up is noticed. An exception is swallowed
      // because isOpen() alone decides when the loop ends.
      port.putString("x");
    } catch (const PortError&) {
    }
    runEventsFor(20ms);
  }
  EXPECT_FALSE(port.isOpen());
  try {
    port.putString("x");
    ADD_FAILURE() << "wrote to a lost port";
  } catch (const PortError& error) {
    EXPECT_EQ(error.kind(), PortError::Kind::Lost) << error.what();
    EXPECT_EQ(error.what(), port.lostReason());
  }
  EXPECT_THROW(port.flushInBuffer(), PortError);
  // Opening it again fails while the device is away, and the port stays lost: a script started
  // meanwhile reports the device that went away, not a port nobody opened.
  const std::string reason = port.lostReason();
  EXPECT_THROW(port.setOpen(true), PortError);
  EXPECT_EQ(port.lostReason(), reason);
  // Closing it on purpose is what makes it a closed port.
  port.setOpen(false);
  EXPECT_TRUE(port.lostReason().empty());
}

TEST_F(QtComPortTest, anotherNameOfTheSameDeviceIsBusyWhileItIsOpen) {
  const auto link = std::filesystem::temp_directory_path() /
                    ("romwell-alias-" + std::to_string(::getpid()));
  // A link left by an earlier process with the same id would make create_symlink throw.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty.slavePath(), link);
  // COM number and path both differ from the fixture's port, so the clash can only be found
  // through the device behind the link.
  QtComPort other{ComMap().with(kCom + 1, link.string(), com_variable(kCom + 1))};
  other.setComNumber(kCom + 1);
  try {
    other.setOpen(true);
    ADD_FAILURE() << "opened";
  } catch (const PortError& error) {
    EXPECT_EQ(error.kind(), PortError::Kind::Busy) << error.what();
  }
  EXPECT_FALSE(other.isOpen());
  EXPECT_EQ(diagnose_device(link.string()).fault, PortFault::Busy);
  port.setOpen(false);
  EXPECT_EQ(diagnose_device(link.string()).fault, PortFault::None) << "the lock ends with the open";
  EXPECT_NO_THROW(other.setOpen(true));
  other.setOpen(false);
  std::filesystem::remove(link);
}

TEST_F(QtComPortTest, lineSettingsApplyToAnOpenPortAndAreKeptWhenClosed) {
  port.setBaud(9600);
  port.setDataBits(7);
  port.setParity(Parity::Even);
  port.setStopBits(2);
  // The getters are read only after a close and a reopen, so the values must survive both.
  port.setOpen(false);
  port.setOpen(true);
  EXPECT_EQ(port.baud(), 9600);
  EXPECT_EQ(port.dataBits(), 7);
  EXPECT_EQ(port.parity(), Parity::Even);
  EXPECT_EQ(port.stopBits(), 2);
}

// A station hands the port its probe opened to the unit's run, on the run's own thread: all of
// the port goes there (the device's notifiers, the drain watch, the watch for room in a full
// driver), and it works there as it did where it was opened, with nothing left behind.
TEST(AnyComPortThreads, anOpenPortMovedToAnotherThreadWorksThere) {
  testing_pty::ensure_qt_application();
  static std::mutex warningsMutex;
  static std::vector<std::string> warnings;
  warnings.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtDebugMsg || type == QtInfoMsg) return;
        const std::lock_guard lock(warningsMutex);
        warnings.push_back(text.toStdString());
      });
  Pty pty;
  AnyComPort port(ComMap().with(kCom, pty.slavePath(), com_variable(kCom)));
  port.setComNumber(kCom);
  port.setBaud(115200);
  port.setOpen(true);
  port.putString("\r");
  EXPECT_EQ(pty.read(1, 2s), "\r");

  // More than the terminal takes ahead of its reader: some blocks wait for room.
  constexpr std::size_t kTotal = 40 * 2000;
  std::string data;
  for (std::size_t i = 0; i < kTotal; ++i) data.push_back(static_cast<char>((i * 131) % 251));
  std::string got;
  std::thread unit([&] {
    got = pty.read(kTotal, 30s);
    pty.write("\r\n#");
  });
  struct Worker : QThread {
    std::function<void()> body;
    void run() override { body(); }
  } worker;
  bool drained = true;
  std::string answer;
  worker.body = [&] {
    for (std::size_t at = 0; at < kTotal; at += 2000) {
      port.putBlock(data.data() + at, 2000);
      const std::int64_t until = steady_now_ms() + 10000;
      while (port.outBuffUsed() != 0 && steady_now_ms() < until) qt_wait_for_port(port, until);
      drained = drained && port.outBuffUsed() == 0;
    }
    const std::int64_t until = steady_now_ms() + 10000;
    while (answer.find('#') == std::string::npos && steady_now_ms() < until) {
      while (const auto c = port.getChar()) answer.push_back(static_cast<char>(*c));
      if (answer.find('#') == std::string::npos) qt_wait_for_port(port, until);
    }
    port.setOpen(false);
  };
  port.moveToThread(&worker);
  worker.start();
  EXPECT_TRUE(worker.wait(60000));
  unit.join();
  qInstallMessageHandler(previous);
  EXPECT_TRUE(drained) << "every block drained in the new thread";
  EXPECT_EQ(got.size(), kTotal);
  EXPECT_TRUE(got == data) << "the bytes arrived in order";
  EXPECT_EQ(answer, "\r\n#") << "what the unit said was read in the new thread";
  EXPECT_FALSE(port.isOpen());
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

}  // namespace
}  // namespace romwell
