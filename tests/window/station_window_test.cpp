// The station window: its tiles follow the station's events in words and pictures, it
// remembers the operator's choices, refuses choices it cannot run, and runs a real station on
// romwell-unit through romwell-run as the command line does.
#include "station_window/station_window.h"

#include <gtest/gtest.h>

#include <QDir>
#include <sys/stat.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/record_check.h"
#include "harness/unit_process.h"
#include "station_window/port_tile.h"
#include "station_window/station_icons.h"
#include "testing/settings_file.h"
#include "window_test_support.h"

namespace romwell::station {
namespace {

using window_test::waitUntil;

// Every record that a station of these tests writes is checked against the record's schema:
// romwell-station's when the program ends, the window's own where the test has it checked.
[[maybe_unused]] const bool kRecordsChecked = [] {
  itest::set_record_fault_reporter([](const std::string& faults) {
    ADD_FAILURE() << "the record is not as docs/RECORD.md describes it:\n" << faults;
  });
  return true;
}();

// The user's settings of the window go into a folder of the test's own.
class StationWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    window_ = std::make_unique<StationWindow>(ComMap());
    window_->showError = [this](const QString& text) { errors_ << text; };
    window_->confirmStop = [] { return true; };
  }

  PortStateChanged state(int port, PortState s, std::string reason = {}) {
    return {port, "COM" + std::to_string(port + 1), "/dev/ttyUSB" + std::to_string(port), s,
            std::move(reason), {}};
  }

  // Declared before `window_`, so the folder is removed only after the window is gone.
  QTemporaryDir config_;
  std::unique_ptr<StationWindow> window_;
  QStringList errors_;
};

TEST_F(StationWindowTest, aTileFollowsItsPortThroughAUnitsLoad) {
  window_->showPorts({{"COM1", "/dev/ttyUSB0", PortState::DeviceMissing, {}, {}, 0, 0},
                      {"COM2", "/dev/ttyUSB1", PortState::WaitingForUnit, {}, {}, 0, 0}});
  ASSERT_EQ(window_->tileCount(), 2);
  PortTile& tile = *window_->tile(0);
  EXPECT_EQ(tile.look(), TileLook::DeviceMissing);
  EXPECT_EQ(tile.headline(), "Device missing");
  EXPECT_EQ(window_->tile(1)->headline(), "Waiting for a unit");

  struct Step {
    StationEvent event;
    TileLook look;
    QString headline;
    QString detailHas;
    bool progress;
  };
  UnitProgress progress{0, 47, {}};
  progress.figures.file = "/srv/images/fw.bin";
  UnitFinished failed{0, "20261216T000000Z-0002", "", false, run::Outcome::UploadFailed,
                      "the unit gave no prompt after the upload", 9.5, "/srv/images/fw.bin",
                      "3f2a", "3f2a", "", 1};
  UnitFinished passed{0, "20261216T000000Z-0001", "4711", true, run::Outcome::Completed, "", 12.5,
                      "/srv/images/fw.bin", "3f2a", "3f2a", "", 0};
  // A verdict stays up until the next unit's load: taking the unit away, a missing adapter
  // and Stop change what to do next, never the verdict.
  const std::vector<Step> steps = {
      {state(0, PortState::WaitingForUnit), TileLook::Waiting, "Waiting for a unit",
       "Plug in a unit.", false},
      {state(0, PortState::Loading), TileLook::Loading, "Loading", "plugged in", true},
      {progress, TileLook::Loading, "Loading 47 %", "fw.bin", true},
      {passed, TileLook::Pass, "PASS", "unit 4711  12.5 s  fw.bin  sum 3f2a", false},
      {state(0, PortState::RemoveUnit, "PASS"), TileLook::Pass, "PASS", "Remove the unit.", false},
      {state(0, PortState::WaitingForUnit), TileLook::Pass, "PASS", "Plug in the next unit.",
       false},
      {state(0, PortState::Loading), TileLook::Loading, "Loading", "", true},
      {failed, TileLook::Fail, "FAIL", "the unit gave no prompt after the upload", false},
      {state(0, PortState::RemoveUnit, "FAIL: the unit gave no prompt after the upload"),
       TileLook::Fail, "FAIL", "Remove the unit.", false},
      {state(0, PortState::DeviceMissing), TileLook::Fail, "FAIL", "Plug in the adapter.", false},
      {state(0, PortState::WaitingForUnit), TileLook::Fail, "FAIL", "no prompt after the upload",
       false},
      {state(0, PortState::WaitingForUnit, "another program holds the port"), TileLook::Fail,
       "FAIL", "Another program holds the port.", false},
      {state(0, PortState::Stopped, "stopped"), TileLook::Fail, "FAIL", "The station was stopped.",
       false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    window_->onStationEvent(steps[i].event);
    EXPECT_EQ(tile.look(), steps[i].look);
    EXPECT_EQ(tile.headline(), steps[i].headline);
    EXPECT_TRUE(tile.detail().contains(steps[i].detailHas)) << tile.detail().toStdString();
    EXPECT_EQ(tile.progressShown(), steps[i].progress);
    if (std::holds_alternative<UnitProgress>(steps[i].event)) {
      EXPECT_EQ(tile.percent(), 47);
    }
  }
  // The failed unit's reason stays up with the request to take it away.
  window_->onStationEvent(failed);
  window_->onStationEvent(state(0, PortState::RemoveUnit, "FAIL"));
  EXPECT_TRUE(tile.detail().contains("no prompt after the upload")) << tile.detail().toStdString();
  EXPECT_EQ(tile.counts(), "Passed 1   Failed 2");
  EXPECT_EQ(window_->tile(1)->counts(), "Passed 0   Failed 0");

  // The log holds each finished unit, newest first, as the command line prints it.
  const QStringList log = window_->logLines();
  ASSERT_EQ(log.size(), 3);
  EXPECT_TRUE(log.last().contains("PASS")) << log.last().toStdString();
  EXPECT_TRUE(log.last().contains("run 20261216T000000Z-0001")) << log.last().toStdString();
  EXPECT_TRUE(log.first().contains("FAIL: the unit gave no prompt")) << log.first().toStdString();

  window_->onStationEvent(Counts{3, 1, 2, 10});
  EXPECT_EQ(window_->totalsText(), "Passed 3    Failed 1    Loading 2    of 10 units");
}

// A state is told by its picture as well as its colour: no two pictures have the same shape.
TEST(StationIcons, everyStateHasAShapeOfItsOwn) {
  // Written out by hand: a look added to `TileLook` is checked only once it is put in this list.
  const std::vector<TileLook> looks = {TileLook::DeviceMissing, TileLook::Waiting,
                                       TileLook::Loading,       TileLook::Pass,
                                       TileLook::Fail,          TileLook::Stopped};
  std::vector<QImage> shapes;
  for (const TileLook look : looks) {
    // Grey levels only: what is left of the picture without its colours.
    shapes.push_back(tile_icon(look, 48).toImage().convertToFormat(QImage::Format_Grayscale8));
    // A default `QColor` is an invalid one, so this catches a look that was given no tint.
    EXPECT_NE(tile_tint(look), QColor()) << static_cast<int>(look);
  }
  // Starting at a + 1 compares each pair once and no picture with itself; six looks make 15 pairs.
  for (std::size_t a = 0; a < shapes.size(); ++a) {
    for (std::size_t b = a + 1; b < shapes.size(); ++b) {
      EXPECT_NE(shapes[a], shapes[b]) << a << " and " << b;
    }
  }
}

TEST_F(StationWindowTest, theLastChoicesAreThereAtTheNextStart) {
  StationChoices chosen;
  chosen.script = "/srv/line/flash.sld";
  chosen.settings = "/srv/line/LoaderDefault.ini";
  chosen.record = "/srv/line/shift.jsonl";
  chosen.ports = {"rfc2217://10.0.0.7:7000", "/dev/romwell-test-missing"};
  chosen.typedPorts = {"rfc2217://10.0.0.7:7000"};
  chosen.strict = true;
  chosen.idCommand = "SN^M";
  chosen.idPattern = "Serial: (\\S+)";
  chosen.hub = "http://hub.line:8080";
  chosen.hubTokenFile = "/srv/line/hub-token";
  window_->setChoices(chosen);
  window_->saveChoices();

  StationWindow next{ComMap()};
  next.restoreChoices();
  const StationChoices again = next.choices();
  EXPECT_EQ(again.script, chosen.script);
  EXPECT_EQ(again.settings, chosen.settings);
  EXPECT_EQ(again.record, chosen.record);
  EXPECT_EQ(again.strict, true);
  EXPECT_EQ(again.idCommand, chosen.idCommand);
  EXPECT_EQ(again.idPattern, chosen.idPattern);
  EXPECT_EQ(again.hub, chosen.hub);
  EXPECT_EQ(again.hubTokenFile, chosen.hubTokenFile);
  // A chosen port that is not there now is still offered, and still chosen.
  EXPECT_TRUE(again.ports.contains("rfc2217://10.0.0.7:7000"));
  EXPECT_TRUE(again.ports.contains("/dev/romwell-test-missing"));
  EXPECT_EQ(again.typedPorts, chosen.typedPorts);
}

// A file named relative to the folder the window was started in is remembered by its absolute
// name: the next start, from another folder, still finds it. A field left empty stays empty.
TEST_F(StationWindowTest, filesAreRememberedByTheirAbsoluteNames) {
  StationChoices chosen;
  chosen.script = "station.sld";
  chosen.record = "shift/../shift.jsonl";
  window_->setChoices(chosen);
  window_->saveChoices();

  StationWindow next{ComMap()};
  next.restoreChoices();
  const StationChoices again = next.choices();
  const QDir here = QDir::current();
  EXPECT_EQ(again.script, QDir::toNativeSeparators(here.absoluteFilePath("station.sld")));
  EXPECT_EQ(again.record, QDir::toNativeSeparators(here.absoluteFilePath("shift.jsonl")));
  EXPECT_TRUE(again.settings.isEmpty());
}

TEST_F(StationWindowTest, choicesItCannotRunAreRefusedWithTheReason) {
  itest::TempDir dir;
  const auto script = dir.path() / "flash.sld";
  itest::write_file(script, "_LF missing.bin\n_LA 0x8000\n_LV 1\n_LD\n");
  const auto good = QString::fromStdString((dir.path() / "good.sld").string());
  itest::write_file(dir.path() / "good.sld", "_TC \"^M\"\n");
  const auto folder = QString::fromStdString(dir.path().string());
  struct Case {
    const char* name;
    StationChoices choices;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"no script", {"", "", "", {"COM5"}, {}, false, {}, {}, {}, {}}, "Choose the script"},
      {"no port", {QString::fromStdString(script.string()), "", "", {}, {}, false, {}, {}, {}, {}},
       "at least one port"},
      {"a port twice",
       {QString::fromStdString(script.string()), "", "", {"COM5", "COM05"}, {"COM5", "COM05"},
        false, {}, {}, {}, {}},
       "the same port"},
      {"a script that fails its check",
       {QString::fromStdString(script.string()), "", "", {"COM5"}, {"COM5"}, false, {}, {}, {}, {}},
       "missing.bin"},
      {"an identity's command without its pattern",
       {QString::fromStdString(script.string()), "", "", {"COM5"}, {"COM5"}, false, "SN^M", {}, {}, {}},
       "both its command and its pattern"},
      {"an identity's pattern without a group",
       {QString::fromStdString(script.string()), "", "", {"COM5"}, {"COM5"}, false, "SN^M",
        "Serial: \\S+", {}, {}},
       "pattern cannot be used"},
      // Refused by the station as it starts: the window shows the station's own reason.
      {"a record that is a folder", {good, "", folder, {"COM5"}, {"COM5"}, false, {}, {}, {}, {}},
       "is a folder"},
      // The hub is checked before any port opens: its address, its token.
      {"a hub that is no web address",
       {good, "", "", {"COM5"}, {"COM5"}, false, {}, {}, "ftp://hub:8080", {}},
       "http://HOST"},
      {"a hub token file that is not there",
       {good, "", "", {"COM5"}, {"COM5"}, false, {}, {}, "http://127.0.0.1:1",
        QString::fromStdString((dir.path() / "no-token").string())},
       "no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    window_->setChoices(c.choices);
    EXPECT_FALSE(window_->start());
    EXPECT_FALSE(window_->running());
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].contains(c.says)) << errors_[0].toStdString();
  }
  // The hub's certificate authorities (--hub-ca), read as the station starts.
  const QString token = QString::fromStdString(dir.write("token", "tok-1\n"));
  const QString noCertificate = QString::fromStdString(dir.write("empty.pem", "no PEM here\n"));
  const struct {
    const char* name;
    const char* hub;
    QString ca;
    const char* says;
  } caCases[] = {
      {"certificates for a plain http hub", "http://127.0.0.1:1", noCertificate,
       "--hub-ca goes with an https:// hub"},
      {"a certificates file that is not there", "https://127.0.0.1:1",
       QString::fromStdString((dir.path() / "no.pem").string()), "no such file"},
      {"a certificates file without one", "https://127.0.0.1:1", noCertificate,
       "holds no PEM certificate"},
  };
  for (const auto& c : caCases) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    window_->setHubCa(c.ca);
    window_->setChoices({good, "", "", {"COM5"}, {"COM5"}, false, {}, {}, c.hub, token});
    EXPECT_FALSE(window_->start());
    EXPECT_FALSE(window_->running());
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].contains(c.says)) << errors_[0].toStdString();
  }
  window_->setHubCa({});
}

// The whole loop in the window: a unit is loaded once (PASS), is taken away, and Stop ends the
// station with its record.
TEST_F(StationWindowTest, runsAStationOnARealUnit) {
  itest::TempDir dir;
  const auto link = dir.path() / "unit";
  const auto image = dir.path() / "fw.bin";
  itest::write_file(image, itest::every_byte_pattern(5000));
  const auto script = dir.path() / "flash.sld";
  itest::write_file(script, "_TC \"^M\"\n_LF " + image.string() + "\n_LA 0x8000\n_LV 1\n_LD\n");
  const auto settings = dir.path() / "LoaderDefault.ini";
  itest::write_file(settings, sim::usual_settings().text());
  const auto record = dir.path() / "shift.jsonl";
  auto unit = std::make_unique<itest::UnitProcess>(dir, std::vector<std::string>{}, link);
  ASSERT_TRUE(unit->ready()) << unit->error_text();

  StationChoices c;
  c.script = QString::fromStdString(script.string());
  c.settings = QString::fromStdString(settings.string());
  c.record = QString::fromStdString(record.string());
  c.ports = {QString::fromStdString(link.string())};
  c.typedPorts = c.ports;
  window_->setChoices(c);
  int ended = -1;
  QObject::connect(window_.get(), &StationWindow::stationEnded, [&](int exit) { ended = exit; });
  ASSERT_TRUE(window_->start()) << errors_.join("\n").toStdString();
  ASSERT_EQ(window_->tileCount(), 1);
  PortTile& tile = *window_->tile(0);
  ASSERT_TRUE(waitUntil([&] { return tile.headline() == "PASS"; }, 30'000))
      << tile.headline().toStdString() << " / " << tile.detail().toStdString();
  EXPECT_TRUE(waitUntil([&] { return tile.detail().contains("Remove the unit."); }, 10'000));
  EXPECT_EQ(tile.counts(), "Passed 1   Failed 0");

  // Taken away: the port waits for the next unit, the verdict stays up until it comes.
  unit.reset();
  EXPECT_TRUE(waitUntil([&] { return tile.nextAction() != "Remove the unit."; }, 10'000))
      << tile.nextAction().toStdString();
  EXPECT_EQ(tile.headline(), "PASS");
  EXPECT_EQ(tile.counts(), "Passed 1   Failed 0");

  // Stop keeps the verdict and the counts.
  window_->stop();
  ASSERT_TRUE(waitUntil([&] { return ended >= 0; }, 10'000));
  EXPECT_EQ(ended, 0);
  EXPECT_FALSE(window_->running());
  EXPECT_EQ(tile.headline(), "PASS");
  EXPECT_EQ(tile.look(), TileLook::Pass);
  EXPECT_EQ(tile.nextAction(), "The station was stopped.");
  EXPECT_EQ(tile.counts(), "Passed 1   Failed 0");
  std::vector<QJsonObject> lines;
  for (const QByteArray& line : QByteArray::fromStdString(itest::read_file(record)).split('\n')) {
    if (!line.isEmpty()) lines.push_back(QJsonDocument::fromJson(line).object());
  }
  ASSERT_FALSE(lines.empty());
  // The record's start names the port, as romwell-run --station's does.
  EXPECT_EQ(lines.front().value("ports").toArray().size(), 1);
  EXPECT_EQ(lines.front().value("ports").toArray().at(0).toString(), c.ports.front());
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QJsonObject& l) {
    return l.value("event") == "unit_start";
  }));
  EXPECT_EQ(lines.back().value("event").toString(), "station");
  itest::check_record(record);
  // The window remembered what it ran.
  StationWindow next{ComMap()};
  next.restoreChoices();
  EXPECT_EQ(next.choices().script, c.script);
}

}  // namespace
}  // namespace romwell::station

namespace romwell::station {
namespace {

// The program as a service manager or a logout ends it: SIGTERM mid-load stops the station as
// Stop does, the load recorded as interrupted, the shift's summary written, status 1.
TEST(StationProgram, aSignalEndsTheShiftWithItsRecord) {
  itest::TempDir dir;
  const auto link = dir.path() / "unit";
  const auto image = dir.path() / "fw.bin";
  itest::write_file(image, itest::every_byte_pattern(200'000));
  const auto script = dir.path() / "flash.sld";
  itest::write_file(script, "_TC \"^M\"\n_LF " + image.string() + "\n_LA 0x8000\n_LV 1\n_LD\n");
  const auto settings = dir.path() / "LoaderDefault.ini";
  itest::write_file(settings, sim::usual_settings().text());
  const auto record = dir.path() / "shift.jsonl";
  // A slow line: the load is still going when the signal comes.
  itest::UnitProcess unit(dir, {"--rate", "2000"}, link);
  ASSERT_TRUE(unit.ready()) << unit.error_text();

  itest::ChildProcess station({.program = itest::bin_dir() / "romwell-station",
                               .args = {"--ini", settings.string(), "--record", record.string(),
                                        "--port", link.string(), "--start", script.string()},
                               .env = {{"QT_QPA_PLATFORM", "offscreen"},
                                       {"XDG_CONFIG_HOME", (dir.path() / "config").string()}},
                               .folder = dir.path(),
                               .stderrFile = dir.path() / "station.err"});
  ASSERT_TRUE(waitUntil(
      [&] { return itest::read_file(record).find("\"event\":\"unit_start\"") != std::string::npos; },
      20'000))
      << itest::read_file(dir.path() / "station.err");
  EXPECT_EQ(station.stop(SIGTERM, 20s), 1) << itest::read_file(dir.path() / "station.err")
                                            << itest::read_file(record);
  const std::string lines = itest::read_file(record);
  EXPECT_NE(lines.find("\"outcome\":\"interrupted\""), std::string::npos) << lines;
  EXPECT_NE(lines.find("\"event\":\"station\""), std::string::npos) << lines;
}

namespace fs = std::filesystem;

// A signal ends the program at once even while a message box of its start waits for an
// answer: here the script is a FIFO, which Start refuses in a message box.
TEST(StationProgram, aSignalEndsItBehindAMessageBox) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    itest::TempDir dir;
    const auto script = dir.path() / "flash.sld";
    ASSERT_EQ(::mkfifo(script.c_str(), 0600), 0);
    itest::ChildProcess station({.program = itest::bin_dir() / "romwell-station",
                                 .args = {"--port", "/dev/romwell-test-missing", "--start",
                                          script.string()},
                                 .env = {{"QT_QPA_PLATFORM", "offscreen"},
                                         {"XDG_CONFIG_HOME", (dir.path() / "config").string()}},
                                 .folder = dir.path(),
                                 .stderrFile = dir.path() / "station.err"});
    // The message box is up: the program waits in its event loop.
    ASSERT_TRUE(itest::wait_for([&] { return station.waiting_for_events(); }, 20s))
        << itest::read_file(dir.path() / "station.err");
    ASSERT_TRUE(station.running()) << itest::read_file(dir.path() / "station.err");
    EXPECT_EQ(station.stop(signal, 2s), 0) << signal << itest::read_file(dir.path() / "station.err");
  }
}

// The window's own settings file: written through a link to a regular file, as users expect;
// never read or replaced when it is a FIFO, a device or a folder, and why is said once.
TEST(StationProgram, keepsItsSettingsOnlyInARegularFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& dir)> make;
    bool kept;  // the choices are written (to the link's target)
  };
  const std::vector<Case> cases = {
      {"a link to a regular file",
       [](const fs::path& file, const fs::path& dir) {
         itest::write_file(dir / "real.ini", "");
         fs::create_symlink(dir / "real.ini", file);
       },
       true},
      {"a FIFO", [](const fs::path& file, const fs::path&) { ::mkfifo(file.c_str(), 0600); },
       false},
      {"a link to a FIFO",
       [](const fs::path& file, const fs::path& dir) {
         ::mkfifo((dir / "fifo").c_str(), 0600);
         fs::create_symlink(dir / "fifo", file);
       },
       false},
      {"a link to a device",
       [](const fs::path& file, const fs::path&) { fs::create_symlink("/dev/null", file); },
       false},
      {"a folder", [](const fs::path& file, const fs::path&) { fs::create_directory(file); },
       false},
  };
  for (const Case& c : cases) {
    itest::TempDir dir;
    const fs::path folder = dir.path() / "config" / "Romwell";
    fs::create_directories(folder);
    const fs::path file = folder / "romwell-station.ini";
    c.make(file, dir.path());
    const auto type = fs::symlink_status(file).type();
    itest::ChildProcess station({.program = itest::bin_dir() / "romwell-station",
                                 .args = {"--port", "/dev/romwell-test-missing", "chosen.sld"},
                                 .env = {{"QT_QPA_PLATFORM", "offscreen"},
                                         {"XDG_CONFIG_HOME", (dir.path() / "config").string()}},
                                 .folder = dir.path(),
                                 .stderrFile = dir.path() / "station.err"});
    // The window is up, waiting in its event loop (a FIFO would have held it at its start):
    // its close saves the choices.
    ASSERT_TRUE(itest::wait_for([&] { return station.waiting_for_events(); }, 20s))
        << c.name << "\n"
        << itest::read_file(dir.path() / "station.err");
    EXPECT_EQ(station.stop(SIGTERM, 2s), 0) << c.name;
    const std::string said = itest::read_file(dir.path() / "station.err");
    EXPECT_EQ(fs::symlink_status(file).type(), type) << c.name << ": the file itself is kept";
    if (c.kept) {
      EXPECT_TRUE(itest::read_file(dir.path() / "real.ini").find("chosen.sld") != std::string::npos)
          << c.name;
      EXPECT_TRUE(said.find("settings file") == std::string::npos) << c.name << "\n" << said;
    } else {
      std::size_t times = 0;
      for (auto at = said.find("cannot be used"); at != std::string::npos;
           at = said.find("cannot be used", at + 1)) {
        ++times;
      }
      EXPECT_EQ(times, 1u) << c.name << ": said once\n" << said;
    }
  }
}

}  // namespace
}  // namespace romwell::station
