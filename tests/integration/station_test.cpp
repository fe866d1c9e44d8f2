// romwell-run --station on pseudo-terminals: virtual units plugged in (started) and unplugged
// (stopped: their link goes away) while the station runs, each new unit loaded exactly once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// romwell-run --station --record RECORD in the line's folder, its standard error in a file
// (station.err and shift.jsonl in the line's folder unless told otherwise). These tests count
// loads, units and lines of the record: the loader's and the station's pauses at a tenth
// unless `pauses` says otherwise (the station's own timing is its unit tests', the loader's
// pauses' romwell-run's).
enum class Pauses { Short, Real };
class StationRun {
 public:
  StationRun(const Line& line, std::vector<std::string> args,
             const fs::path& record = "shift.jsonl", const fs::path& err = {},
             Pauses pauses = Pauses::Short)
      : child(launch(line, std::move(args), record, err.empty() ? line.dir() / "station.err" : err,
                     pauses)) {}
  std::string errors() const { return child.error_text(); }
  int count(const std::string& word) const {
    int n = 0;
    const std::string text = errors();
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }
  bool waitForPasses(int n, std::chrono::milliseconds timeout = 60s) const {
    return itest::wait_for([&] { return count("  PASS  ") >= n; }, timeout);
  }
  itest::ChildProcess child;

 private:
  static itest::Launch launch(const Line& line, std::vector<std::string> args,
                              const fs::path& record, const fs::path& err, Pauses pauses) {
    args.insert(args.begin(), {"--station", "--record", record.string()});
    args.push_back("s.sld");
    std::vector<std::pair<std::string, std::string>> env = {{"ROMWELL_COM1", kMissingDevice},
                                                            {"ROMWELL_COM2", kMissingDevice}};
    if (pauses == Pauses::Short) env.push_back(kShortPauses);
    return {.program = itest::bin_dir() / "romwell-run",
            .args = std::move(args),
            .env = std::move(env),
            .folder = line.dir(),
            .stderrFile = err};
  }
};

// The bytes a unit has read since `since` (what bytes_read said then): each probe of a station
// is one carriage return.
std::uint64_t heard_since(const UnitProcess& unit, std::uint64_t since) {
  const auto now = unit.bytes_read();
  return now && *now > since ? *now - since : 0;
}

// Every line of a unit carries its run id; each run has one start, one end; no id twice. An
// end's seconds are its unit's own, from its load's start (the unit_start), not the shift's.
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
    const auto ends = itest::events(lines, "end");
    EXPECT_EQ(ends.size(), 1u) << id;
    if (!ends.empty()) {
      const double length =
          ends.front().value("t").toDouble() - lines.front().value("t").toDouble();
      const double seconds = ends.front().value("seconds").toDouble();
      EXPECT_LE(seconds, length + 0.001) << id << ": the shift's clock, not the unit's";
      EXPECT_GE(seconds, length - 1.0) << id;
    }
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
  UnitProcess& leftIn = line.plug("p2", "a2");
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
  // The unit left in answers every probe since its pass: after three more it is still loaded
  // once.
  const std::uint64_t before = leftIn.bytes_read().value_or(0);
  ASSERT_TRUE(itest::wait_for([&] { return heard_since(leftIn, before) >= 3; })) << run.errors();
  EXPECT_EQ(run.child.stop(SIGINT, 20s), 0) << run.errors();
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
  UnitProcess& dumb = line.plug("p0", "dumb", {"--no-loader-mode"});
  const std::uint64_t before = dumb.bytes_read().value_or(0);
  StationRun run(line, {"--count", "2", "--port", line.link("p0").string(), "--port",
                        line.link("late").string()});
  // The second port's device appears only once the station runs: its ports have each been
  // looked at once the first unit has heard a probe.
  ASSERT_TRUE(itest::wait_for([&] { return heard_since(dumb, before) >= 1; })) << run.errors();
  line.plug("late", "late");
  EXPECT_EQ(run.child.wait(90s), 1) << run.errors();
  EXPECT_EQ(line.loads("late"), 1);
  EXPECT_EQ(run.count("  PASS  "), 1) << run.errors();
  // The port named once, as given, with the device behind it; the reason as the unit's run said.
  const std::string errors = run.errors();
  const auto at = errors.find("[" + line.link("p0").string() + "] /dev/");
  ASSERT_NE(at, std::string::npos) << errors;
  const std::string failed = errors.substr(at, errors.find('\n', at) - at);
  EXPECT_TRUE(contains(failed, "  FAIL: Error! Unit not in Loader Mode! Exiting script")) << failed;
  EXPECT_EQ(failed.find(line.link("p0").string(), 1 + line.link("p0").string().size()),
            std::string::npos)
      << failed;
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
  EXPECT_EQ(run.child.stop(SIGINT, 20s), 1) << run.errors();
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
  EXPECT_EQ(run.child.wait(90s), 0) << run.errors();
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

// Every unit of a large station is loaded once, also when the station starts while the units
// are still coming up: none is failed for want of its port, none counted twice.
TEST(Station, thirtyTwoUnitsComingUpWhileTheStationStartsAreEachLoadedOnceFiveTimesInARow) {
  constexpr int kUnits = 32;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Line line(6'000);
    std::vector<std::string> args = {"--count", std::to_string(kUnits)};
    for (int i = 0; i < kUnits; ++i) {
      args.insert(args.end(), {"--port", line.link("p" + std::to_string(i)).string()});
    }
    StationRun run(line, args);
    for (int i = 0; i < kUnits; ++i) line.plug("p" + std::to_string(i), "u" + std::to_string(i));
    ASSERT_EQ(run.child.wait(240s), 0) << run.errors();
    for (int i = 0; i < kUnits; ++i) EXPECT_EQ(line.loads("u" + std::to_string(i)), 1) << i;
    EXPECT_EQ(run.count("  PASS  "), kUnits) << run.errors();
    EXPECT_EQ(run.count("FAIL"), 0) << run.errors();
    const auto runs = runs_of(line.record());
    EXPECT_EQ(runs.size(), static_cast<std::size_t>(kUnits));
    const auto station = itest::events(line.record(), "station");
    ASSERT_EQ(station.size(), 1u);
    EXPECT_EQ(station.front().value("passed").toInt(), kUnits);
    EXPECT_EQ(station.front().value("failed").toInt(), 0);
    if (HasFailure()) break;
  }
}

constexpr char kHeldElsewhere[] = "waiting for a unit (another program holds the port)";

// Two stations set up on the same unit (one by its link, one by another name of it): the one
// that finds it first holds the port until the unit is gone, the other never loads it.
TEST(Station, twoStationsOnOneUnitLoadItOnce) {
  Line line(20'000);
  UnitProcess& only = line.plug("p0", "only");
  const fs::path alias = line.dir() / "alias";
  fs::create_symlink(line.link("p0"), alias);
  // At the real pauses: the holder's probes of its loaded unit and the other's tries at the
  // port are timed against each other.
  StationRun first(line, {"--verbose", "--port", line.link("p0").string()}, "shift.jsonl", {},
                   Pauses::Real);
  itest::TempDir elsewhere;
  StationRun second(line, {"--verbose", "--port", alias.string()},
                    elsewhere.path() / "second.jsonl", elsewhere.path() / "second.err",
                    Pauses::Real);
  // Whichever finds it first: neither is waited for alone.
  ASSERT_TRUE(itest::wait_for(
      [&] { return first.count("  PASS  ") + second.count("  PASS  ") > 0; }, 60s))
      << first.errors() << second.errors();
  // Several probes of both after the load: the one that holds the unit probes it, the other
  // has found the port held.
  const std::uint64_t before = only.bytes_read().value_or(0);
  ASSERT_TRUE(itest::wait_for([&] {
    return heard_since(only, before) >= 5 &&
           (first.count(kHeldElsewhere) + second.count(kHeldElsewhere)) > 0;
  })) << first.errors()
      << second.errors();
  EXPECT_EQ(first.child.stop(SIGTERM, 20s), 0) << first.errors();
  EXPECT_EQ(second.child.stop(SIGTERM, 20s), 0) << second.errors();
  EXPECT_EQ(line.loads("only"), 1);
  const int passes = first.count("  PASS  ") + static_cast<int>(second.count("  PASS  ") > 0);
  EXPECT_EQ(passes, 1) << first.errors() << second.errors();
  // The other one said why it waits.
  const std::string waiting = first.count("  PASS  ") == 1 ? second.errors() : first.errors();
  EXPECT_TRUE(contains(waiting, kHeldElsewhere)) << waiting;
}

// A unit pulled out during its load fails with that reason, on its line and in the record; a
// new unit plugged in 0.3 s later on the same port is loaded, and the count ends the station.
TEST(Station, aUnitPulledOutMidLoadFailsWithThatReasonAndTheNextOneIsLoaded) {
  Line line(200'000);
  line.plug("p0", "pulled", {"--rate", "20000"});
  // At the real pauses: the swap is timed against the station's probes.
  StationRun run(line, {"--count", "2", "--port", line.link("p0").string()}, "shift.jsonl", {},
                 Pauses::Real);
  ASSERT_TRUE(itest::wait_for([&] {
    std::error_code ec;
    return fs::file_size(line.part("pulled"), ec) >= 20'000 && !ec;
  })) << run.errors();
  line.unplug("pulled");
  // The pause is the case itself: the next unit comes 0.3 s after the last went.
  std::this_thread::sleep_for(300ms);
  line.plug("p0", "next");
  EXPECT_EQ(run.child.wait(60s), 1) << run.errors();
  EXPECT_EQ(line.loads("next"), 1);
  EXPECT_TRUE(contains(run.errors(), "  FAIL: the unit was pulled out during the load"))
      << run.errors();
  EXPECT_EQ(run.count("  PASS  "), 1) << run.errors();
  const auto runs = runs_of(line.record());
  ASSERT_EQ(runs.size(), 2u);
  int lost = 0;
  for (const auto& [id, lines] : runs) {
    if (itest::events(lines, "port_lost").empty()) continue;
    ++lost;
    EXPECT_EQ(itest::events(lines, "end").front().value("exit").toInt(), 1) << id;
  }
  EXPECT_EQ(lost, 1);
}

// A unit swapped for another within 0.3 s of its PASS, on the same port: its device hung up
// in between, however short, so the new unit is loaded.
TEST(Station, aUnitSwappedRightAfterItsPassIsTheNextUnit) {
  Line line(20'000);
  line.plug("p0", "first");
  // At the real pauses: the swap is timed against the station's probes.
  StationRun run(line, {"--count", "2", "--port", line.link("p0").string()}, "shift.jsonl", {},
                 Pauses::Real);
  ASSERT_TRUE(run.waitForPasses(1)) << run.errors();
  line.unplug("first");
  // The pause is the case itself: the swap takes 0.2 s, within 0.3 s of the PASS.
  std::this_thread::sleep_for(200ms);
  line.plug("p0", "second");
  EXPECT_EQ(run.child.wait(60s), 0) << run.errors();
  EXPECT_EQ(line.loads("first"), 1);
  EXPECT_EQ(line.loads("second"), 1);
}

// A station whose network port's server takes the connection and never answers ends at once on
// SIGTERM: the connection's wait does not outlive the station.
TEST(Station, sigtermEndsAStationWhoseNetworkPortNeverAnswers) {
  // A listening socket nobody accepts from: the system completes the connection, no byte ever
  // comes back.
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url =
      "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "?ignore-cts";
  Line line(2'000);
  StationRun run(line, {"--port", url});
  // The station has connected (the connection waits to be accepted) and waits for an answer.
  pollfd connected{server, POLLIN, 0};
  ASSERT_TRUE(itest::wait_for([&] { return ::poll(&connected, 1, 0) == 1; })) << run.errors();
  // Before, it went on spinning until killed.
  const auto status = run.child.stop(SIGTERM, 10s);
  ::close(server);
  ASSERT_TRUE(status.has_value()) << run.errors();
  EXPECT_EQ(*status, 0) << run.errors();
  EXPECT_TRUE(contains(run.errors(), "(stopped)")) << run.errors();
}

// Units swapped behind an adapter that stays plugged in (a fixture): no hang-up tells the swap,
// the unit's identity does. The new unit, swapped in within 0.3 s of the last one's PASS, is
// loaded; each load's record and line name the unit it went to.
TEST(Station, aUnitSwappedBehindTheAdapterIsToldByItsIdentity) {
  Line line(20'000);
  UnitProcess& fixture = line.plug("p0", "fixture", {"--serial", "4711", "--serial", "4712"});
  // At the real pauses: the swap is timed against the station's probes.
  StationRun run(line,
                 {"--count", "2", "--id-command", "SN^M", "--id-pattern", "Serial: (\\S+)",
                  "--port", line.link("p0").string()},
                 "shift.jsonl", {}, Pauses::Real);
  ASSERT_TRUE(run.waitForPasses(1)) << run.errors();
  // The pause is the case itself: the swap comes 0.2 s after the PASS, within 0.3 s of it.
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(::kill(fixture.pid(), SIGUSR1), 0);
  EXPECT_EQ(run.child.wait(60s), 0) << run.errors();
  EXPECT_EQ(line.loads("fixture"), 2);
  EXPECT_EQ(run.count("  unit 4711  PASS  "), 1) << run.errors();
  EXPECT_EQ(run.count("  unit 4712  PASS  "), 1) << run.errors();
  std::vector<std::string> ids;
  for (const auto& start : itest::events(line.record(), "unit_start")) {
    ids.push_back(start.value("unit_id").toString().toStdString());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"4711", "4712"}));
}

// Under --strict a unit that gives no identity is not loaded: it fails with that reason.
TEST(Station, aUnitWithoutAnIdentityFailsUnderStrict) {
  Line line(20'000);
  line.plug("p0", "anonymous");
  StationRun run(line, {"--strict", "--count", "1", "--id-command", "SN^M", "--id-pattern",
                        "Serial: (\\S+)", "--port", line.link("p0").string()});
  EXPECT_EQ(run.child.wait(60s), 1) << run.errors();
  EXPECT_EQ(line.loads("anonymous"), 0);
  EXPECT_TRUE(contains(run.errors(), "  FAIL: the unit gave no identity")) << run.errors();
  const auto starts = itest::events(line.record(), "unit_start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts.front().value("unit_id").isNull());
  const auto ends = itest::events(line.record(), "end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends.front().value("outcome").toString(), "no identity");
}

}  // namespace
}  // namespace romwell
