// Test support for romwell-hub: the real program as a child on a free port, a PostgreSQL
// server of the test's own (initdb and postgres in a temporary folder, as an unprivileged
// user when the tests run as root), a blocking HTTP client, and record lines to post.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/child_process.h"
#include "run_tool_support.h"
#include "testing/temp_folder.h"

namespace romwell::hubtest {

using itest::ChildProcess;
using sim::TempFolder;

// A free TCP port on 127.0.0.1 (bound and released: the test binds it next).
int free_port();

// A PostgreSQL server in a temporary folder on 127.0.0.1: user "hub" with a password (over
// TCP the server asks for it), a fresh database per call of create().
class PgServer {
 public:
  PgServer();
  ~PgServer();
  // Why none could be started; empty when it runs.
  const std::string& failure() const { return failure_; }
  int port() const { return port_; }
  static constexpr const char* kPassword = "hub-test-password";
  // A new database; its postgresql:// address.
  std::string create(const std::string& name);
  // Runs SQL as the server's superuser in `database`; false when psql failed.
  bool sql(const std::string& database, const std::string& statement);
  void stop();
  bool start();
  std::filesystem::path passwordFile() const { return folder_.path() / "password"; }

 private:
  std::filesystem::path bin(const char* program) const;
  TempFolder folder_;
  std::filesystem::path binDir_;
  std::filesystem::path data_;
  std::optional<itest::RunAs> runAs_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
  std::string failure_;
};

// The one server of a test program, started at its first use.
PgServer& postgres();

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  QByteArray body;
  QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

// One request on a connection of its own; status 0 when the hub did not answer.
Response http(int port, const std::string& method, const std::string& path,
              const QByteArray& body = {}, const std::string& token = {});

// An HTTPS request by curl, the server's certificate checked against the PEM file `ca` (and
// the address): the status, 0 when no HTTP answer came (the connection or its check failed).
int https_status(int port, const std::string& path, const std::string& ca);

// romwell-hub with its own folder: a tokens file (station "st1" with token "tok-st1", "st2"
// with "tok-st2"), on a free port of 127.0.0.1.
class Hub {
 public:
  // `db` empty: a SQLite file in the folder. `ca` given: the hub serves HTTPS (`extra` holds
  // its --cert and --key), and its start is checked over HTTPS against that certificate.
  Hub(std::string db, std::vector<std::string> extra = {}, std::string shellPrefix = {},
      std::string ca = {});
  ~Hub();
  // Starts (again) on the same database and port; false when it did not come up.
  bool start();
  void kill();
  int port() const { return port_; }
  const TempFolder& folder() const { return folder_; }
  std::string errors() const;
  Response post(const QByteArray& body, const std::string& token = "tok-st1") const {
    return http(port_, "POST", "/api/v1/lines", body, token);
  }
  Response get(const std::string& path, const std::string& token = {}) const {
    return http(port_, "GET", path, {}, token);
  }
  ChildProcess* process() { return child_.get(); }
  std::string db() const { return db_; }

 private:
  TempFolder folder_;
  std::string db_;
  std::vector<std::string> extra_;
  std::string shellPrefix_;
  std::string ca_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

// A program run's stream id and a unit's run id in it.
inline constexpr const char* kStream = "20261216T131500Z-3f9c02ab";
std::string run_id(int count, const std::string& stream = kStream);

// Valid record lines (as JSON objects), stamped with a time from `time`.
QJsonObject start_line(const std::string& time = "2026-12-16T13:15:00.026Z");
QJsonObject unit_start_line(const std::string& run, const std::string& unit,
                            const std::string& unitId, const std::string& time);
QJsonObject upload_line(const std::string& run, const std::string& unit, const std::string& sha,
                        const std::string& time, int blocks = 7, int sent = 7);
QJsonObject end_line(const std::string& run, const std::string& unit, const std::string& outcome,
                     const std::string& time);

// The body of a request: one item a line, seq counting from `firstSeq`.
QByteArray body_of(const std::vector<QJsonObject>& lines, long long firstSeq = 1,
                   const std::string& stream = kStream);

// A run of one unit, its four lines: unit_start, upload, end (and no start).
std::vector<QJsonObject> unit_run(int count, const std::string& unitId, const std::string& sha,
                                  const std::string& startTime, const std::string& outcome,
                                  const std::string& unit = "COM3");

// The two databases every case runs on; db_ is the address to give the hub (empty: SQLite in
// the hub's folder), a new PostgreSQL database for each test.
enum class Backend { Sqlite, Postgres };
std::string backend_name(const ::testing::TestParamInfo<Backend>& info);

class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  std::string db_;
};

int stored(const Response& r);
int duplicates(const Response& r);

// 64 hexadecimal digits made from `seed`.
std::string sha_of(const std::string& seed);

}  // namespace romwell::hubtest
