// A station and the real hub together: romwell-run --station loading romwell-unit units on
// pseudo-terminals and posting its record through its spool to romwell-hub, while the hub is
// up, killed and started again, or unable to store. Whatever the hub does, every line of the
// station's own record ends up in the hub's database once, and the hub's searches find the
// units by their identity and their image's digest.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "harness/port_test_support.h"
#include "harness/unit_process.h"
#include "hub/hub_database.h"
#include "hub_test_support.h"
#include "run_tool_support.h"

namespace romwell::hubtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A station's line: an image, a script that loads it, and units plugged into its ports (each a
// romwell-unit on a link named after the port, with a serial number it gives when asked).
class Line {
 public:
  Line() {
    data_ = itest::pseudo_random_bytes(20'000, 11);
    itest::write_file(dir_.path() / "fw.bin", data_);
    dir_.write("s.sld", "_TC \"^M\"\n_LP 1\n_LF fw.bin\n_LA 0x8000\n_LV v3\n_LD\n");
  }
  fs::path link(const std::string& port) const { return dir_.path() / port; }
  void plug(const std::string& port, const std::string& serial) {
    const fs::path store = dir_.path() / ("store-" + serial);
    fs::create_directory(store);
    auto unit = std::make_unique<itest::UnitProcess>(
        dir_, std::vector<std::string>{"--serial", serial, "--store", store.string()}, link(port));
    ASSERT_TRUE(unit->ready()) << unit->error_text();
    units_[serial] = std::move(unit);
  }
  void unplug(const std::string& serial) { units_.at(serial)->stop(SIGTERM); }
  const fs::path& dir() const { return dir_.path(); }
  const std::string& data() const { return data_; }
  fs::path record() const { return dir_.path() / "shift.jsonl"; }
  fs::path spool() const { return dir_.path() / "spool"; }

 private:
  TempFolder dir_;
  std::string data_;
  std::map<std::string, std::unique_ptr<itest::UnitProcess>> units_;
};

// romwell-run --station posting to `hub` as station st1, every unit asked for its serial
// number; its standard error in station.err. The loader's pauses at a tenth: these tests count
// lines, not seconds.
class StationRun {
 public:
  StationRun(const Line& line, const std::string& hub, int count,
             const std::vector<std::string>& ports, std::vector<std::string> extra = {})
      : child(launch(line, hub, count, ports, std::move(extra))) {}
  std::string errors() const { return child.error_text(); }
  int said(const std::string& words) const {
    int n = 0;
    const std::string text = errors();
    for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++n;
    return n;
  }
  bool await(const std::string& words, int times = 1) const {
    return itest::wait_for([&] { return said(words) >= times; }, 90s);
  }
  itest::ChildProcess child;

 private:
  static itest::Launch launch(const Line& line, const std::string& hub, int count,
                              const std::vector<std::string>& ports,
                              std::vector<std::string> extra) {
    std::vector<std::string> args = {"--station", "--count", std::to_string(count), "--record",
                                     line.record().string(), "--hub", hub, "--hub-spool",
                                     line.spool().string(), "--id-command", "SN^M",
                                     "--id-pattern", "Serial: (\\S+)"};
    for (const std::string& port : ports) {
      args.insert(args.end(), {"--port", line.link(port).string()});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("s.sld");
    return {.program = itest::bin_dir() / "romwell-run",
            .args = std::move(args),
            .env = {{"ROMWELL_HUB_TOKEN", "tok-st1"},
                    kShortPauses,
                    {"ROMWELL_COM1", kMissingDevice},
                    {"ROMWELL_COM2", kMissingDevice}},
            .folder = line.dir(),
            .stderrFile = line.dir() / "station.err"};
  }
};

std::string url_of(const Hub& hub) { return "http://127.0.0.1:" + std::to_string(hub.port()); }

// The lines the hub's database holds, by (stream, seq), read straight from its tables.
struct StoredLine {
  std::string station;
  QJsonObject line;
};
std::map<std::pair<std::string, long long>, StoredLine> stored_lines(const Hub& hub) {
  std::string error;
  auto address = hub::parse_database_address(QString::fromStdString(hub.db()), error);
  if (!address) throw std::runtime_error(error);
  if (address->kind == hub::DatabaseAddress::Kind::Postgres) address->password = PgServer::kPassword;
  static int opened = 0;
  hub::HubDatabase database(*address, QStringLiteral("e2e-%1").arg(++opened));
  QSqlQuery query(database.connection());
  if (!query.exec("SELECT stream, seq, station, line FROM events")) {
    throw std::runtime_error("cannot read the hub's lines");
  }
  std::map<std::pair<std::string, long long>, StoredLine> lines;
  while (query.next()) {
    const auto key = std::make_pair(query.value(0).toString().toStdString(),
                                    query.value(1).toLongLong());
    // The key is unique in the table; a second row of one key would be a line stored twice.
    EXPECT_TRUE(lines.count(key) == 0) << key.first << " " << key.second;
    lines[key] = {query.value(2).toString().toStdString(),
                  QJsonDocument::fromJson(query.value(3).toByteArray()).object()};
  }
  return lines;
}

// Every line of the station's record is in the hub once, under the program run's stream with
// seq counting from 1 in the record's order, and the hub holds nothing else.
void expect_record_in_hub(const Line& line, const Hub& hub) {
  const std::vector<QJsonObject> record = itest::read_record(line.record());
  ASSERT_FALSE(record.empty());
  const auto stored = stored_lines(hub);
  ASSERT_EQ(stored.size(), record.size());
  const std::string first = record[1].value("run").toString().toStdString();
  const std::string stream = first.substr(0, first.rfind('-'));
  for (std::size_t i = 0; i < record.size(); ++i) {
    const auto at = stored.find({stream, static_cast<long long>(i) + 1});
    ASSERT_NE(at, stored.end()) << "seq " << i + 1 << " is not in the hub";
    EXPECT_EQ(at->second.station, "st1");
    EXPECT_EQ(at->second.line, record[i]) << "seq " << i + 1;
  }
}

// The hub's runs of the station, by unit id: each completed, its upload's digest the image's.
void expect_units(const Hub& hub, const Line& line, const std::set<std::string>& ids) {
  const QJsonArray units = hub.get("/api/v1/units?station=st1").json().array();
  std::set<std::string> found;
  std::set<std::string> runs;
  for (const auto& value : units) {
    const QJsonObject unit = value.toObject();
    found.insert(unit["unit_id"].toString().toStdString());
    runs.insert(unit["run"].toString().toStdString());
    EXPECT_EQ(unit["outcome"].toString(), "completed") << unit["run"].toString().toStdString();
    EXPECT_EQ(unit["sha256"].toString().toStdString(), itest::sha256_hex(line.data()));
    EXPECT_EQ(unit["size"].toInt(), static_cast<int>(line.data().size()));
  }
  EXPECT_EQ(static_cast<std::size_t>(units.size()), ids.size());
  EXPECT_EQ(runs.size(), ids.size());
  EXPECT_EQ(found, ids);
  for (const std::string& id : ids) {
    EXPECT_EQ(hub.get("/api/v1/units?unit_id=" + id).json().array().size(), 1) << id;
  }
  EXPECT_EQ(hub.get("/api/v1/units?sha256=" + itest::sha256_hex(line.data())).json().array().size(),
            static_cast<qsizetype>(ids.size()));
}

// How many of the station's runs the hub holds.
int runs_at(const Hub& hub) {
  return static_cast<int>(hub.get("/api/v1/units?station=st1").json().array().size());
}

TEST(HubStation, threeUnitsOfOneShiftAreInTheHubWithTheirIdsAndImageAndEveryLineOnce) {
  Hub hub("");
  ASSERT_EQ(hub.get("/api/v1/health").status, 200) << hub.errors();
  Line line;
  line.plug("p0", "7001");
  line.plug("p1", "7002");
  line.plug("p2", "7003");
  StationRun station(line, url_of(hub), 3, {"p0", "p1", "p2"});
  ASSERT_EQ(station.child.wait(120s), 0) << station.errors();
  EXPECT_EQ(station.said("  PASS  "), 3) << station.errors();
  EXPECT_EQ(station.said("hub: "), 0) << station.errors();
  expect_units(hub, line, {"7001", "7002", "7003"});
  expect_record_in_hub(line, hub);
  // Each run's record at the hub is the station's lines of that run.
  for (const auto& start : itest::events(itest::read_record(line.record()), "unit_start")) {
    const std::string run = start.value("run").toString().toStdString();
    std::size_t local = 0;
    for (const auto& l : itest::read_record(line.record())) local += l.value("run") == start.value("run");
    EXPECT_EQ(static_cast<std::size_t>(hub.get("/api/v1/runs/" + run).json().array().size()), local)
        << run;
  }
}

// The hub killed between the shift's two rounds and started again on its database and port
// while the second round loads: the station says so once, catches up, and nothing is lost or
// stored twice.
TEST(HubStation, aHubKilledMidShiftAndStartedAgainGetsEveryLineOnce) {
  Hub hub("");
  ASSERT_EQ(hub.get("/api/v1/health").status, 200) << hub.errors();
  Line line;
  line.plug("p0", "7101");
  line.plug("p1", "7102");
  StationRun station(line, url_of(hub), 4, {"p0", "p1"});
  ASSERT_TRUE(station.await("  PASS  ", 2)) << station.errors();
  ASSERT_TRUE(itest::wait_for([&] { return runs_at(hub) == 2; }, 60s)) << station.errors();
  hub.kill();
  line.unplug("7101");
  line.unplug("7102");
  // The second round: one unit while the hub is away, the other once it is back.
  line.plug("p0", "7103");
  ASSERT_TRUE(station.await("hub: not reachable")) << station.errors();
  ASSERT_TRUE(hub.start()) << hub.errors();
  ASSERT_TRUE(station.await("hub: caught up")) << station.errors();
  line.plug("p1", "7104");
  ASSERT_EQ(station.child.wait(120s), 0) << station.errors();
  EXPECT_EQ(station.said("  PASS  "), 4) << station.errors();
  EXPECT_EQ(station.said("hub: not reachable"), 1) << station.errors();
  EXPECT_EQ(station.said("hub: caught up"), 1) << station.errors();
  expect_units(hub, line, {"7101", "7102", "7103", "7104"});
  expect_record_in_hub(line, hub);
}

// A hub whose database takes no writes (PostgreSQL read-only, as a full disk shows there)
// answers 503: the station keeps its lines in the spool and loads on; once the database takes
// writes again, the same run delivers them, each once.
TEST(HubStation, aHubThatCannotStoreGetsTheLinesFromTheSpoolOnceItCan) {
  ASSERT_EQ(postgres().failure(), "");
  static int made = 0;
  const std::string name = "station" + std::to_string(::getpid()) + "_" + std::to_string(++made);
  Hub hub(postgres().create(name));
  ASSERT_EQ(hub.get("/api/v1/health").status, 200) << hub.errors();
  const auto writes = [&](bool on) {
    ASSERT_TRUE(postgres().sql("postgres", "ALTER DATABASE " + name +
                                               " SET default_transaction_read_only = " +
                                               (on ? "off" : "on")));
    // The setting holds for new sessions: end the hub's own.
    ASSERT_TRUE(postgres().sql("postgres",
                               "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                               " WHERE datname = '" + name + "'"));
  };
  writes(false);
  Line line;
  line.plug("p0", "7201");
  StationRun station(line, url_of(hub), 2, {"p0", "p1"});
  ASSERT_TRUE(station.await("hub: the hub cannot store now (503")) << station.errors();
  ASSERT_TRUE(station.await("  PASS  ")) << station.errors();
  // Nothing of the shift is at the hub yet (its database cannot be opened for writing now).
  EXPECT_EQ(runs_at(hub), 0);
  writes(true);
  ASSERT_TRUE(station.await("hub: caught up")) << station.errors();
  line.plug("p1", "7202");
  ASSERT_EQ(station.child.wait(120s), 0) << station.errors();
  EXPECT_EQ(station.said("hub: the hub cannot store now (503"), 1) << station.errors();
  EXPECT_EQ(station.said("hub: caught up"), 1) << station.errors();
  expect_units(hub, line, {"7201", "7202"});
  expect_record_in_hub(line, hub);
}

// A self-signed certificate for 127.0.0.1 and its key, made by openssl in `folder`: NAME.pem
// and NAME.key.
std::string self_signed(const TempFolder& folder, const std::string& name) {
  const std::string cert = folder.file(name + ".pem");
  itest::CollectedRun openssl(
      {.program = "/usr/bin/openssl",
       .args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                folder.file(name + ".key"), "-out", cert, "-days", "2", "-subj",
                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
       .folder = folder.path()});
  const itest::ProgramRun& run = openssl.finish(60s);
  EXPECT_EQ(run.status, 0) << run.err;
  return cert;
}

class HubTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists("/usr/bin/openssl")) << "openssl is missing (the package openssl)";
    ASSERT_TRUE(fs::exists("/usr/bin/curl")) << "curl is missing (the package curl)";
    cert = self_signed(certs, "hub");
    ASSERT_FALSE(HasFailure());
    hub = std::make_unique<Hub>(
        "", std::vector<std::string>{"--cert", cert, "--key", certs.file("hub.key")}, "", cert);
    ASSERT_EQ(https_status(hub->port(), "/api/v1/health", cert), 200) << hub->errors();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(hub->port()); }

  TempFolder certs;
  std::string cert;
  std::unique_ptr<Hub> hub;
};

TEST_F(HubTls, theHubAnswersHttpsWithItsCertificateAndNothingInPlainHttp) {
  EXPECT_EQ(https_status(hub->port(), "/api/v1/units", cert), 200);
  // A client that does not know the certificate refuses the hub...
  EXPECT_EQ(https_status(hub->port(), "/api/v1/health", self_signed(certs, "other")), 0);
  // ...and the hub answers no plain HTTP on its port, a station's token in the clear least.
  EXPECT_EQ(hub->post(body_of({start_line()})).status, 0);
  EXPECT_EQ(hub->get("/api/v1/health").status, 0);
  EXPECT_TRUE(hub->process()->running()) << hub->errors();
  EXPECT_EQ(https_status(hub->port(), "/api/v1/health", cert), 200);
}

TEST_F(HubTls, aStationTrustingTheHubsCertificatePostsEveryLineOverHttps) {
  Line line;
  line.plug("p0", "7301");
  line.plug("p1", "7302");
  StationRun station(line, url(), 2, {"p0", "p1"}, {"--hub-ca", cert});
  ASSERT_EQ(station.child.wait(120s), 0) << station.errors();
  EXPECT_EQ(station.said("hub: "), 0) << station.errors();
  expect_record_in_hub(line, *hub);
}

// A station that does not trust the hub's certificate (the system's authorities, or another
// certificate) sends nothing, says why, and keeps its lines for a run that does.
TEST_F(HubTls, aStationThatDoesNotTrustTheHubSendsNothingAndKeepsItsLines) {
  const std::string other = self_signed(certs, "other");
  const struct {
    const char* name;
    std::vector<std::string> extra;
  } cases[] = {{"the system's authorities", {}}, {"another certificate", {"--hub-ca", other}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    line.plug("p0", "7401");
    StationRun station(line, url(), 1, {"p0"}, c.extra);
    ASSERT_EQ(station.child.wait(120s), 0) << station.errors();
    EXPECT_EQ(station.said("hub: not reachable (" + url()), 1) << station.errors();
    // Said when it failed and at the end, with all of the record's lines.
    EXPECT_EQ(station.said("kept in the spool"), 2) << station.errors();
    EXPECT_EQ(station.said("hub: " + std::to_string(itest::read_record(line.record()).size()) +
                           " lines kept in the spool"),
              1)
        << station.errors();
    EXPECT_TRUE(stored_lines(*hub).empty());
  }
}

// A factory's own authority: a root, an intermediate it signed, and the hub's certificate for
// 127.0.0.1 the intermediate signed, made by openssl in `folder`. The hub's --cert is its
// certificate followed by the intermediate's (chain.pem, key leaf.key); stations know only
// the root (root.pem).
void factory_authority(const TempFolder& folder) {
  const auto openssl = [&](std::vector<std::string> args) {
    itest::CollectedRun run({.program = "/usr/bin/openssl", .args = std::move(args),
                             .folder = folder.path()});
    const itest::ProgramRun& done = run.finish(60s);
    EXPECT_EQ(done.status, 0) << done.err;
  };
  const std::string authority = folder.write(
      "authority.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
  const std::string server = folder.write(
      "server.ext", "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                    "extendedKeyUsage=serverAuth\n");
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out",
           "root.pem", "-days", "2", "-subj", "/CN=Line test root", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "mid.key", "-out", "mid.csr",
           "-subj", "/CN=Line test intermediate"});
  openssl({"x509", "-req", "-in", "mid.csr", "-CA", "root.pem", "-CAkey", "root.key",
           "-CAcreateserial", "-out", "mid.pem", "-days", "2", "-extfile", authority});
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
           "-subj", "/CN=127.0.0.1"});
  openssl({"x509", "-req", "-in", "leaf.csr", "-CA", "mid.pem", "-CAkey", "mid.key",
           "-CAcreateserial", "-out", "leaf.pem", "-days", "2", "-extfile", server});
  folder.write("chain.pem", itest::read_file(folder.path() / "leaf.pem") +
                                itest::read_file(folder.path() / "mid.pem"));
}

// The hub hands its whole chain to its clients: a station that trusts only the factory's
// root reaches a hub whose certificate an intermediate signed.
TEST(HubTlsChain, aStationTrustingTheFactorysRootPostsToAHubCertifiedByAnIntermediate) {
  ASSERT_TRUE(fs::exists("/usr/bin/openssl")) << "openssl is missing (the package openssl)";
  ASSERT_TRUE(fs::exists("/usr/bin/curl")) << "curl is missing (the package curl)";
  TempFolder certs;
  factory_authority(certs);
  ASSERT_FALSE(HasFailure());
  const std::string root = certs.file("root.pem");
  Hub hub("", {"--cert", certs.file("chain.pem"), "--key", certs.file("leaf.key")}, "", root);
  ASSERT_EQ(https_status(hub.port(), "/api/v1/health", root), 200) << hub.errors();
  Line line;
  line.plug("p0", "7501");
  StationRun station(line, "https://127.0.0.1:" + std::to_string(hub.port()), 1, {"p0"},
                     {"--hub-ca", root});
  ASSERT_EQ(station.child.wait(120s), 0) << station.errors();
  EXPECT_EQ(station.said("hub: "), 0) << station.errors();
  expect_record_in_hub(line, hub);
}

}  // namespace
}  // namespace romwell::hubtest
