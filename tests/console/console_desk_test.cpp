// The console desk in-process: the texts the loader composes are printed with each port they
// name given its device (or the path the operator gave), the desktop's menu hint left out, and
// every listener gets the typed event, with the port and the hint as fields, before anything
// is printed. Nothing is read back out of a text: a path that happens to contain "COM1" stays.
#include "console/console_desk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/text_rules.h"
#include "runner/run_record.h"
#include "testing/temp_folder.h"

namespace romwell {
namespace {

// A console desk that prints into files of a temporary folder, COM 1 on /dev/pts/7 given as
// `given`, and keeps every event it publishes.
class Console : public RunListener {
 public:
  explicit Console(std::string given = "COM1", bool quiet = false)
      : errPath_(folder_.file("err")), outPath_(folder_.file("out")) {
    err_ = std::fopen(errPath_.c_str(), "wb");
    out_ = std::fopen(outPath_.c_str(), "wb");
    ConsoleDesk::Options options;
    options.err = err_;
    options.out = out_;
    options.assumeYes = true;
    options.quiet = quiet;
    // The desk gets a pointer to an object still in its constructor. That works because the body
    // runs after every member is built, so an event could already be stored.
    options.listener = this;
    desk_ = std::make_unique<ConsoleDesk>(options);
    // `given` is captured by value: the parameter ends with the constructor, while the desk still
    // needs the namer when a text is shown later.
    desk_->setPortNamer([given](int n) -> std::optional<ConsoleDesk::PortName> {
      // Other ports have no name here, so a text about COM 2 is printed with the words it was
      // composed with.
      if (n != 1) return std::nullopt;
      return ConsoleDesk::PortName{given, "/dev/pts/7"};
    });
  }
  ~Console() override {
    // The desk goes first, since it holds both streams and this listener. The temporary folder
    // goes last, after the files in it are closed, as members are destroyed only once this body
    // has ended.
    desk_.reset();
    std::fclose(err_);
    std::fclose(out_);
  }

  ConsoleDesk& desk() { return *desk_; }
  const std::vector<RunEvent>& events() const { return events_; }

  // Everything printed on standard error so far.
  std::string err() const {
    // Bytes still in the stream's buffer would be missing from the file. The reading goes through
    // a second handle, so the desk's writing position stays where it was.
    std::fflush(err_);
    std::ifstream in(errPath_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Both vectors grow by one for each event, so printedBefore()[i] is what standard error held
  // when events()[i] arrived.
  void onEvent(const RunEvent& event) override {
    // The event comes before its line: nothing of it is printed yet.
    printedBefore_.push_back(err());
    events_.push_back(event);
  }
  const std::vector<std::string>& printedBefore() const { return printedBefore_; }

 private:
  sim::TempFolder folder_;
  std::string errPath_;
  std::string outPath_;
  std::FILE* err_ = nullptr;
  std::FILE* out_ = nullptr;
  std::unique_ptr<ConsoleDesk> desk_;
  std::vector<RunEvent> events_;
  std::vector<std::string> printedBefore_;
};

// The port is a piece of its own with number 1; its words, "COM Port #1", are what whole() gives
// back and what is shown when the port has no name.
ShownText not_responding() {
  ShownText text("Note: ");
  text.port(1, "COM Port #1").add(" is not responding.");
  return text;
}

// The label inside the error carries "?ignore-cts", which the expected lines lack: the printed
// device comes from the namer by way of the port number 1, not from the label.
ShownText port_failure() {
  ShownText text("Error! RS232 port failure: ");
  text.append(port_error_text(
      PortError("the device was removed", PortError::Kind::Lost, "COM1 (/dev/pts/7?ignore-cts)"),
      1));
  return text;
}

struct PrintCase {
  const char* name;
  ShownText text;
  std::string given;  // how the operator named COM 1
  std::string printed;
};

// GoogleTest finds this by argument lookup and prints a failing case by its name instead of its
// raw bytes.
void PrintTo(const PrintCase& c, std::ostream* os) {
  *os << c.name;
}

class ConsolePrinting : public testing::TestWithParam<PrintCase> {};

TEST_P(ConsolePrinting, namesThePortFromItsPieceAndLeavesTheMenuHintOut) {
  Console console(GetParam().given);
  console.desk().showComposedMessage(GetParam().text);
  EXPECT_EQ(console.err(), "message: " + GetParam().printed + "\n");
}

// A port given as COM1 keeps its words and gains the device in brackets; one given by path has its
// words replaced by the path. The lambda's results become parts of test names, so they must be
// unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsolePrinting,
    testing::Values(
        PrintCase{"mentionGetsItsDevice", not_responding(), "COM1",
                  "Note: COM Port #1 (/dev/pts/7) is not responding."},
        PrintCase{"portNamedByItsPathIsThatPath", not_responding(), "/dev/ttyUSB0",
                  "Note: /dev/ttyUSB0 is not responding."},
        PrintCase{"portLabelTakesTheDeviceAsNamed", port_failure(), "COM1",
                  "Error! RS232 port failure: COM1 (/dev/pts/7): the device was removed"},
        PrintCase{"portLabelOfAPortGivenByPath", port_failure(), "/dev/ttyUSB0",
                  "Error! RS232 port failure: /dev/ttyUSB0: the device was removed"},
        PrintCase{"menuHintLeftOut", no_port_open_message(), "COM1",
                  "Error! No COM port is open. Exiting script."},
        PrintCase{"portWithoutANameKeepsItsWords",
                  ShownText("Checking ").port(2, "COM 2").add(".... Please wait.... "), "COM1",
                  "Checking COM 2.... Please wait.... "},
        PrintCase{"plainTextIsNeverSearchedForPorts",
                  ShownText("Error reading file /srv/COM1.bin. Cancel upload."), "COM1",
                  "Error reading file /srv/COM1.bin. Cancel upload."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleEvents, aMessageCarriesItsPortAndMenuHintAsFieldsAndComesBeforeItsLine) {
  Console console;
  console.desk().showComposedMessage(not_responding());
  // The same text goes in twice, once flattened by whole() and once as pieces, which is why the
  // hint is printed the first time and left out the second.
  console.desk().showMessage(no_port_open_message().whole());
  console.desk().showComposedMessage(no_port_open_message());
  console.desk().setComposedStatus(ShownText("Established communication on ").port(1, "COM 1"));
  console.desk().setStatusText(" ");  // the blank "busy" text is no event

  ASSERT_EQ(console.events().size(), 4u);
  // std::get throws when the variant holds another type, so each of these also checks the kind of
  // event.
  const auto& named = std::get<event::MessageShown>(console.events()[0]);
  EXPECT_EQ(named.text.com(), 1);
  EXPECT_FALSE(named.text.hasMenuHint());
  EXPECT_EQ(named.text.whole(), "Note: COM Port #1 is not responding.") << "as the desktop shows it";
  // A text handed over whole is plain: no port and no hint are found in it.
  const auto& plain = std::get<event::MessageShown>(console.events()[1]);
  EXPECT_EQ(plain.text.com(), 0);
  EXPECT_FALSE(plain.text.hasMenuHint());
  const auto& hinted = std::get<event::MessageShown>(console.events()[2]);
  EXPECT_TRUE(hinted.text.hasMenuHint());
  EXPECT_EQ(hinted.text.whole(),
            "Error! No COM port is open. Select a COM port from the RS232 Config menu. Exiting "
            "script.");
  EXPECT_EQ(std::get<event::StatusShown>(console.events()[3]).text.com(), 1);

  EXPECT_EQ(console.printedBefore()[0], "");
  EXPECT_EQ(console.printedBefore()[1],
            "message: Note: COM Port #1 (/dev/pts/7) is not responding.\n");
  EXPECT_EQ(console.err(),
            "message: Note: COM Port #1 (/dev/pts/7) is not responding.\n"
            "message: Error! No COM port is open. Select a COM port from the RS232 Config menu. "
            "Exiting script.\n"
            "message: Error! No COM port is open. Exiting script.\n"
            "status: Established communication on COM 1 (/dev/pts/7)\n");
}

TEST(ConsoleEvents, anUploadPublishesItsFiguresAndQuietPrintsOnlyTheLoadersMessages) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    Console console("COM1", quiet);
    // 4001 bytes: two whole blocks and a short one.
    console.desk().showProgress({"fw.bin", 4001, 0x1A2B, "0x8000", 2});
    // One step of three: the progress is hidden with the upload unfinished, which gives the 1 of 3
    // below.
    console.desk().stepProgress();
    console.desk().hideProgress();
    console.desk().uploadEnded(false);
    console.desk().setStatusText("Unsuccessful. Upload terminated by user/error(s).");
    console.desk().showOperatorMessage("Turn the key");
    console.desk().showMessage("Error! No prompt.");

    // Seven calls give seven events in both passes: quiet holds back lines, not events.
    ASSERT_EQ(console.events().size(), 7u);
    EXPECT_EQ(std::get<event::UploadStarted>(console.events()[0]).blocks, 3);
    const auto& progress = std::get<event::UploadProgress>(console.events()[1]);
    EXPECT_EQ(progress.blocksSent, 1);
    EXPECT_EQ(progress.blocks, 3);
    const auto& finished = std::get<event::UploadFinished>(console.events()[2]);
    EXPECT_EQ(finished.blocksSent, 1);
    EXPECT_EQ(finished.path, "fw.bin");
    EXPECT_FALSE(std::get<event::UploadChecked>(console.events()[3]).complete);
    // The flag tells the script's own message from the loader's; with quiet the first is not
    // printed and the second is.
    EXPECT_TRUE(std::get<event::MessageShown>(console.events()[5]).fromScript);

    // The step and uploadEnded add no line of their own here, so seven events leave five lines.
    EXPECT_EQ(console.err(), quiet ? "message: Error! No prompt.\n"
                                   : "upload: fw.bin, 4001 bytes, sum 1A2B, load address 0x8000\n"
                                     "upload: stopped after 1 of 3 blocks handed to the port\n"
                                     "status: Unsuccessful. Upload terminated by user/error(s).\n"
                                     "message: Turn the key\n"
                                     "message: Error! No prompt.\n");
  }
}

}  // namespace
}  // namespace romwell
