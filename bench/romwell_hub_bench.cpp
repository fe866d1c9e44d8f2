// romwell-hub's figures: ingest from 50 simulated stations (50 clients posting batches at
// once) into SQLite and into PostgreSQL, in record lines per second; and a unit's search
// among 1 million runs, in milliseconds (the database filled by SQL in one transaction).
//   romwell-hub-bench [--quick]
// PostgreSQL is a server of the bench's own (as the tests start one).
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "hub_test_support.h"

using namespace romwell::hubtest;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// 50 clients, each a station's program run of its own, posting `batches` requests of
// `lines` lines; the record lines stored per second over the whole.
double ingest(const Hub& hub, int clients, int batches, int lines) {
  std::atomic<int> failures{0};
  std::atomic<long> stored_lines{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      char stream[32];
      std::snprintf(stream, sizeof stream, "20261216T131500Z-%08x", 0x1000 + c);
      long long seq = 1;
      for (int b = 0; b < batches; ++b) {
        std::vector<QJsonObject> body;
        int unit = b * lines;
        while (static_cast<int>(body.size()) < lines) {
          ++unit;
          for (const QJsonObject& l : unit_run(unit, "u" + std::to_string(c) + "-" + std::to_string(unit),
                                               sha_of(std::to_string(unit)), "2026-12-16T13:15:01.226Z",
                                               "completed")) {
            QJsonObject line = l;
            line["run"] = QString::fromStdString(run_id(unit, stream));
            body.push_back(line);
          }
        }
        body.resize(static_cast<std::size_t>(lines));
        const Response r = hub.post(body_of(body, seq, stream), c % 2 ? "tok-st2" : "tok-st1");
        seq += lines;
        if (r.status != 200) {
          ++failures;
        } else {
          stored_lines += stored(r);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double s = seconds_since(start);
  if (failures) std::fprintf(stderr, "  %d requests failed\n", failures.load());
  return static_cast<double>(stored_lines.load()) / s;
}

bool fill(QSqlDatabase& db, bool pg, int runs) {
  const QString series =
      pg ? QString("SELECT x FROM generate_series(1, %1) AS x").arg(runs)
         : QString("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                   "SELECT x FROM c")
               .arg(runs);
  // A run every 30 s from 2026-01-01 (times in the record's form), 1000 units' ids repeating
  // over a few hundred thousand ids, one upload each.
  const QString time =
      pg ? "to_char(TIMESTAMP '2026-01-01' + x * INTERVAL '30 seconds', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"
         : "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (x * 30) || ' seconds')";
  const QString statements[] = {
      "INSERT INTO runs (run, stream, station, port, unit_id, outcome, started, ended) SELECT "
      "'20260101T000000Z-0000beef-' || x, '20260101T000000Z-0000beef', 'st1', 'COM3', "
      "'u' || (x % 300000), CASE WHEN x % 10 = 0 THEN 'stopped' ELSE 'completed' END, " + time +
          ", " + time + " FROM (" + series + ") AS s",
      "INSERT INTO uploads (stream, seq, run, file, size, sum, sha256, ok, time) SELECT "
      "'20260101T000000Z-0000beef', x, '20260101T000000Z-0000beef-' || x, 'fw.bin', 5000, "
      "'3f2a', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' || (x % 1000 + 100000), "
      "true, " + time + " FROM (" + series + ") AS s",
  };
  QSqlQuery q(db);
  if (!q.exec("BEGIN")) return false;
  for (const QString& s : statements) {
    if (!q.exec(s)) {
      std::fprintf(stderr, "fill: %s\n", q.lastError().text().toUtf8().constData());
      return false;
    }
  }
  if (!q.exec("COMMIT")) return false;
  q.exec(pg ? "ANALYZE" : "ANALYZE");
  return true;
}

// The median time of `n` searches, in milliseconds, each a request to the hub.
double search_ms(const Hub& hub, const std::vector<std::string>& paths, int n) {
  std::vector<double> times;
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    const Response r = hub.get(paths[static_cast<std::size_t>(i) % paths.size()]);
    times.push_back(seconds_since(start) * 1000);
    if (r.status != 200 || r.json().array().isEmpty()) {
      std::fprintf(stderr, "search %s: %d %s\n", paths[0].c_str(), r.status, r.body.left(200).constData());
    }
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int runs = quick ? 100000 : 1000000;
  std::printf("| Figure | Database | Measured | Goal | Met |\n|---|---|---|---|---|\n");
  for (const bool pg : {false, true}) {
    std::string address;
    std::string name = pg ? "PostgreSQL" : "SQLite";
    if (pg) {
      if (!postgres().failure().empty()) {
        std::fprintf(stderr, "no PostgreSQL: %s\n", postgres().failure().c_str());
        continue;
      }
      address = postgres().create("bench" + std::to_string(::getpid()));
    }
    Hub hub(address);
    const double rate = ingest(hub, 50, quick ? 4 : 20, 100);
    std::printf("| ingest, 50 clients posting 100-line batches (%s lines) | %s | %.0f lines/s | >= 5000 | %s |\n",
                quick ? "20000" : "100000", name.c_str(), rate, rate >= 5000 ? "yes" : "**no**");
    std::fflush(stdout);

    QSqlDatabase db = QSqlDatabase::addDatabase(pg ? "QPSQL" : "QSQLITE", QString::fromStdString(name));
    if (pg) {
      db.setHostName("127.0.0.1");
      db.setPort(postgres().port());
      db.setUserName("hub");
      db.setPassword(PgServer::kPassword);
      db.setDatabaseName(QString::fromStdString(address.substr(address.rfind('/') + 1)));
    } else {
      db.setDatabaseName(QString::fromStdString(hub.db()));
    }
    if (!db.open() || !fill(db, pg, runs)) {
      std::fprintf(stderr, "cannot fill the %s database\n", name.c_str());
      continue;
    }
    db.close();
    std::vector<std::string> units;
    for (int i = 0; i < 20; ++i) units.push_back("/api/v1/units?unit_id=u" + std::to_string(1000 + i * 7919));
    const double unit = search_ms(hub, units, 41);
    std::printf("| a unit's search (unit_id) among %d runs, median of 41 | %s | %.1f ms | < 50 ms | %s |\n",
                runs, name.c_str(), unit, unit < 50 ? "yes" : "**no**");
    std::vector<std::string> shas;
    for (int i = 0; i < 20; ++i) {
      shas.push_back("/api/v1/units?limit=100&sha256=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" +
                     std::to_string(100000 + i * 37));
    }
    const double sha = search_ms(hub, shas, 41);
    std::printf("| an image's search (sha256, 100 newest of ~%d) among %d runs, median of 41 | %s | %.1f ms | < 50 ms | %s |\n",
                runs / 1000, runs, name.c_str(), sha, sha < 50 ? "yes" : "**no**");
    const double window = search_ms(hub, {"/api/v1/units?from=2026-01-20&to=2026-01-21&limit=100"}, 41);
    std::printf("| a day's runs (from, to; 100 newest) among %d runs, median of 41 | %s | %.1f ms | report it | yes |\n",
                runs, name.c_str(), window);
    std::fflush(stdout);
  }
  return 0;
}
