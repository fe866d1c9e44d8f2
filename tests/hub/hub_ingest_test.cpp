// romwell-hub's ingest against SQLite and against a PostgreSQL server of the test's own: the
// same cases on both. Each line is stored once, a request whole or not at all, a bad request
// changes nothing, tokens are checked and revoked, and a hub or a database that goes away
// loses nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "hub_test_support.h"

namespace romwell::hubtest {
namespace {

using namespace std::chrono_literals;

using HubIngest = BackendTest;


// The lines of a run's record the hub holds (0 when it knows no such run).
qsizetype record_size(const Hub& hub, const std::string& run) {
  const Response r = hub.get("/api/v1/runs/" + run);
  return r.status == 200 ? r.json().array().size() : 0;
}

qsizetype units_count(const Hub& hub) {
  return hub.get("/api/v1/units?limit=100000").json().array().size();
}

TEST_P(HubIngest, eachLineIsStoredOnceAndDuplicatesAreCounted) {
  Hub hub(db_);
  std::vector<QJsonObject> lines = {start_line()};
  for (const QJsonObject& l : unit_run(1, "4711", sha_of("a"), "2026-12-16T13:15:01.226Z", "completed")) {
    lines.push_back(l);
  }
  const Response first = hub.post(body_of(lines));
  ASSERT_EQ(first.status, 200) << first.body.toStdString();
  EXPECT_EQ(stored(first), 4);
  EXPECT_EQ(duplicates(first), 0);

  // Sent again with two new lines after them (a station's retry after a lost answer).
  std::vector<QJsonObject> more = lines;
  more.push_back(unit_start_line(run_id(2), "COM4", "4712", "2026-12-16T13:16:00.000Z"));
  more.push_back(end_line(run_id(2), "COM4", "stopped", "2026-12-16T13:16:09.000Z"));
  const Response again = hub.post(body_of(more));
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(stored(again), 2);
  EXPECT_EQ(duplicates(again), 4);

  // One key twice in a request: the first is kept.
  QByteArray twice = body_of({end_line(run_id(3), "COM3", "completed", "2026-12-16T13:17:00.000Z")}, 7);
  twice += body_of({end_line(run_id(3), "COM3", "stopped", "2026-12-16T13:17:00.000Z")}, 7);
  const Response both = hub.post(twice);
  EXPECT_EQ(stored(both), 1);
  EXPECT_EQ(duplicates(both), 1);

  EXPECT_EQ(record_size(hub, run_id(1)), 3);
  EXPECT_EQ(record_size(hub, run_id(2)), 2);
  const QJsonArray third = hub.get("/api/v1/runs/" + run_id(3)).json().array();
  ASSERT_EQ(third.size(), 1);
  EXPECT_EQ(third[0].toObject().value("outcome").toString(), "completed");
  EXPECT_EQ(units_count(hub), 3);
}

TEST_P(HubIngest, aRefusedRequestStoresNothingOfIt) {
  Hub hub(db_);
  const std::vector<QJsonObject> good =
      unit_run(1, "4711", sha_of("a"), "2026-12-16T13:15:01.226Z", "completed");
  QJsonObject schema2 = start_line();
  schema2["schema"] = 2;
  QJsonObject unknown = end_line(run_id(1), "COM3", "completed", "2026-12-16T13:15:09.000Z");
  unknown["event"] = "finish";
  QJsonObject noOutcome = end_line(run_id(1), "COM3", "completed", "2026-12-16T13:15:09.000Z");
  noOutcome.remove("outcome");
  QJsonObject badTime = end_line(run_id(1), "COM3", "completed", "2026-12-16 13:15:09");
  QJsonObject badSha = upload_line(run_id(1), "COM3", "9d63", "2026-12-16T13:15:05.000Z");
  const QByteArray item = body_of({good[0]});
  QByteArray thousandAndOne;
  for (int i = 0; i < 1001; ++i) thousandAndOne += body_of({good[0]}, i + 1);
  QByteArray overMiB = body_of(good);
  QJsonObject huge = good[0];
  huge["device"] = QString(1 << 20, 'x');
  overMiB += body_of({huge}, 9);

  const struct {
    const char* name;
    QByteArray body;
    int status;
  } cases[] = {
      {"not JSON", body_of(good) + "{\"stream\":", 400},
      {"no object", body_of(good) + "[1,2]\n", 400},
      {"an unknown line kind", body_of(good) + body_of({unknown}, 9), 400},
      {"a start of schema 2", body_of(good) + body_of({schema2}, 9), 400},
      {"a key missing", body_of(good) + body_of({noOutcome}, 9), 400},
      {"a time of another form", body_of(good) + body_of({badTime}, 9), 400},
      {"a short digest", body_of(good) + body_of({badSha}, 9), 400},
      {"a stream of another form", body_of(good, 1, "20261216T131500Z-3F9C02AB"), 400},
      {"seq 0", body_of(good, 0), 400},
      {"no lines", "\n\n", 400},
      {"1001 items", thousandAndOne, 413},
      {"over 1 MiB", overMiB, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = hub.post(c.body);
    EXPECT_EQ(r.status, c.status) << r.body.toStdString();
    EXPECT_FALSE(r.json().object().value("error").toString().isEmpty()) << r.body.toStdString();
  }
  EXPECT_EQ(record_size(hub, run_id(1)), 0);
  EXPECT_EQ(units_count(hub), 0);
  EXPECT_EQ(hub.get("/api/v1/stations").json().array().size(), 0);
  // The same good lines alone are taken.
  EXPECT_EQ(stored(hub.post(body_of(good))), 3);
}

TEST_P(HubIngest, aStationWritesOnlyWithItsTokenAndARemovedLineRevokesIt) {
  Hub hub(db_);
  const QByteArray body = body_of({start_line()});
  for (const std::string token : {"", "tok-st3", "tok-st1x", "tok-st"}) {
    SCOPED_TRACE(token);
    const Response r = hub.post(body, token);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.headers.count("www-authenticate"), 1u);
  }
  EXPECT_EQ(hub.post(body, "tok-st2").status, 200);
  const QJsonArray stations = hub.get("/api/v1/stations").json().array();
  ASSERT_EQ(stations.size(), 1);
  EXPECT_EQ(stations[0].toObject().value("station").toString(), "st2");

  // st1's line removed: st1 is refused once the hub has read the file again; st2 is not.
  ASSERT_EQ(hub.post(body_of({start_line()}, 2), "tok-st1").status, 200);
  const std::string tokens = itest::read_file(hub.folder().path() / "tokens");
  std::string kept;
  for (const std::string& line : itest::lines_of(tokens)) {
    if (line.rfind("st1 ", 0) != 0) kept += line + "\n";
  }
  hub.folder().write("tokens.new", kept);
  std::filesystem::rename(hub.folder().path() / "tokens.new", hub.folder().path() / "tokens");
  EXPECT_TRUE(itest::wait_for([&] { return hub.post(body_of({start_line()}, 3), "tok-st1").status == 401; }));
  EXPECT_EQ(hub.post(body_of({start_line()}, 4), "tok-st2").status, 200);
  EXPECT_EQ(hub.errors().find("tok-st"), std::string::npos) << "a token in the log";
}

TEST_P(HubIngest, aHubKilledAndStartedAgainHasLostNothing) {
  Hub hub(db_);
  std::vector<QJsonObject> lines;
  for (int n = 1; n <= 50; ++n) {
    for (const QJsonObject& l : unit_run(n, "u" + std::to_string(n), sha_of(std::to_string(n)),
                                         "2026-12-16T13:15:01.226Z", "completed")) {
      lines.push_back(l);
    }
  }
  ASSERT_EQ(stored(hub.post(body_of(lines))), 150);
  hub.kill();
  ASSERT_TRUE(hub.start()) << hub.errors();
  EXPECT_EQ(units_count(hub), 50);
  const Response again = hub.post(body_of(lines));
  EXPECT_EQ(stored(again), 0);
  EXPECT_EQ(duplicates(again), 150);
}

INSTANTIATE_TEST_SUITE_P(Backends, HubIngest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         backend_name);

// A full disk: SQLite under a file-size limit. The request that does not fit is answered 503
// with Retry-After and leaves nothing of itself; what fitted before stays.
TEST(HubFull, aSqliteFileThatCannotGrowAnswers503AndKeepsNothingHalfStored) {
  Hub hub("", {}, "trap '' XFSZ; ulimit -f 256;");
  ASSERT_EQ(hub.get("/api/v1/health").status, 200) << hub.errors();
  int accepted = 0;
  Response refused;
  int batch = 0;
  for (; batch < 200; ++batch) {
    std::vector<QJsonObject> lines;
    for (int n = 0; n < 100; ++n) {
      const int count = batch * 100 + n + 1;
      QJsonObject l = unit_start_line(run_id(count), "COM3", std::string(200, 'u'),
                                      "2026-12-16T13:15:01.226Z");
      lines.push_back(l);
    }
    const Response r = hub.post(body_of(lines, batch * 100 + 1));
    if (r.status != 200) {
      refused = r;
      break;
    }
    accepted += stored(r);
  }
  ASSERT_EQ(refused.status, 503) << refused.body.toStdString() << hub.errors();
  EXPECT_EQ(refused.headers.at("retry-after"), "5");
  EXPECT_TRUE(hub.process()->running()) << "a full file ended the hub";
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(units_count(hub), accepted);
  // Not one line of the refused request: neither its first nor its last run.
  EXPECT_EQ(record_size(hub, run_id(batch * 100 + 1)), 0);
  EXPECT_EQ(record_size(hub, run_id(batch * 100 + 100)), 0);
}

// A full disk, as PostgreSQL shows it: a database that takes no writes. Then writable again:
// the station's retry is stored.
TEST(HubFull, aPostgresThatTakesNoWritesAnswers503AndThenStoresTheRetry) {
  ASSERT_EQ(postgres().failure(), "");
  const std::string name = "full" + std::to_string(::getpid());
  Hub hub(postgres().create(name));
  ASSERT_EQ(stored(hub.post(body_of({start_line()}))), 1);
  ASSERT_TRUE(postgres().sql("postgres", "ALTER DATABASE " + name +
                                             " SET default_transaction_read_only = on"));
  // The setting holds for new sessions: end the hub's own.
  ASSERT_TRUE(postgres().sql("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                         " WHERE datname = '" + name + "'"));
  const QByteArray body =
      body_of(unit_run(1, "4711", sha_of("a"), "2026-12-16T13:15:01.226Z", "completed"), 2);
  const Response refused = hub.post(body);
  EXPECT_EQ(refused.status, 503) << refused.body.toStdString();
  EXPECT_EQ(refused.headers.at("retry-after"), "5");
  ASSERT_TRUE(postgres().sql("postgres", "ALTER DATABASE " + name +
                                             " SET default_transaction_read_only = off"));
  ASSERT_TRUE(postgres().sql("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                         " WHERE datname = '" + name + "'"));
  const Response retry = hub.post(body);
  EXPECT_EQ(retry.status, 200) << retry.body.toStdString();
  EXPECT_EQ(stored(retry), 3);
}

TEST(HubReconnect, aPostgresRestartedUnderTheHubIsReachedAgainOnTheNextRequest) {
  ASSERT_EQ(postgres().failure(), "");
  Hub hub(postgres().create("restart" + std::to_string(::getpid())));
  ASSERT_EQ(stored(hub.post(body_of({start_line()}))), 1);
  postgres().stop();
  const Response down = hub.post(body_of({start_line()}, 2));
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(hub.get("/api/v1/health").status, 503);
  ASSERT_TRUE(postgres().start());
  const Response up = hub.post(body_of({start_line()}, 2));
  EXPECT_EQ(up.status, 200) << up.body.toStdString() << hub.errors();
  EXPECT_EQ(stored(up), 1);
}

}  // namespace
}  // namespace romwell::hubtest
