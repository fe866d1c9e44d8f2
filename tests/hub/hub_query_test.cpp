// romwell-hub's read API on both databases: the units' search by each field and by dates,
// newest first; a run's record; CSV; the stations' ports; the pass rate per hour; the read
// tokens; the live feed; the dashboard's files.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QUrl>

#include "hub_test_support.h"

namespace romwell::hubtest {
namespace {

using namespace std::chrono_literals;
using HubQuery = BackendTest;

// Six runs on two stations: run 1..4 of st1, 5..6 of st2, an hour apart from 10:00, the
// third a failure, the sixth with two uploads (the second its last).
void fill(const Hub& hub) {
  // The station's own start line belongs to no run. With three lines for each of the four runs it
  // makes the 13 counted below.
  std::vector<QJsonObject> st1 = {start_line("2026-12-16T09:59:00.000Z")};
  for (int n = 1; n <= 4; ++n) {
    // Run n starts at hour 10 + (n - 1), so n = 1 gives 10:00 and n = 4 gives 13:00. The leading 1
    // is fixed text, so this holds for one-digit offsets only.
    const std::string time = "2026-12-16T1" + std::to_string(n - 1) + ":00:00.000Z";
    // Run 4 shares unit 4711 with run 6 of the other station, so a search by unit must cross
    // stations and a search by both must tell them apart.
    for (const QJsonObject& l : unit_run(n, n == 4 ? "4711" : "u" + std::to_string(n),
                                         sha_of(std::to_string(n)), time,
                                         n == 3 ? "upload failed" : "completed")) {
      st1.push_back(l);
    }
  }
  // A failed ASSERT leaves only this function, not the test that called it. It also needs a
  // function returning void, so fill cannot be made to return a value without changing these
  // checks.
  ASSERT_EQ(stored(hub.post(body_of(st1))), 13);
  // The second station sends under a stream of its own, and its run names are built from that
  // stream.
  const std::string other = "20261216T140000Z-00000002";
  std::vector<QJsonObject> st2;
  for (int n = 5; n <= 6; ++n) {
    const std::string run = run_id(n, other);
    // The hours go on where the first station stopped: 9 + 5 = 14 and 9 + 6 = 15, so all six runs
    // have different start hours and a clear newest-first order.
    const std::string hour = std::to_string(9 + n);
    st2.push_back(unit_start_line(run, "COM1", n == 6 ? "4711" : "u5", "2026-12-16T" + hour + ":00:00.000Z"));
    // The extra upload comes three seconds before the run's other one. Searches and the unit's
    // summary can then be checked for the first upload and the last one separately.
    if (n == 6) st2.push_back(upload_line(run, "COM1", sha_of("boot"), "2026-12-16T15:00:02.000Z"));
    st2.push_back(upload_line(run, "COM1", sha_of(std::to_string(n)), "2026-12-16T" + hour + ":00:05.000Z"));
    st2.push_back(end_line(run, "COM1", "completed", "2026-12-16T" + hour + ":00:06.000Z"));
  }
  // Run 5 has three lines and run 6 has four, which makes 7. The lines do not name their station:
  // the token they are posted with decides it.
  ASSERT_EQ(stored(hub.post(body_of(st2, 1, other), "tok-st2")), 7);
}

// Keeps the order of the answer, so comparing the result with a list checks the sorting as well as
// the selection. An answer that is no JSON array gives an empty list, so callers check the status
// first.
std::vector<std::string> runs_of(const Response& r) {
  std::vector<std::string> out;
  for (const QJsonValue& v : r.json().array()) out.push_back(v["run"].toString().toStdString());
  return out;
}

TEST_P(HubQuery, theUnitsAreFoundByEachFieldNewestFirst) {
  Hub hub(db_);
  fill(hub);
  // Each prefix lacks the last digit of the run's four-digit number: s + "3" is run 0003 of the
  // first station, o + "6" run 0006 of the second.
  const std::string s = "20261216T131500Z-3f9c02ab-000";
  const std::string o = "20261216T140000Z-00000002-000";
  // Both ends of a range count by the run's start: from 11:00 to 13:00 finds runs 2, 3 and 4. An
  // offset is converted, so 12:00 at +01:00 is 11:00 UTC and run 2 is still in; its plus sign is
  // written %2B because a bare one can be read as a space. A date alone as the upper end means the
  // start of that day, before all six runs. A limit keeps the newest.
  const struct {
    std::string query;
    std::vector<std::string> runs;
  } cases[] = {
      {"", {o + "6", o + "5", s + "4", s + "3", s + "2", s + "1"}},
      {"unit_id=4711", {o + "6", s + "4"}},
      {"run=" + s + "2", {s + "2"}},
      {"station=st2", {o + "6", o + "5"}},
      {"sha256=" + sha_of("3"), {s + "3"}},
      {"sha256=" + sha_of("boot"), {o + "6"}},   // any upload of the run, not only its last
      {"sha256=" + sha_of("nothing"), {}},
      {"from=2026-12-16T11:00:00Z&to=2026-12-16T13:00:00Z", {s + "4", s + "3", s + "2"}},
      {"from=2026-12-16T12:00:00%2B01:00", {o + "6", o + "5", s + "4", s + "3", s + "2"}},
      {"to=2026-12-16", {}},
      {"unit_id=4711&station=st1", {s + "4"}},
      {"limit=2", {o + "6", o + "5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // The first case leaves a bare question mark at the end of the path, which must count as no
    // filter at all.
    const Response r = hub.get("/api/v1/units?" + c.query);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(runs_of(r), c.runs);
  }
  // The issue's own path answers the same.
  EXPECT_EQ(hub.get("/api/units?unit_id=4711").body, hub.get("/api/v1/units?unit_id=4711").body);

  // Run 6 is the one with two uploads, so it shows how several lines are folded into one unit: the
  // start time from its first line, the end and outcome from its last.
  const QJsonObject six = hub.get("/api/v1/units?run=" + o + "6").json().array()[0].toObject();
  EXPECT_EQ(six["unit_id"].toString(), "4711");
  EXPECT_EQ(six["station"].toString(), "st2");
  EXPECT_EQ(six["port"].toString(), "COM1");
  EXPECT_EQ(six["outcome"].toString(), "completed");
  EXPECT_EQ(six["started"].toString(), "2026-12-16T15:00:00.000Z");
  EXPECT_EQ(six["ended"].toString(), "2026-12-16T15:00:06.000Z");
  EXPECT_EQ(six["sha256"].toString().toStdString(), sha_of("6")) << "the last upload's";
  EXPECT_EQ(six["file"].toString(), "fw.bin");
  EXPECT_EQ(six["size"].toInt(), 12345);
  EXPECT_EQ(six["sum"].toString(), "3f2a");
  // Both uploads stay listed in the order they were sent, although the unit's own digest field
  // shows just the last.
  ASSERT_EQ(six["uploads"].toArray().size(), 2);
  EXPECT_EQ(six["uploads"][0]["sha256"].toString().toStdString(), sha_of("boot"));
}

TEST_P(HubQuery, aRunsRecordIsItsLinesInOrder) {
  Hub hub(db_);
  fill(hub);
  // Run 6 again: its two uploads in a row would show a record that keeps one line of each kind.
  const Response r = hub.get("/api/v1/runs/20261216T140000Z-00000002-0006");
  ASSERT_EQ(r.status, 200);
  std::vector<std::string> events;
  for (const QJsonValue& v : r.json().array()) events.push_back(v["event"].toString().toStdString());
  EXPECT_EQ(events, (std::vector<std::string>{"unit_start", "upload", "upload", "end"}));
  // A run the hub has no line of is an error, not an empty record.
  EXPECT_EQ(hub.get("/api/v1/runs/20261216T140000Z-00000002-0099").status, 404);
}

TEST_P(HubQuery, theSearchComesAsCsvWithEveryCellSafeForASpreadsheet) {
  Hub hub(db_);
  // The unit's identity holds all that is awkward in one cell: a leading equals sign, double
  // quotes and a comma.
  const std::string run = run_id(1);
  ASSERT_EQ(stored(hub.post(body_of({unit_start_line(run, "COM3", "=HYPERLINK(\"x\"),1", "2026-12-16T10:00:00.000Z"),
                                     end_line(run, "COM3", "completed", "2026-12-16T10:00:06.000Z")}))),
            2);
  const Response r = hub.get("/api/v1/units?format=csv");
  ASSERT_EQ(r.status, 200);
  // Compares the start only, so a charset may follow the type.
  EXPECT_EQ(r.headers.at("content-type").rfind("text/csv", 0), 0u);
  // The apostrophe put before the equals sign makes a spreadsheet take the cell as text and not as
  // a formula. The inner quotes are doubled and the whole cell is quoted because of them and the
  // comma. The run has no upload, so file, size, sum and digest are empty and the count is 0.
  EXPECT_EQ(r.body.toStdString(),
            "run,unit_id,station,port,outcome,started,ended,file,size,sum,sha256,uploads\r\n" +
                run + ",\"'=HYPERLINK(\"\"x\"\"),1\",st1,COM3,completed,2026-12-16T10:00:00.000Z,"
                      "2026-12-16T10:00:06.000Z,,,,,0\r\n");
}

TEST_P(HubQuery, theStatsCountPassesAndFailuresPerHour) {
  Hub hub(db_);
  fill(hub);
  const QJsonObject all = hub.get("/api/v1/stats").json().object();
  EXPECT_EQ(all["passed"].toInt(), 5);
  EXPECT_EQ(all["failed"].toInt(), 1);
  // Only run 3 failed, so 5 of 6 passed.
  EXPECT_DOUBLE_EQ(all["pass_rate"].toDouble(), 5.0 / 6.0);
  const QJsonArray hours = all["hours"].toArray();
  ASSERT_EQ(hours.size(), 6);
  // The hours come oldest first, unlike the units: 10:00 is at index 0, so index 2 is 12:00, the
  // hour of the failed run. Its rate is 0 of 1.
  EXPECT_EQ(hours[2]["hour"].toString(), "2026-12-16T12:00:00Z");
  EXPECT_EQ(hours[2]["failed"].toInt(), 1);
  EXPECT_DOUBLE_EQ(hours[2]["pass_rate"].toDouble(), 0.0);
  // The range takes in run 3 at 12:00, a failure, and run 4 at 13:00, a pass: two hours with one
  // run each.
  const QJsonObject some =
      hub.get("/api/v1/stats?from=2026-12-16T12:00:00Z&to=2026-12-16T13:30:00Z").json().object();
  EXPECT_EQ(some["passed"].toInt(), 1);
  EXPECT_EQ(some["failed"].toInt(), 1);
  EXPECT_EQ(some["hours"].toArray().size(), 2);
}

TEST_P(HubQuery, theStationsShowTheirPortsLastState) {
  Hub hub(db_);
  fill(hub);
  const std::string run = "20261216T131500Z-3f9c02ab-0009";
  // Numbering starts at 40 because fill has used 1 to 13 of this stream; a number used before
  // would be counted as a duplicate and not stored. The gap between 13 and 40 is accepted. There
  // is no end line, so the port stays busy.
  ASSERT_EQ(stored(hub.post(body_of({unit_start_line(run, "COM4", "9", "2026-12-16T16:00:00.000Z"),
                                     upload_line(run, "COM4", sha_of("x"), "2026-12-16T16:00:01.000Z", 8, 2)},
                                    40))),
            2);
  const QJsonArray stations = hub.get("/api/v1/stations").json().array();
  ASSERT_EQ(stations.size(), 2);
  const QJsonObject st1 = stations[0].toObject();
  EXPECT_EQ(st1["station"].toString(), "st1");
  EXPECT_EQ(st1["host"].toString(), "line3");
  const QJsonArray ports = st1["ports"].toArray();
  ASSERT_EQ(ports.size(), 2);
  EXPECT_EQ(ports[0]["port"].toString(), "COM3");
  // COM3 had four runs, the third a failure. The port shows only the last of them, run 4, which
  // completed.
  EXPECT_EQ(ports[0]["state"].toString(), "done");
  EXPECT_EQ(ports[0]["verdict"].toString(), "passed");
  EXPECT_EQ(ports[0]["unit_id"].toString(), "4711");
  EXPECT_EQ(ports[1]["port"].toString(), "COM4");
  EXPECT_EQ(ports[1]["state"].toString(), "loading");
  EXPECT_EQ(ports[1]["unit_id"].toString(), "9");
  // The upload line was made with 8 and 2 as its last arguments: 2 of 8 is 0.25.
  EXPECT_DOUBLE_EQ(ports[1]["progress"].toDouble(), 0.25);
  // The second station never sent a start line of its own, yet it is listed with the port its runs
  // named.
  EXPECT_EQ(stations[1]["ports"][0]["port"].toString(), "COM1");
}

TEST_P(HubQuery, aBadQueryIsRefusedWithItsReason) {
  Hub hub(db_);
  // In turn: an unknown key, a word for a time, a limit of zero, a limit that is no number, an
  // unknown format, a key given twice, and a time without its date. A misspelt key must fail,
  // since ignoring it would return every unit as if it had matched.
  for (const char* query : {"/api/v1/units?unitid=1", "/api/v1/units?from=yesterday",
                            "/api/v1/units?limit=0", "/api/v1/units?limit=x",
                            "/api/v1/units?format=xml", "/api/v1/units?run=a&run=b",
                            "/api/v1/stats?to=13:00"}) {
    SCOPED_TRACE(query);
    const Response r = hub.get(query);
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(r.json().object()["error"].toString().isEmpty());
  }
  EXPECT_EQ(hub.get("/api/v1/nothing").status, 404);
  // A known path asked with the wrong method is 405, while an unknown path is 404. The lines path
  // is for posting, so reading it is refused even with a station's token.
  EXPECT_EQ(http(hub.port(), "POST", "/api/v1/units", "x").status, 405);
  EXPECT_EQ(hub.get("/api/v1/lines", "tok-st1").status, 405);
}

TEST_P(HubQuery, readsNeedAReadTokenWhenTheHubHasReadTokens) {
  // Declared before the hub, so it is destroyed after it and the tokens file exists as long as the
  // hub runs.
  TempFolder folder;
  const std::string readers = folder.write(
      "readers", "dashboard " + sha_of("tok-read") + "\n");
  Hub hub(db_, {"--read-tokens", readers});
  // Stations still post with their own tokens; the read tokens do not change that.
  fill(hub);
  EXPECT_EQ(hub.get("/api/v1/health").status, 200) << "the health check needs none";
  for (const char* path : {"/api/v1/units", "/api/units", "/api/v1/stations", "/api/v1/stats",
                           "/api/v1/runs/20261216T131500Z-3f9c02ab-0001", "/api/v1/events"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(hub.get(path).status, 401);
    EXPECT_EQ(hub.get(path, "tok-st1").status, 401) << "a station's token reads nothing";
  }
  const Response r = hub.get("/api/v1/units", "tok-read");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json().array().size(), 6);
}

// The live feed: each line stored is sent as it is stored, none that was refused or a
// duplicate.
TEST_P(HubQuery, theFeedSendsEachStoredLineOnce) {
  Hub hub(db_);
  // The feed's answer stays open, so the test reads from a plain socket of its own while it posts
  // through the hub's helper.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(hub.port()));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // A tenth of a second. Without it recv would block while the feed is quiet, and the wait below
  // could never reach its own time limit.
  timeval timeout{0, 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string in;
  // Adds what arrives to the text read so far and searches all of it, so a text split over two
  // reads is still found. A read that times out adds nothing and is tried again, for up to ten
  // seconds.
  const auto read_until = [&](const std::string& text) {
    return itest::wait_for([&] {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) in.append(buffer, static_cast<std::size_t>(n));
      return in.find(text) != std::string::npos;
    }, 10s);
  };
  // The feed's greeting shows that the hub has taken up this listener. Lines posted earlier could
  // be stored before it listens and would then be missing.
  ASSERT_TRUE(read_until("live feed\n\n")) << in;
  EXPECT_NE(in.find("Content-Type: text/event-stream"), std::string::npos) << in;
  const auto lines = unit_run(1, "4711", sha_of("a"), "2026-12-16T10:00:00.000Z", "completed");
  ASSERT_EQ(stored(hub.post(body_of(lines))), 3);
  // The same three lines again are all duplicates: the request succeeds but must send nothing.
  ASSERT_EQ(hub.post(body_of(lines)).status, 200);
  // A good line followed by a broken one: the whole request is refused, so the good line must not
  // reach the feed either.
  ASSERT_EQ(hub.post(body_of({lines[0]}) + "x\n").status, 400);
  // The end line is the last of the three, so the events before it have arrived too.
  ASSERT_TRUE(read_until("\"event\":\"end\"")) << in;
  std::size_t events = 0;
  for (std::size_t at = in.find("data: "); at != std::string::npos; at = in.find("data: ", at + 1)) {
    ++events;
    const std::size_t end = in.find('\n', at);
    // Skips the six characters of the field name, its colon and the space, and takes the rest of
    // that line as one JSON object.
    const QJsonObject item = QJsonDocument::fromJson(QByteArray::fromStdString(in.substr(at + 6, end - at - 6))).object();
    EXPECT_EQ(item["station"].toString(), "st1");
    EXPECT_EQ(item["stream"].toString(), kStream);
    // The hub is new and the request was numbered from 1, so the first event carries number 1, the
    // second 2 and the third 3.
    EXPECT_EQ(item["seq"].toInt(), static_cast<int>(events));
    EXPECT_EQ(item["line"].toObject(), lines[events - 1]);
  }
  EXPECT_EQ(events, 3u);
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Backends, HubQuery, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         backend_name);

// The dashboard's files: served without a token even where reads need one (they hold no data),
// each with the policy that lets the page load only itself and talk only to this hub.
TEST(HubPage, theDashboardIsServedWithItsPolicyAndWithoutAToken) {
  TempFolder folder;
  // Read tokens are set so that the requests below, which send none, show that the page does not
  // depend on them.
  Hub hub("", {"--read-tokens", folder.write("readers", "wall " + sha_of("tok-read") + "\n")});
  // Each file is known by a piece of text it must contain, so an empty answer or another file
  // under the right type would fail.
  const struct {
    const char* path;
    const char* type;
    const char* holds;
  } files[] = {
      {"/", "text/html", "/dashboard/dashboard.js"},
      {"/dashboard/dashboard.js", "text/javascript", "sessionStorage"},
      {"/dashboard/dashboard.css", "text/css", ".tile"},
      {"/dashboard/icon.svg", "image/svg+xml", "<svg"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    const Response r = hub.get(f.path);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.at("content-type").rfind(f.type, 0), 0u) << r.headers.at("content-type");
    EXPECT_NE(r.body.indexOf(f.holds), -1);
    const std::string policy = r.headers.at("content-security-policy");
    for (const char* part : {"default-src 'none'", "script-src 'self'", "connect-src 'self'",
                             "frame-ancestors 'none'"}) {
      EXPECT_NE(policy.find(part), std::string::npos) << policy;
    }
    // Keywords such as 'unsafe-inline' and 'unsafe-eval' would let inline or evaluated code run
    // again, whatever the other parts say.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    // Tells the browser to keep to the type it was sent and not to guess one from the content.
    EXPECT_EQ(r.headers.at("x-content-type-options"), "nosniff");
  }
  // The page runs under that policy only if it has no inline script, style or handler.
  const QByteArray page = hub.get("/").body;
  // A script tag without attributes has its code in the page; one that names a source file does
  // not match this text.
  EXPECT_EQ(page.indexOf("<script>"), -1);
  EXPECT_EQ(page.indexOf("<style"), -1);
  EXPECT_EQ(page.indexOf(" style="), -1);
  // Finds an attribute such as onclick= after white space, with or without blanks before the
  // equals sign.
  EXPECT_FALSE(QString::fromUtf8(page).contains(QRegularExpression(R"(\son[a-z]+\s*=)")));
  EXPECT_EQ(hub.get("/api/v1/stations").status, 401) << "the data still needs the token";
  EXPECT_EQ(http(hub.port(), "POST", "/", "x").status, 405);
  // An unknown name under the dashboard's folder is not answered with the page itself.
  EXPECT_EQ(hub.get("/dashboard/other.js").status, 404);
}

}  // namespace
}  // namespace romwell::hubtest
