// Ports on the network: romwell-run and the port itself against romwell-unit behind ser2net,
// the serial device server, speaking RFC 2217 (or, in raw mode, the bare bytes) on the
// loopback address.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "harness/port_test_support.h"
#include "harness/pty_support.h"
#include "harness/ser2net_process.h"
#include "harness/unit_process.h"
#include "port/any_com_port.h"
#include "port/qt_wait.h"
#include "testing/settings_file.h"

namespace romwell {
namespace {

using namespace std::chrono_literals;
using itest::TempDir;
using itest::UnitProcess;
namespace fs = std::filesystem;

constexpr char kPortFailure[] =
    "Timeout error! RS232 connection failure! Please check RS232 connection. Exiting script.";

using itest::contains;

// A romwell-unit with a store folder, and ser2net in front of its pseudo-terminal.
class NetworkPortTest : public testing::Test {
 protected:
  void SetUp() override {
    program_ = itest::find_ser2net();
    if (!program_) {
      GTEST_SKIP() << "ser2net is not installed (scripts/ensure-packages.sh ser2net)";
    }
  }

  void start(const std::vector<std::string>& unit_args = {},
             itest::Ser2net::Mode mode = itest::Ser2net::Mode::Rfc2217) {
    fs::create_directory(dir_.path() / "store");
    std::vector<std::string> args = {"--store", (dir_.path() / "store").string()};
    args.insert(args.end(), unit_args.begin(), unit_args.end());
    unit_.emplace(dir_, args);
    ASSERT_TRUE(unit_->ready()) << unit_->error_text();
    server_.emplace(dir_.path(), *program_, unit_->link(), mode);
    ASSERT_TRUE(server_->ready()) << server_->error_text();
  }

  std::string stored(int image) const {
    char name[32];
    std::snprintf(name, sizeof name, "image-%04d.bin", image);
    return itest::read_file(dir_.path() / "store" / name);
  }

  // Settings at 115200 baud: the network port paces its output by the server's line.
  fs::path fast_settings() const {
    itest::write_file(
        dir_.path() / "fast.ini",
        sim::SettingsFile{.baud = "115200", .primaryPrompt = "#", .secondaryPrompt = ">"}.text());
    return dir_.path() / "fast.ini";
  }

  // romwell-run with `--port URL` on the script, in the test's folder; `env` on top.
  itest::ProgramRun run(const std::string& script, const std::string& url,
                        std::vector<std::pair<std::string, std::string>> env = {}) {
    itest::write_file(dir_.path() / "s.sld", script);
    env.insert(env.begin(), {"ROMWELL_COM2", kMissingDevice});
    return itest::run_program("romwell-run",
                              {"--yes", "--ini", fast_settings().string(), "--port", url, "s.sld"},
                              env, dir_.path().string(), 180s);
  }

  TempDir dir_;
  std::optional<fs::path> program_;
  std::optional<UnitProcess> unit_;
  std::optional<itest::Ser2net> server_;
};

// Every byte value, 0xff included, which Telnet doubles on the wire; and a file of several
// hundred blocks. Returns the script that loads them, one after the other.
std::string write_images(const fs::path& folder, const std::vector<std::string>& images) {
  std::string script = "_TC \"^M\"\n_LP 1\n";
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string name = "image" + std::to_string(i) + ".bin";
    itest::write_file(folder / name, images[i]);
    script += "_LF " + name + "\n_LA 4" + std::to_string(i) + "00\n_LV net\n_LD\n";
  }
  return script;
}

const std::vector<std::string>& test_images() {
  static const std::vector<std::string> images = {itest::every_byte_pattern(5'000),
                                                  std::string(2'001, '\xff'),
                                                  itest::pseudo_random_bytes(120'000, 21)};
  return images;
}

class NetworkUploads : public NetworkPortTest,
                       public testing::WithParamInterface<itest::Ser2net::Mode> {
 protected:
  // The unit's line and the image it stored, for each image in order.
  void expectStored(const std::vector<std::string>& images) {
    for (std::size_t i = 0; i < images.size(); ++i) {
      const auto line = unit_->read_line();
      ASSERT_TRUE(line.has_value()) << "image " << i;
      EXPECT_EQ(*line, "image address=4" + std::to_string(i) +
                           "00 size=" + std::to_string(images[i].size()) +
                           " sum=" + itest::byte_sum_hex(images[i]) + " version=NET OK");
      EXPECT_TRUE(stored(static_cast<int>(i) + 1) == images[i]) << "image " << i << " differs";
    }
  }
};

// The uploads' bytes through the server are what these look at: the loader's pauses at a tenth
// (the line's pacing, the server's, is not shortened).
TEST_P(NetworkUploads, throughSer2netArriveByteForByte) {
  ASSERT_NO_FATAL_FAILURE(start({}, GetParam()));
  const auto result = run(write_images(dir_.path(), test_images()), server_->url(), {kShortPauses});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.err, "status: SUCCESS. Reading script file complete")) << result.err;
  expectStored(test_images());
}

TEST_P(NetworkUploads, toAStationPortArriveByteForByte) {
  ASSERT_NO_FATAL_FAILURE(start({}, GetParam()));
  itest::write_file(dir_.path() / "s.sld", write_images(dir_.path(), test_images()));
  const auto result = itest::run_program(
      "romwell-run",
      {"--station", "--count", "1", "--ini", fast_settings().string(), "--port", server_->url(),
       "--record", "shift.jsonl", "s.sld"},
      {{"ROMWELL_COM2", kMissingDevice}, kShortPauses}, dir_.path().string(), 180s);
  ASSERT_EQ(result.status, 0) << result.err;
  expectStored(test_images());
  // The shift's record names the port as given and its server as host:port.
  const std::string record = itest::read_file(dir_.path() / "shift.jsonl");
  EXPECT_TRUE(contains(record, "\"unit\":\"" + server_->url() + "\"")) << record;
  EXPECT_TRUE(contains(record, "\"network\":\"127.0.0.1:" + std::to_string(server_->port())))
      << record;
}

INSTANTIATE_TEST_SUITE_P(Modes, NetworkUploads,
                         testing::Values(itest::Ser2net::Mode::Rfc2217, itest::Ser2net::Mode::Raw),
                         [](const auto& info) {
                           return info.param == itest::Ser2net::Mode::Raw ? "rawTcp" : "rfc2217";
                         });

TEST_F(NetworkPortTest, aScriptWithTheLoaderLadderAndPromptsRunsUnchanged) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The unit starts in command mode: _TC's carriage return gets the primary prompt, so the
  // ladder sends the loader-mode command and waits for the secondary prompt.
  // Then two lines the unit rejects and names: they arrived as written.
  const auto result = run("_TC \"^M\"\n_SC \"LF 1 many\"\n_DY 2\n_SC \"LF^M\"\n", server_->url());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.err, "status: SUCCESS. Reading script file complete")) << result.err;
  unit_->stop(SIGTERM);
  const std::string notes = unit_->error_text();
  EXPECT_TRUE(contains(notes, "ignored the line \"LF 1 many\"")) << notes;
  EXPECT_TRUE(contains(notes, "ignored the line \"LF\"")) << notes;
}

TEST_F(NetworkPortTest, ser2netKilledMidUploadIsAPortFailure) {
  ASSERT_NO_FATAL_FAILURE(start({"--rate", "50000"}));
  itest::write_file(dir_.path() / "big.bin", itest::pseudo_random_bytes(400'000, 5));
  itest::write_file(dir_.path() / "s.sld", "_TC \"^M\"\n_LF " + (dir_.path() / "big.bin").string() +
                                               "\n_LA 0\n_LV 1\n_LD\n_SC \"after\"\n");
  itest::ChildProcess romwell({.program = itest::bin_dir() / "romwell-run",
                               .args = {"--yes", "--ini", fast_settings().string(), "--port",
                                        server_->url(), (dir_.path() / "s.sld").string()},
                               .env = {{"ROMWELL_COM2", kMissingDevice}},
                               .stderrFile = dir_.path() / "run.err"});
  // Once the unit has stored some blocks, the upload is under way.
  const fs::path part = dir_.path() / "store" / "image-0001.part";
  auto stored = [&] {
    std::error_code no_file;
    const auto size = fs::file_size(part, no_file);
    return no_file ? 0 : size;
  };
  itest::wait_for([&] { return stored() >= 10'000; }, 60s);
  ASSERT_GE(stored(), 10'000u) << romwell.error_text();
  server_->kill();
  EXPECT_EQ(romwell.wait(60s), 1);
  const std::string errors = romwell.error_text();
  EXPECT_TRUE(contains(errors, std::string("message: ") + kPortFailure) ||
              contains(errors, "message: Error! RS232 port failure: "))
      << errors;
  EXPECT_TRUE(contains(errors, "status: Unsuccessful. Upload terminated by user/error(s)."))
      << errors;
}

TEST_F(NetworkPortTest, aPortNobodyServesIsNotFoundWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string closed_port = "rfc2217://127.0.0.1:" + std::to_string(server_->port());
  server_->kill();
  struct Case {
    std::string url;
    std::string reason;
  };
  for (const Case& c : {Case{closed_port, "Connection refused"},
                        Case{"rfc2217://127.0.0.1:0", "the port number must be 1 to 65535"}}) {
    const auto result = run("_SC \"x\"\n", c.url);
    EXPECT_EQ(result.status, 2) << c.url << "\n" << result.err;
    // The port error names the port as given, and why it cannot be used.
    EXPECT_TRUE(contains(result.err, "romwell-run: ")) << result.err;
    EXPECT_TRUE(contains(result.err, c.url)) << result.err;
    EXPECT_TRUE(contains(result.err, c.reason)) << result.err;
  }
}

// The port itself, in this process, on ser2net.
class NetworkPortObject : public NetworkPortTest {
 protected:
  void SetUp() override {
    NetworkPortTest::SetUp();
    if (IsSkipped()) return;
    testing_pty::ensure_qt_application();
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // Sends a carriage return and reads until `prompt` has come (or the time is up). The unit
  // echoes the carriage return as CR LF before its prompt.
  std::string ask(ComPort& port, const std::string& prompt) {
    port.putString("\r");
    std::string got;
    const std::int64_t deadline = steady_now_ms() + 5000;
    while (got.find(prompt) == std::string::npos && steady_now_ms() < deadline) {
      while (const auto c = port.getChar()) got.push_back(static_cast<char>(*c));
      if (got.find(prompt) == std::string::npos) qt_wait_for_port(port, deadline);
    }
    return got;
  }
};

TEST_F(NetworkPortObject, opensOnTheMappedComNumberAndFollowsTheServer) {
  AnyComPort port(ComMap().with(5, server_->url(), com_variable(5)));
  port.setComNumber(5);
  ASSERT_TRUE(port.isPortAvailable(5));
  port.setOpen(true);
  ASSERT_TRUE(port.isOpen());
  EXPECT_TRUE(port.onNetwork());
  EXPECT_EQ(ask(port, "#"), "\r\n#");
  EXPECT_TRUE(port.cts()) << "?ignore-cts";
  port.setBaud(9600);  // applied on the open port: the line still works
  EXPECT_EQ(ask(port, "#"), "\r\n#");
  server_->kill();
  const std::int64_t deadline = steady_now_ms() + 5000;
  while (port.isOpen() && steady_now_ms() < deadline) qt_wait_for_port(port, deadline);
  EXPECT_FALSE(port.isOpen());
  EXPECT_TRUE(contains(port.lostReason(), "the server closed the connection")) << port.lostReason();
  EXPECT_THROW(port.putString("\r"), PortError);
  EXPECT_FALSE(port.cts());
}

TEST_F(NetworkPortObject, withoutIgnoreCtsTheLineHasTheCtsTheServerReports) {
  // ser2net in front of a pseudo-terminal reports every modem line low.
  const std::string url = server_->url();
  AnyComPort port(ComMap().with(6, url.substr(0, url.find('?')), com_variable(6)));
  port.setComNumber(6);
  port.setOpen(true);
  EXPECT_FALSE(port.cts());
  EXPECT_FALSE(port.dcd());
  EXPECT_EQ(ask(port, "#"), "\r\n#") << "data flows whatever CTS says";
}

}  // namespace
}  // namespace romwell
