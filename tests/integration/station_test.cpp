// romwell-run --station on pseudo-terminals: virtual units plugged in (started) and unplugged
// (stopped: their link goes away) while the station runs, each new unit loaded exactly once.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>

#include "harness/port_test_support.h"
#include "harness/pty_support.h"
#include "harness/ser2net_process.h"
#include "harness/unit_process.h"
#include "run_tool_support.h"
#include "testing/settings_file.h"

#include <QJsonArray>
#include <thread>

namespace romwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using itest::contains;
using itest::TempDir;
using itest::UnitProcess;

// A folder with an image and a script that loads it, and the virtual units plugged in there:
// each unit stores what it receives in a folder of its own, so a second load shows.
class Line {
 public:
  explicit Line(std::size_t size) {
    data_ = itest::pseudo_random_bytes(size, 7);
    itest::write_file(dir_.path() / "fw.bin", data_);
    dir_.write("s.sld", "_TC \"^M\"\n_LP 1\n_LF fw.bin\n_LA 0x8000\n_LV v2\n_LD\n");
  }
  fs::path link(const std::string& port) const { return dir_.path() / port; }
  // Plugs a new unit into `port` (its link); `name` names its store folder.
  UnitProcess& plug(const std::string& port, const std::string& name,
                    std::vector<std::string> args = {}) {
    const fs::path store = dir_.path() / ("store-" + name);
    fs::create_directory(store);
    args.insert(args.end(), {"--store", store.string()});
    auto unit = std::make_unique<UnitProcess>(dir_, args, link(port));
    EXPECT_TRUE(unit->ready()) << unit->error_text();
    units_[name] = std::move(unit);
    return *units_[name];
  }
  void unplug(const std::string& name) {
    units_.at(name)->stop(SIGTERM);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_of(name))));
  }
  // How many images the unit `name` took, each checked byte for byte.
  int loads(const std::string& name) const {
    int n = 0;
    for (;; ++n) {
      char file[32];
      std::snprintf(file, sizeof file, "image-%04d.bin", n + 1);
      const fs::path image = dir_.path() / ("store-" + name) / file;
      if (!fs::exists(image)) break;
      EXPECT_EQ(itest::read_file(image), data_) << image;
    }
    return n;
  }
  fs::path part(const std::string& name) const {
    return dir_.path() / ("store-" + name) / "image-0001.part";
  }
  const fs::path& dir() const { return dir_.path(); }
  const std::string& data() const { return data_; }
  std::vector<QJsonObject> record() const {
    return itest::read_record(dir_.path() / "shift.jsonl");
  }

 private:
  fs::path link_of(const std::string& name) const { return units_.at(name)->link(); }

  TempDir dir_;
  std::string data_;
  std::map<std::string, std::unique_ptr<UnitProcess>> units_;
};

// romwell-run --station --record shift.jsonl in the line's folder, its standard error in a file.
class StationRun {
 public:
  StationRun(const Line& line, const std::vector<std::string>& args)
      : com1_(1, kMissingDevice), com2_(2, kMissingDevice), err_(line.dir() / "station.err") {
    std::vector<std::string> shell = {"-c", "cd \"$0\" && exec \"$@\"", line.dir().string(),
                                      (itest::bin_dir() / "romwell-run").string(), "--station",
                                      "--record", "shift.jsonl"};
    shell.insert(shell.end(), args.begin(), args.end());
    shell.push_back("s.sld");
    child.emplace("/bin/sh", shell, err_);
  }
  std::string errors() const { return itest::read_file(err_); }
  int count(const std::string& word) const {
    int n = 0;
    const std::string text = errors();
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }
  bool waitForPasses(int n, std::chrono::milliseconds timeout = 60s) const {
    return itest::wait_for([&] { return count("  PASS  ") >= n; }, timeout);
  }
  std::optional<itest::ChildProcess> child;

 private:
  testing_pty::ComMapping com1_;
  testing_pty::ComMapping com2_;
  fs::path err_;
};

// Every line of a unit carries its run id; each run has one start, one end; no id twice.
std::map<std::string, std::vector<QJsonObject>> runs_of(const std::vector<QJsonObject>& record) {
  std::map<std::string, std::vector<QJsonObject>> runs;
  for (const auto& line : record) {
    const QString event = line.value("event").toString();
    if (event == "start" || event == "station") continue;
    EXPECT_TRUE(line.contains("run")) << event.toStdString();
    runs[line.value("run").toString().toStdString()].push_back(line);
  }
  for (const auto& [id, lines] : runs) {
    EXPECT_EQ(lines.front().value("event").toString(), "unit_start") << id;
    EXPECT_EQ(itest::events(lines, "end").size(), 1u) << id;
    for (const auto& line : lines) {
      EXPECT_EQ(line.value("unit"), lines.front().value("unit")) << id;
    }
  }
  return runs;
}

TEST(Station, unitsPluggedInAgainAreEachLoadedOnceAndAUnitLeftInIsNotLoadedTwice) {
  Line line(30'000);
  line.plug("p0", "a0");
  line.plug("p1", "a1");
  line.plug("p2", "a2");
  // --verbose: each port's state is said as it changes.
  StationRun run(line, {"--verbose", "--port", line.link("p0").string(), "--port",
                        line.link("p1").string(), "--port", line.link("p2").string()});
  ASSERT_TRUE(run.waitForPasses(3)) << run.errors();
  // Two units are taken out and, once their ports show it (each port's second "device
  // missing": the first was the station's start), new ones put in; the third stays where it is.
  line.unplug("a0");
  line.unplug("a1");
  ASSERT_TRUE(itest::wait_for([&] {
    return run.count("/p0] device missing") == 2 && run.count("/p1] device missing") == 2;
  })) << run.errors();
  line.plug("p0", "b0");
  line.plug("p1", "b1");
  ASSERT_TRUE(run.waitForPasses(5)) << run.errors();
  // The unit left in answers every probe since its pass: still loaded once.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(run.child->stop(SIGINT, 20s), 0) << run.errors();
  for (const char* unit : {"a0", "a1", "a2", "b0", "b1"}) EXPECT_EQ(line.loads(unit), 1) << unit;
  EXPECT_EQ(run.count("  PASS  "), 5) << run.errors();
  EXPECT_EQ(run.count("FAIL"), 0) << run.errors();

  const auto record = line.record();
  const auto runs = runs_of(record);
  ASSERT_EQ(runs.size(), 5u);
  std::map<std::string, int> perPort;
  for (const auto& [id, lines] : runs) {
    ++perPort[lines.front().value("unit").toString().toStdString()];
    EXPECT_EQ(itest::events(lines, "end").front().value("outcome").toString(), "completed");
    const auto uploads = itest::events(lines, "upload");
    ASSERT_EQ(uploads.size(), 1u) << id;
    EXPECT_TRUE(uploads.front().value("ok").toBool());
    // The figures of the bytes that went out, handed up by each unit's own process.
    EXPECT_EQ(uploads.front().value("sent_size").toInt(), static_cast<int>(line.data().size()));
    EXPECT_EQ(uploads.front().value("sent_sum").toString(),
              uploads.front().value("sum").toString());
    EXPECT_EQ(uploads.front().value("sha256").toString().toStdString(),
              itest::sha256_hex(line.data()));
  }
  EXPECT_EQ(perPort[line.link("p0").string()], 2);
  EXPECT_EQ(perPort[line.link("p1").string()], 2);
  EXPECT_EQ(perPort[line.link("p2").string()], 1);
  ASSERT_EQ(itest::events(record, "start").size(), 1u);
  EXPECT_EQ(itest::events(record, "start").front().value("script_sha256").toString().size(), 64);
  const auto station = itest::events(record, "station");
  ASSERT_EQ(station.size(), 1u);
  EXPECT_EQ(station.front().value("passed").toInt(), 5);
  EXPECT_EQ(station.front().value("failed").toInt(), 0);
  EXPECT_EQ(station.front().value("ports").toArray().size(), 3);
  EXPECT_EQ(record.back().value("event").toString(), "station");
}

TEST(Station, aFailingUnitAndAUnitPluggedInLaterEndTheCountWithOne) {
  Line line(20'000);
  line.plug("p0", "dumb", {"--no-loader-mode"});
  StationRun run(line, {"--count", "2", "--port", line.link("p0").string(), "--port",
                        line.link("late").string()});
  // The second port's device appears only once the station runs.
  std::this_thread::sleep_for(1500ms);
  line.plug("late", "late");
  EXPECT_EQ(run.child->wait(90s), 1) << run.errors();
  EXPECT_EQ(line.loads("late"), 1);
  EXPECT_EQ(run.count("  PASS  "), 1) << run.errors();
  EXPECT_TRUE(contains(run.errors(), "[" + line.link("p0").string() + "] " +
                                         line.link("p0").string() +
                                         "  FAIL: Error! Unit not in Loader Mode! Exiting script"))
      << run.errors();
  const auto record = line.record();
  const auto runs = runs_of(record);
  ASSERT_EQ(runs.size(), 2u);
  const auto station = itest::events(record, "station");
  ASSERT_EQ(station.size(), 1u);
  EXPECT_EQ(station.front().value("passed").toInt(), 1);
  EXPECT_EQ(station.front().value("failed").toInt(), 1);
  EXPECT_EQ(station.front().value("ended_by").toString(), "count");
}

TEST(Station, ctrlCDuringALoadIsRecordedInterruptedAndEndsWithOne) {
  Line line(200'000);
  line.plug("p0", "slow", {"--rate", "20000"});
  StationRun run(line, {"--port", line.link("p0").string()});
  ASSERT_TRUE(itest::wait_for([&] {
    std::error_code ec;
    return fs::file_size(line.part("slow"), ec) >= 20'000 && !ec;
  }));
  EXPECT_EQ(run.child->stop(SIGINT, 20s), 1) << run.errors();
  EXPECT_TRUE(contains(run.errors(), "FAIL: interrupted")) << run.errors();
  const auto runs = runs_of(line.record());
  ASSERT_EQ(runs.size(), 1u);
  const auto ends = itest::events(runs.begin()->second, "end");
  EXPECT_EQ(ends.front().value("outcome").toString(), "interrupted");
  EXPECT_EQ(ends.front().value("exit").toInt(), 1);
  const auto station = itest::events(line.record(), "station");
  ASSERT_EQ(station.size(), 1u);
  EXPECT_EQ(station.front().value("failed").toInt(), 1);
  EXPECT_EQ(station.front().value("ended_by").toString(), "stop");
}

TEST(Station, aNetworkPortThroughSer2netRunsInTheSameStation) {
  const auto ser2net = itest::find_ser2net();
  if (!ser2net) GTEST_SKIP() << "ser2net is not installed (scripts/ensure-packages.sh ser2net)";
  Line line(20'000);
  line.plug("p0", "local");
  UnitProcess& remote = line.plug("p1", "remote");
  itest::Ser2net server(line.dir(), *ser2net, remote.link());
  ASSERT_TRUE(server.ready()) << server.error_text();
  // 115200 baud: the network port paces its output by the server's line.
  itest::write_file(line.dir() / "fast.ini", sim::SettingsFile{.baud = "115200",
                                                               .primaryPrompt = "#",
                                                               .secondaryPrompt = ">"}
                                                  .text());
  StationRun run(line, {"--ini", "fast.ini", "--count", "2", "--port", line.link("p0").string(),
                        "--port", server.url()});
  EXPECT_EQ(run.child->wait(90s), 0) << run.errors();
  EXPECT_EQ(line.loads("local"), 1);
  EXPECT_EQ(line.loads("remote"), 1);
  std::set<std::string> adapters;
  for (const auto& start : itest::events(line.record(), "unit_start")) {
    const QJsonObject adapter = start.value("adapter").toObject();
    adapters.insert(adapter.contains("network") ? adapter.value("network").toString().toStdString()
                                                : "local");
  }
  EXPECT_EQ(adapters,
            (std::set<std::string>{"local", "127.0.0.1:" + std::to_string(server.port())}));
}

}  // namespace
}  // namespace romwell
