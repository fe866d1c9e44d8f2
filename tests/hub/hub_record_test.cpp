// The hub fed by the real programs: romwell-run's record of a load on romwell-unit, posted
// as a station posts it, is stored whole and found by the unit's identity and its image's
// digest. And romwell-hub's own command line: --hash-token, --config, the refusals.
#include <gtest/gtest.h>

#include "hub_test_support.h"
#include "run_tool_support.h"

namespace romwell::hubtest {
namespace {

using namespace std::chrono_literals;

// The unit reports serial 4711, the run tool asks for it with the identity command, and the
// pattern's group picks it out of the reply. The tool writes that identity into the record, which
// is how the hub's search can find it.
TEST(HubRecord, aRealRunsRecordIsStoredWholeAndFoundByItsUnitAndImage) {
  itest::UploadRig rig(5000, {"--serial", "4711"});
  ASSERT_TRUE(rig.unit->ready());
  itest::ToolRun run(rig.dir.path(),
                     {"--port", rig.unit->link().string(), "--record", "run.jsonl", "--id-command",
                      "SN^M", "--id-pattern", "Serial: (\\S+)", "s.sld"},
                     itest::kNoComPorts);
  // The record is read only after the tool has ended, so it is complete.
  ASSERT_EQ(run.finish(), 0) << run.err();
  const std::vector<QJsonObject> record = itest::read_record(rig.dir.path() / "run.jsonl");
  ASSERT_GE(record.size(), 4u);
  const std::string runId = record.front()["run"].toString().toStdString();
  // The stream is the run's name without its last part: 20261216T131500Z-3f9c02ab-0001 gives
  // 20261216T131500Z-3f9c02ab. The hub refuses a request whose stream has another form.
  const std::string stream = runId.substr(0, runId.rfind('-'));

  Hub hub("");
  const Response r = hub.post(body_of(record, 1, stream));
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  EXPECT_EQ(stored(r), static_cast<int>(record.size()));
  // The same stream and numbers again, so every line is a duplicate.
  EXPECT_EQ(duplicates(hub.post(body_of(record, 1, stream))), static_cast<int>(record.size()));

  const QJsonArray units = hub.get("/api/v1/units?unit_id=4711").json().array();
  ASSERT_EQ(units.size(), 1);
  const QJsonObject unit = units[0].toObject();
  EXPECT_EQ(unit["run"].toString().toStdString(), runId);
  EXPECT_EQ(unit["outcome"].toString(), "completed");
  EXPECT_EQ(unit["port"].toString().toStdString(), rig.unit->link().string());
  // The digest is worked out here from the image's bytes, so it checks the tool's record and the
  // hub's search against a third source.
  EXPECT_EQ(unit["sha256"].toString().toStdString(), itest::sha256_hex(rig.data));
  EXPECT_EQ(unit["size"].toInt(), 5000);
  EXPECT_EQ(hub.get("/api/v1/units?sha256=" + itest::sha256_hex(rig.data)).json().array().size(), 1);
  // Every line of the record belongs to this one run, so the run's record in the hub is as long as
  // the file.
  EXPECT_EQ(hub.get("/api/v1/runs/" + runId).json().array().size(),
            static_cast<qsizetype>(record.size()));
}

// Runs the hub through a shell so that its standard input can come from a file; with no input
// given the file is empty and a read ends at once. With exec the hub takes the shell's place, so
// the status is its own. Arguments are put in single quotes, so none may contain one.
itest::ProgramRun hub_program(const std::vector<std::string>& args, const std::string& input = {}) {
  TempFolder folder;
  folder.write("in", input);
  std::string command = "exec '" + (itest::bin_dir() / "romwell-hub").string() + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  itest::CollectedRun run({.program = "/bin/sh",
                           .args = {"-c", command + " < '" + folder.file("in") + "'"},
                           .folder = folder.path()});
  return run.finish(30s);
}

TEST(HubProgram, hashTokenPrintsTheTokensLineAndNoSecret) {
  const itest::ProgramRun run = hub_program({"--hash-token", "station-3"}, "s3cr3t\n");
  ASSERT_EQ(run.status, 0) << run.err;
  // The digest is of the token without its line end. The printed line has the form of the tokens
  // file, a name, a space and the digest, so it can be added there as it is.
  EXPECT_EQ(run.out, "station-3 " + sha_of("s3cr3t") + "\n");
  // An empty token is refused, and so is a name with a space, which would break the line's
  // two-part form.
  EXPECT_EQ(hub_program({"--hash-token", "station-3"}, "\n").status, 2);
  EXPECT_EQ(hub_program({"--hash-token", "bad name"}, "x\n").status, 2);
}

TEST(HubProgram, unsafeOrWrongSettingsAreRefusedWithTheirReason) {
  TempFolder folder;
  // The last column is a text the error output must contain, so a refusal for some other reason
  // does not pass as the expected one.
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"a password in the address", {"--db", "postgresql://hub:pw@127.0.0.1:5432/x"}, "password"},
      {"reads open to the network", {"--db", folder.file("h.sqlite"), "--listen", "0.0.0.0:0"},
       "--read-tokens"},
      {"a listen address of another form", {"--listen", "8470"}, "HOST:PORT"},
      {"a certificate without its key", {"--db", folder.file("h.sqlite"), "--cert", "c.pem"}, "--key"},
      {"a config key it does not know", {"--config", folder.write("bad.conf", "PORT=1\n")}, "KEY=VALUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const itest::ProgramRun run = hub_program(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

TEST(HubProgram, theConfigFileGivesWhatTheCommandLineLeavesOut) {
  TempFolder folder;
  // Chosen beforehand because the port has to be written into the config file and the test must
  // know where to connect.
  const int port = free_port();
  // The tokens file is written while this text is being put together, and its path goes into the
  // TOKENS line. The first line, a comment, must be skipped.
  const std::string config = folder.write(
      "hub.conf", "# the service's settings\nDB=" + folder.file("conf.sqlite") +
                      "\nLISTEN=127.0.0.1:" + std::to_string(port) + "\nTOKENS=" +
                      folder.write("tokens", "st1 " + sha_of("tok-st1") + "\n") + "\n");
  ChildProcess hub({.program = itest::bin_dir() / "romwell-hub",
                    .args = {"--config", config},
                    .stderrFile = folder.path() / "err"});
  // The hub needs a moment to open its database and port, so the test asks until it answers; its
  // error output is shown if it never does.
  ASSERT_TRUE(itest::wait_for([&] { return http(port, "GET", "/api/v1/health").status == 200; }))
      << itest::read_file(folder.path() / "err");
  // Each setting is proved by its effect: an answer on this port by LISTEN, the accepted token by
  // TOKENS, and the database file checked next by DB.
  EXPECT_EQ(http(port, "POST", "/api/v1/lines", body_of({start_line()}), "tok-st1").status, 200);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "conf.sqlite"));
}

}  // namespace
}  // namespace romwell::hubtest
