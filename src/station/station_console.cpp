#include "station/station_console.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <map>

#include "console/console_desk.h"
#include "console/progress_line.h"
#include "port/qt_wait.h"
#include "runner/run_session.h"
#include "runner/unit_thread.h"


namespace romwell::station {

namespace {


std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// What the station says on standard error.
class ConsoleListener : public StationListener {
 public:
  ConsoleListener(const run::RunOptions& options, std::size_t ports)
      : o_(options), board_(stderr), states_(ports) {}

  void onStationEvent(const StationEvent& e) override {
    std::visit(Overloaded{
                   [&](const PortStateChanged& s) { onState(s); },
                   [&](const UnitProgress& p) {
                     if (live()) board_.update(states_[p.port].name, p.figures, steady_now_ms());
                   },
                   [&](const UnitFinished& f) { print(finished_line(states_[f.port], f) + "\n"); },
                   [&](const LoadNotStarted& n) { print(not_started_line(states_[n.port], n) + "\n"); },
                   [&](const UnitSaid& said) {
                     if (o_.verbose) print("[" + states_[said.port].name + "] " + said.text + "\n");
                   },
                   [&](const StationSaid& said) {
                     // As romwell-run says its own words, before any unit runs and after.
                     switch (said.kind) {
                       case StationSaid::Kind::Line:
                         return print(said.text + "\n");
                       case StationSaid::Kind::Error:
                         return print("romwell-run: " + said.text + "\n");
                       case StationSaid::Kind::Usage:
                         return print("romwell-run: " + said.text +
                                      "\nTry 'romwell-run --help'.\n");
                     }
                   },
                   [&](const Counts&) {},
                   [&](const StationEnded& ended) {
                     const auto& s = ended.summary;
                     for (const auto& state : states_) board_.remove(state.name);
                     print("station: " + std::to_string(s.passed) + " passed, " +
                           std::to_string(s.failed) + " failed in " + seconds_text(s.seconds) +
                           (s.stopped ? " (stopped)" : "") + "\n");
                     QCoreApplication::quit();
                   },
               },
               e);
  }

 private:
  bool live() const { return terminal_ && !o_.quiet; }
  void onState(const PortStateChanged& s) {
    states_[s.port] = s;
    if (!live()) {
      if (o_.verbose) {
        const bool why = s.state == PortState::WaitingForUnit && !s.reason.empty();
        print("[" + s.name + "] " + state_words(s.state) + (why ? " (" + s.reason + ")" : "") +
              "\n");
      }
      return;
    }
    if (s.state == PortState::Stopped) return board_.remove(s.name);
    std::string text = std::string(state_words(s.state));
    if (!s.reason.empty()) text = s.reason + ": " + text;
    board_.note(s.name, text);
  }
  void print(const std::string& text) {
    if (terminal_) {
      board_.print(text);
    } else {
      std::fputs(text.c_str(), stderr);
      std::fflush(stderr);
    }
  }

  const run::RunOptions& o_;
  bool terminal_ = run::is_terminal(stderr);
  run::ProgressBoard board_;
  std::vector<PortStateChanged> states_;
};

}  // namespace

std::string finished_line(const PortStateChanged& port, const UnitFinished& unit) {
  // The port once, as given; the device behind it only where the name does not say it.
  std::string line = "[" + port.name + "]";
  if (!port.device.empty() && port.device != port.name) line += " " + port.device;
  if (!unit.unitId.empty()) line += "  unit " + unit.unitId;
  line += "  " + (unit.passed ? std::string("PASS") : "FAIL: " + unit.reason) + "  " +
          seconds_text(unit.seconds) + "  run " + unit.run;
  if (!unit.file.empty()) {
    line += "  " + unit.file + "  sum " + unit.sum;
    if (!unit.sentSum.empty() && unit.sentSum != unit.sum) line += "  sent sum " + unit.sentSum;
  }
  return line;
}

std::string not_started_line(const PortStateChanged& port, const LoadNotStarted& load) {
  return "[" + port.name + "] the load could not start (" + load.reason +
         "): the unit is probed again";
}

int run_station(const run::RunOptions& options, const std::vector<run::PortTarget>& targets,
                const ComMap& comMap, run::RunRecord& record) {
  StationConfig config;
  config.job = run::unit_job(options);
  config.settingsFile = options.ini;
  config.record = options.record;
  config.ports = targets;
  config.count = options.count;
  Station station(config, comMap, record);
  ConsoleListener console(options, targets.size());
  station.addListener(&console);
  // Ctrl-C, SIGTERM or SIGHUP: the station stops at once (a unit in its load is recorded
  // interrupted).
  ConsoleDesk signalDesk;
  signalDesk.installSignalHandlers();
  if (const auto status = station.start()) return *status;
  const QuitSignalListener quit([&station] { station.stop(); });
  if (station.running()) QCoreApplication::exec();
  return station.result() == 0 && record.failure().empty() ? 0 : run::kExitFailed;
}

}  // namespace romwell::station
