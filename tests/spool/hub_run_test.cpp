// romwell-run against a fake hub (testing/harness/fake_hub.py) that keeps what it stored, with
// virtual units: every record line arrives once, in order, whatever the hub does meanwhile, and
// the loading never waits on it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "harness/child_process.h"
#include "harness/unit_process.h"

namespace romwell::itest {
namespace {

namespace fs = std::filesystem;

// FakeHub passes its process the SHA-256 of this text and romwell-run gets the text itself in the
// environment, so a test that finds it in output, record or spool has found a leak by the program.
constexpr char kToken[] = "tok-3b1f9e0c77d2-line4";

// One object for each non-empty line, in file order. A file that does not exist gives an empty
// list, because the first getline fails, and a line that is not a JSON object still counts, as an
// empty object, so sizes can be compared as line counts.
std::vector<QJsonObject> json_lines(const fs::path& path) {
  std::vector<QJsonObject> objects;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    if (!text.empty()) objects.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(text)).object());
  }
  return objects;
}

// A port on this machine where nothing listens (it was free a moment ago).
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The braces leave sin_port at 0, which asks the kernel to pick a free port in bind; getsockname
  // then reads back which one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The socket address holds the port in network byte order.
  return ntohs(address.sin_port);
}

// The fake hub in a folder of its own; `port` 0: one of its own. The mode of its answers is a
// file it reads at every request.
class FakeHub {
 public:
  explicit FakeHub(int port = 0) {
    // A fixed port goes into the file before the hub starts, and start() reads the number back
    // from that same file.
    if (port != 0) dir_.write("port", std::to_string(port));
    start();
  }
  void start() {
    fs::remove(dir_.path() / "port.new");
    const std::string sha =
        QCryptographicHash::hash(kToken, QCryptographicHash::Sha256).toHex().toStdString();
    process_ = std::make_unique<ChildProcess>(Launch{
        .program = ROMWELL_PYTHON3,
        .args = {ROMWELL_FAKE_HUB, dir_.path().string(), sha, ROMWELL_RECORD_SCHEMA},
        .stderrFile = dir_.path() / "hub.err"});
    // The port file is the sign of life. After 20 seconds without it the exception carries the
    // hub's own stderr, so a Python error shows up in the test's failure.
    if (!wait_for([&] { return fs::exists(dir_.path() / "port"); }, 20s)) {
      throw std::runtime_error("the fake hub did not start: " + read_file(dir_.path() / "hub.err"));
    }
    port_ = std::stoi(read_file(dir_.path() / "port"));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void mode(const std::string& text) const { dir_.write("mode", text); }
  std::vector<QJsonObject> stored() const { return json_lines(dir_.path() / "stored.jsonl"); }
  // No log yet reads as an empty string, which lets a test compare with "" to say that no request
  // was logged.
  std::string requests() const {
    return fs::exists(dir_.path() / "requests.log") ? read_file(dir_.path() / "requests.log")
                                                     : std::string();
  }

 private:
  // Declared before process_, so it is destroyed after it: the folder must outlast the child that
  // reads and writes in it.
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// The search goes on one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A test adds its units first, then calls run(), or start() when it has to act while the program
// is still going. Record and spool keep the same paths throughout a test, so a second run finds
// what the first one left.
class HubRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.path() / "fw.bin", pseudo_random_bytes(5000, 7));
    // The default script; a test that needs another one overwrites it before starting the program.
    // It names fw.bin without a folder, which works because start() makes this folder the
    // program's working directory.
    script("_TC \"^M\"\n_LP 1\n_DM \"loading now \"\n_LF fw.bin\n_LA 0x8000\n_LV v1\n_LD\n");
  }
  void script(const std::string& text) { dir.write("s.sld", text); }
  UnitProcess& unit() {
    // Units are numbered from 1 by how many exist already, so the first gets store1 and unit1, the
    // second store2 and unit2, and no two share a folder.
    const std::string n = std::to_string(units.size() + 1);
    const fs::path store = dir.path() / ("store" + n);
    fs::create_directory(store);
    // Held by pointer so that the reference returned here stays valid when the vector grows for a
    // later unit.
    units.push_back(std::make_unique<UnitProcess>(
        dir, std::vector<std::string>{"--store", store.string()}, dir.path() / ("unit" + n)));
    return *units.back();
  }
  // romwell-run with the hub's options, the record and the spool in the test's folder.
  std::unique_ptr<CollectedRun> start(const std::string& hub, std::vector<std::string> extra = {},
                                      const std::string& token = kToken) {
    std::vector<std::string> args{"--yes", "--record", record().string(), "--hub", hub,
                                  "--hub-spool", spool().string()};
    // One --port for each unit made so far, in the order they were made; a unit added after this
    // call is unknown to the run.
    for (const auto& u : units) {
      args.push_back("--port");
      args.push_back(u->link().string());
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("s.sld");
    // The token travels in the environment and is absent from the arguments.
    return std::make_unique<CollectedRun>(Launch{
        .program = bin_dir() / "romwell-run",
        .args = args,
        .env = {{"ROMWELL_HUB_TOKEN", token}, {"ROMWELL_COM1", "/dev/romwell-test-missing"},
                {"ROMWELL_COM2", "/dev/romwell-test-missing"}},
        .folder = dir.path()});
  }
  ProgramRun run(const std::string& hub, std::vector<std::string> extra = {},
                 const std::string& token = kToken) {
    auto r = start(hub, std::move(extra), token);
    // The result is returned by value, since the CollectedRun it comes from ends with this
    // function.
    return r->finish(120s);
  }
  fs::path record() const { return dir.path() / "rec.jsonl"; }
  fs::path spool() const { return dir.path() / "spool"; }
  std::vector<QJsonObject> recorded() const { return json_lines(record()); }
  // What the spool folder's files hold, all of them.
  std::string spoolBytes() const {
    // Takes in rejected.ndjson too, unlike spoolItems(), since a token must not turn up there
    // either. A spool that was not created counts as empty.
    std::string all;
    if (!fs::exists(spool())) return all;
    for (const auto& entry : fs::directory_iterator(spool())) all += read_file(entry.path());
    return all;
  }
  std::size_t spoolItems() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(spool())) {
      // Counts the lines still waiting to be sent; those the hub refused are set aside in
      // rejected.ndjson and wait for nothing.
      if (entry.path().extension() == ".ndjson" && entry.path().filename() != "rejected.ndjson") {
        n += json_lines(entry.path()).size();
      }
    }
    return n;
  }

  // Must stay above units: members are destroyed in reverse order, so the units go before the
  // folder that holds their stores.
  TempDir dir;
  std::vector<std::unique_ptr<UnitProcess>> units;
};

// The hub's items are the record's lines, in the record's order, each once.
void expect_all_arrived_once(const std::vector<QJsonObject>& stored,
                             const std::vector<QJsonObject>& record) {
  // Guards the indexing of record below. A failed ASSERT leaves this helper but not the test that
  // called it, which carries on.
  ASSERT_EQ(stored.size(), record.size());
  std::set<std::pair<QString, int>> keys;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Sequence numbers start at 1 and have no gaps: the item at index 0 must have seq 1, the one
    // at index 4 seq 5. A lost, repeated or swapped line breaks this.
    EXPECT_EQ(stored[i].value("seq").toInt(), static_cast<int>(i) + 1);
    EXPECT_EQ(stored[i].value("line").toObject(), record[i]) << "seq " << i + 1;
    keys.insert({stored[i].value("stream").toString(), stored[i].value("seq").toInt()});
  }
  EXPECT_EQ(keys.size(), stored.size());
  // The stream is the program run's: its run ids are "<stream>-NNNN".
  const QString stream = stored.front().value("stream").toString();
  // Lines without a "run" field are passed over, as they have no id to compare.
  for (const auto& line : record) {
    if (line.contains("run")) {
      EXPECT_TRUE(line.value("run").toString().startsWith(stream + "-"));
    }
  }
}

TEST_F(HubRunTest, threeUnitsLoadedEveryLineArrivesOnceAndTheTokenIsNowhere) {
  FakeHub hub;
  for (int i = 0; i < 3; ++i) unit();
  const ProgramRun r = run(hub.url());
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_arrived_once(hub.stored(), recorded());
  EXPECT_EQ(spoolItems(), 0u);
  for (const std::string& where : {r.out, r.err, read_file(record()), spoolBytes()}) {
    EXPECT_EQ(where.find(kToken), std::string::npos);
  }
}

TEST_F(HubRunTest, aHubDownForTheFirstPartOfTheRunGetsEveryLineOnceOldestFirst) {
  // Picked before the run starts, because the program needs the address now while the hub takes
  // the port only later.
  const int port = free_port();
  unit();
  // Long enough for the sender to fail, wait and try again while the unit is loaded.
  script("_TC \"^M\"\n_DM \"first \"\n_DY 150\n_DM \"second \"\n_DY 150\n_LF fw.bin\n_LA 0x8000\n"
         "_LV v1\n_LD\n_DY 150\n_DM \"last \"\n");
  auto r = start("http://127.0.0.1:" + std::to_string(port));
  // The hub may start only after the first failure has been reported; if it came up sooner, the
  // run could reach it at once and the outage would go untested.
  ASSERT_TRUE(r->child().await_error("hub: not reachable", 30s));
  FakeHub hub(port);
  const ProgramRun& done = r->finish(120s);
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(contains(done.err, "kept in the spool")) << done.err;
  expect_all_arrived_once(hub.stored(), recorded());
  // Said once, and once caught up.
  EXPECT_EQ(count_of(done.err, "hub: not reachable"), 1u) << done.err;
  EXPECT_EQ(count_of(done.err, "hub: caught up"), 1u) << done.err;
}

TEST_F(HubRunTest, aHubThatHoldsItsFirstRequestDoesNotHoldTheLoading) {
  FakeHub hub;
  // Set before the run starts, so that the very first request is already held.
  hub.mode("hold");
  unit();
  const ProgramRun r = run(hub.url());
  ASSERT_EQ(r.status, 0) << r.err;
  // The run has ended while the hub still held its first request: nothing was answered.
  EXPECT_EQ(hub.requests(), "");
  // Stops the test here on an empty record, since back() below needs at least one line.
  ASSERT_FALSE(recorded().empty());
  EXPECT_EQ(recorded().back().value("event").toString(), "end");
  // Its lines wait in the spool for the next run.
  EXPECT_EQ(spoolItems(), recorded().size());
  EXPECT_TRUE(contains(r.err, "kept in the spool")) << r.err;
  hub.mode("ok");
}

TEST_F(HubRunTest, theNextRunSendsWhatTheLastOneLeftFirst) {
  unit();
  // With nobody listening the run still has to end with status 0: an unreachable hub is not a
  // failed load.
  const ProgramRun first = run("http://127.0.0.1:" + std::to_string(free_port()));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(contains(first.err, "the next run with this spool sends them first")) << first.err;
  // Read now, because the second run adds its lines to the same record file.
  const auto firstLines = recorded();
  FakeHub hub;
  const ProgramRun second = run(hub.url());
  ASSERT_EQ(second.status, 0) << second.err;
  // The record holds both runs; the hub got them in that order, each once.
  const auto all = recorded();
  const auto stored = hub.stored();
  ASSERT_GE(stored.size(), firstLines.size());
  // The helper expects one stream numbered from 1, so it gets just the first run's share; the loop
  // below then compares the lines of both runs, and the two ends must come from different streams.
  expect_all_arrived_once(
      std::vector<QJsonObject>(stored.begin(),
                               stored.begin() + static_cast<std::ptrdiff_t>(firstLines.size())),
      firstLines);
  ASSERT_EQ(stored.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(stored[i].value("line").toObject(), all[i]);
  EXPECT_NE(stored.front().value("stream"), stored.back().value("stream"));
  EXPECT_EQ(spoolItems(), 0u);
}

TEST_F(HubRunTest, aFullSpoolIsSaidAndTheLoadingAndTheRecordGoOn) {
  // A run that ended with almost a MiB unsent, and a hub that is down.
  std::string old;
  const std::string item = R"({"stream":"20260101T080000Z-0000000a","seq":)";
  // Each item takes 289 bytes plus the digits of its seq. The loop stops at the first size of
  // 1,048,376 or more, which is 3582 items and 1,048,419 bytes: 157 short of the 1 MiB bound given
  // below, so the new run's lines soon find no room.
  for (int seq = 1; old.size() < (1u << 20) - 200; ++seq) {
    old += item + std::to_string(seq) + R"(,"line":{"event":"message","t":0,"text":")" +
           std::string(200, 'x') + "\"}}\n";
  }
  fs::create_directories(spool());
  write_file(spool() / "20260101T080000Z-0000000a.ndjson", old);
  unit();
  const ProgramRun r =
      run("http://127.0.0.1:" + std::to_string(free_port()), {"--hub-spool-max", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Said a single time, not once for each line left out.
  EXPECT_EQ(count_of(r.err, "WARNING: the spool"), 1u) << r.err;
  EXPECT_TRUE(contains(r.err, "left out of the hub's copy")) << r.err;
  EXPECT_TRUE(fs::exists(units.front()->link()));
  EXPECT_EQ(recorded().back().value("event").toString(), "end");
  EXPECT_EQ(recorded().back().value("outcome").toString(), "completed");
}

TEST_F(HubRunTest, aRefusedTokenKeepsTheLinesAndSaysSoWithoutTheToken) {
  FakeHub hub;
  unit();
  const std::string wrong = "tok-wrong-91aa07";
  const ProgramRun r = run(hub.url(), {}, wrong);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "refused the station's token (401)"), 1u) << r.err;
  EXPECT_TRUE(hub.stored().empty());
  // A refused token loses nothing: with no line stored, the whole record must still be waiting in
  // the spool.
  EXPECT_EQ(spoolItems(), recorded().size());
  // Looks for the token this run was given, not kToken, which the program did not get here.
  for (const std::string& where : {r.out, r.err, read_file(record()), spoolBytes()}) {
    EXPECT_EQ(where.find(wrong), std::string::npos);
  }
}

TEST_F(HubRunTest, aLineTheHubRefusesGoesAsideAndTheRestArrive) {
  FakeHub hub;
  // The hub answers the item with seq 3 with a refusal, as the checks below expect.
  hub.mode("reject 3");
  unit();
  const ProgramRun r = run(hub.url());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "hub refused a line (400"), 1u) << r.err;
  const auto stored = hub.stored();
  // Exactly one line is missing, so those after the refused one were not held up behind it.
  ASSERT_EQ(stored.size() + 1, recorded().size());
  for (const auto& item : stored) EXPECT_NE(item.value("seq").toInt(), 3);
  const auto rejected = json_lines(spool() / "rejected.ndjson");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].value("seq").toInt(), 3);
}

TEST_F(HubRunTest, theHubsOptionsAreCheckedBeforeAnyPortOpens) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    const char* says;
  };
  // A file of two spaces serves several cases: as a token file it holds no token, as a
  // certificates file no certificate, and elsewhere it is an existing file, so the complaint has
  // to be about the options.
  const std::string token = dir.write("token", "  ");
  // Cases about something other than the token supply a valid one where the token check could
  // otherwise speak first.
  const std::vector<Case> cases = {
      {"not a web address", {"--hub", "ftp://hub"}, {{"ROMWELL_HUB_TOKEN", kToken}}, "http://HOST"},
      {"a password in the address", {"--hub", "http://me:pw@hub"}, {{"ROMWELL_HUB_TOKEN", kToken}},
       "never in the address"},
      {"no token", {"--hub", "http://hub"}, {{"ROMWELL_HUB_TOKEN", ""}}, "needs the station's token"},
      {"an empty token file", {"--hub", "http://hub", "--hub-token-file", token}, {},
       "holds no token"},
      {"a token with a line break", {"--hub", "http://hub"}, {{"ROMWELL_HUB_TOKEN", "a\rb"}},
       "not visible ASCII"},
      {"a spool without a hub", {"--hub-spool", "x"}, {}, "--hub-spool goes with --hub"},
      {"a bound of nothing", {"--hub", "http://hub", "--hub-spool-max", "0"}, {}, "expected MiB"},
      {"certificates for a plain http hub", {"--hub", "http://hub", "--hub-ca", token},
       {{"ROMWELL_HUB_TOKEN", kToken}}, "--hub-ca goes with an https:// hub"},
      {"certificates without a hub", {"--hub-ca", token}, {}, "--hub-ca goes with --hub"},
      {"a certificates file that is not there", {"--hub", "https://hub", "--hub-ca", "no.pem"},
       {{"ROMWELL_HUB_TOKEN", kToken}}, "--hub-ca no.pem: no such file"},
      {"a certificates file without a certificate", {"--hub", "https://hub", "--hub-ca", token},
       {{"ROMWELL_HUB_TOKEN", kToken}}, "holds no PEM certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("s.sld");
    // The script is the good one from SetUp and no unit is started, so status 2 together with the
    // expected words points to the option check.
    const ProgramRun r = run_program("romwell-run", args, c.env, dir.path(), 30s);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_EQ(r.err.find(kToken), std::string::npos);
  }
}

}  // namespace
}  // namespace romwell::itest
