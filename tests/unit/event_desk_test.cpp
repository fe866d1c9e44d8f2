// The desk calls of a run become typed events, in order, with their figures, for every
// listener in the order they were added.
#include "core/event_desk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/com_port.h"

namespace romwell {
namespace {

// The desk's own part of the interface does nothing here: only the events are looked at.
class QuietDesk : public EventDesk {
 public:
  void processMessages() override {}
  void sleepMs(int) override {}
  // The time stands at 0 for good, so nothing the desk sends out can depend on when the test runs.
  std::int64_t nowMs() const override { return 0; }
  bool quitRequested() const override { return false; }
  void waitForPort(ComPort&, std::int64_t) override {}
};

// Each event as one line of text.
struct Log : RunListener {
  // The name is put in front of every line. By default it is empty, and a line then begins with
  // the event's own word.
  explicit Log(std::string name = {}) : name(std::move(name)) {}
  // std::visit picks the lambda whose parameter is the event's type. The generic lambda at the end
  // matches less closely than an exact type, so it takes just the types without a lambda of their
  // own. An event type added later still compiles here and shows up as an unexpected "other" line.
  void onEvent(const RunEvent& e) override {
    lines.push_back(
        name + std::visit(Overloaded{
                              [](const event::MessageShown& m) {
                                // The COM number is added only when it is not 0: a text with
                                // number 3 ends in " @3", and one without a number gets no suffix.
                                return std::string(m.fromScript ? "note " : "message ") +
                                       m.text.whole() + (m.text.com() ? " @" : "") +
                                       (m.text.com() ? std::to_string(m.text.com()) : "");
                              },
                              [](const event::StatusShown& s) { return "status [" + s.text.whole() + "]"; },
                              [](const event::UploadStarted& u) {
                                // The block count is the desk's own figure, not the whole blocks
                                // its caller passed, so this line shows the rounding.
                                return "upload " + u.facts.path + " " + std::to_string(u.blocks);
                              },
                              [](const event::BlockHandedOver& b) {
                                return "block " + std::to_string(b.bytes.size());
                              },
                              [](const event::UploadProgress& p) {
                                return "step " + std::to_string(p.blocksSent) + "/" +
                                       std::to_string(p.blocks);
                              },
                              [](const event::UploadFinished& f) {
                                return "finished " + std::to_string(f.blocksSent) + "/" +
                                       std::to_string(f.blocks) + " " + f.path;
                              },
                              [](const event::UploadChecked& c) {
                                return std::string(c.complete ? "checked" : "unchecked");
                              },
                              [](const event::WaitStarted& w) {
                                return "wait " + w.what + " " + std::to_string(w.ms);
                              },
                              [](const event::WaitEnded&) { return std::string("wait over"); },
                              [](const event::PortLost& l) { return "lost " + l.port + " | " + l.reason; },
                              [](const event::CommandsAvailable& c) {
                                return std::string(c.available ? "commands on" : "commands off");
                              },
                              [](const event::ScriptRunning& r) {
                                return std::string(r.running ? "script running" : "script over");
                              },
                              [](const event::LoaderBusy& b) {
                                return std::string(b.busy ? "busy" : "idle");
                              },
                              [](const event::PortChosen& p) {
                                // The number is optional: an empty one means that no port is
                                // chosen, so no COM number has to stand for that.
                                return "port " + (p.com ? std::to_string(*p.com) : std::string("none"));
                              },
                              [](const event::LineRateSet& r) { return "rate " + std::to_string(r.baud); },
                              [](const event::LinesWatched&) { return std::string("lines watched"); },
                              [](const event::TerminalWanted&) { return std::string("terminal"); },
                              [](const event::TerminalLookSet& t) {
                                // Each part of the look may be left unset and then prints as "-".
                                // A bool is printed as a number, so {false, 4, nullopt} gives
                                // "look 0 4 -".
                                return "look " +
                                       (t.look.visible ? std::to_string(*t.look.visible) : std::string("-")) +
                                       " " + (t.look.background ? std::to_string(*t.look.background) : std::string("-")) +
                                       " " + (t.look.textColour ? std::to_string(*t.look.textColour) : std::string("-"));
                              },
                              [](const auto&) { return std::string("other"); },
                          },
                          e));
  }
  std::string name;
  std::vector<std::string> lines;
};

// One upload that breaks off after its first block, then the calls a window follows. The desk
// notifies the very object it was given, so the log has to outlive the last call.
TEST(EventDesk, theCallsOfARunBecomeEventsInOrder) {
  QuietDesk desk;
  Log log;
  desk.addListener(log);
  ShownText composed("Established communication on ");
  // The port's words and its number are added together, and whole() then gives the joined text
  // "Established communication on COM 3".
  composed.port(3, "COM 3");
  desk.setComposedStatus(composed);
  desk.setStatusText(" ");
  desk.showOperatorMessage("Plug in the unit");
  desk.waitStarting(Desk::WaitKind::Prompt, "prompt >", 2000);
  desk.waitEnded();
  // 4001 bytes hold two whole blocks of 2000, the last figure here. The byte left over makes a
  // third, so the upload is announced with 3 blocks.
  desk.showProgress({"fw.bin", 4001, 0x1234, "800", 2});
  desk.blockHandedOver(std::string(2000, 'x'));
  desk.stepProgress();
  // Hiding the progress ends the upload even when it is incomplete: the finished event reports
  // 1/3, not a full count.
  desk.hideProgress();
  // The reason and the port's label stay apart in the event, so a listener can show either without
  // cutting up a text.
  desk.portLost(PortError("the device has gone away", PortError::Kind::Lost, "COM3 (/dev/ttyUSB0)"));
  // Whether the upload was complete is an event of its own, separate from the finished event that
  // hideProgress sent earlier.
  desk.uploadEnded(false);
  // showMessage gives a "message", while showOperatorMessage above gives a "note"; fromScript
  // tells the two apart.
  desk.showMessage("Error! RS232 port failure");
  // The run's course, as a window follows it.
  desk.loaderBusy(true);
  desk.portChosen(3);
  desk.lineRateSet(115200);
  desk.linesWatched();
  desk.commandsAvailable(false);
  desk.scriptRunning(true);
  desk.scriptRunning(false);
  desk.commandsAvailable(true);
  desk.terminalWanted();
  desk.portChosen(std::nullopt);
  desk.terminalLookSet({false, 4, std::nullopt});
  desk.loaderBusy(false);
  // The whole list is compared at once, so an event that is missing, doubled or out of place fails
  // just as a wrong figure does.
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "status [Established communication on COM 3]",
                           "status [ ]",  // the blank text clears the status bar
                           "note Plug in the unit",
                           "wait prompt > 2000",
                           "wait over",
                           "upload fw.bin 3",
                           "block 2000",
                           "step 1/3",
                           "finished 1/3 fw.bin",
                           "lost COM3 (/dev/ttyUSB0) | the device has gone away",
                           "unchecked",
                           "message Error! RS232 port failure",
                           "busy",
                           "port 3",
                           "rate 115200",
                           "lines watched",
                           "commands off",
                           "script running",
                           "script over",
                           "commands on",
                           "terminal",
                           "port none",
                           "look 0 4 -",
                           "idle",
                       }));
  // The figures outlive the upload: neither hideProgress nor uploadEnded clears them, so they can
  // still be read after the end.
  EXPECT_EQ(desk.blocksSent(), 1);
  EXPECT_EQ(desk.blocksTotal(), 3);
  EXPECT_EQ(desk.uploadPath(), "fw.bin");
}

// Whole blocks, a shorter last one, and the one empty block of an empty file.
TEST(EventDesk, anUploadCountsItsShorterLastBlock) {
  // wholeBlocks is the size divided by 2000 and rounded down, as the caller passes it; blocks is
  // the total the desk must make of it.
  struct Case {
    std::int32_t size;
    std::int32_t wholeBlocks;
    int blocks;
  };
  // The sizes lie on both sides of a block's end: 1999 bytes have no whole block but a rest, so 1;
  // 2000 are exactly 1 with nothing added; 4001 are 2 and a rest of one byte, so 3.
  for (const Case c : {Case{0, 0, 1}, Case{1999, 0, 1}, Case{2000, 1, 1}, Case{4000, 2, 2},
                       Case{4001, 2, 3}}) {
    // A new desk and log for each case, so that the log holds the one line of this upload.
    QuietDesk desk;
    Log log;
    desk.addListener(log);
    desk.showProgress({"f", c.size, 0, "0", c.wholeBlocks});
    EXPECT_EQ(log.lines, std::vector<std::string>{"upload f " + std::to_string(c.blocks)})
        << c.size;
  }
}

// Both listeners write into one shared list, because two separate logs could not show which of
// them was called first.
TEST(EventDesk, everyListenerHearsEachEventInTheOrderTheyWereAdded) {
  QuietDesk desk;
  std::vector<std::string> heard;
  struct Named : RunListener {
    Named(std::string n, std::vector<std::string>& to) : name(std::move(n)), heard(to) {}
    void onEvent(const RunEvent& e) override {
      // The type is asked first because std::get throws when the variant holds another event.
      if (std::holds_alternative<event::StatusShown>(e)) {
        heard.push_back(name + ":" + std::get<event::StatusShown>(e).text.whole());
      }
    }
    std::string name;
    std::vector<std::string>& heard;
  } first("first", heard), second("second", heard);
  desk.addListener(first);
  desk.addListener(second);
  desk.setStatusText("a");
  desk.setStatusText("b");
  // An event reaches both listeners before the next one goes out: "first:a" and "second:a" come
  // before either hears "b".
  EXPECT_EQ(heard, (std::vector<std::string>{"first:a", "second:a", "first:b", "second:b"}));
}

}  // namespace
}  // namespace romwell
