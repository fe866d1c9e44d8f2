#include "runner/run_units.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "core/text_file.h"
#include "script/script_check.h"
#include "link/com_names.h"
#include "port/qt_wait.h"
#include "settings/settings_file.h"
#include "console/console_desk.h"
#include "console/progress_line.h"
#include "runner/run_notes.h"
#include "runner/run_session.h"
#include "console/unit_output.h"
#include "runner/unit_thread.h"
#include "runner/unit_identity.h"


namespace romwell::run {

namespace {

// How much of a unit's identity the summary shows.
constexpr std::size_t kShownIdentity = 40;

struct Unit {
  PortTarget target;
  std::unique_ptr<UnitThread> thread;
  std::string output;  // what the unit sent since its last line end
  std::unique_ptr<ProgressLine> plainProgress;
  std::string run;  // its run id, on every line of it
  QString device;
  std::optional<QString> unitId;  // its identity, once its unit_start said it
  QString outcome;
  int exit = -1;
  double seconds = 0;
  int uploads = 0;
  int uploadsOk = 0;
  bool started = false;  // its unit_start is in the record
  // True once the record has an end event for this unit, be it the child's own or the one
  // finishRecord() writes in its place.
  bool ended = false;
};

class SeveralUnits {
 public:
  SeveralUnits(const RunOptions& o, const ComMap& comMap, RunRecord& record)
      : o_(o),
        comMap_(comMap),
        record_(record),
        board_(stderr),
        // A record on standard output keeps it to itself: the units' words go to standard error.
        output_(fileno(o.record == "-" ? stderr : stdout)),
        runIds_(record.stream()) {}

  int run(const std::vector<PortTarget>& targets);

 private:
  void start(Unit& unit);
  void onProgress(Unit& unit, const TransferFigures& f);
  void onEvent(Unit& unit, const UnitEvent& e);
  void onOutput(Unit& unit, const std::string& bytes);
  void onFinished(Unit& unit, const unit_event::Finished& finished);
  void printError(const std::string& text);
  void printSummary();

  const RunOptions& o_;
  const ComMap& comMap_;
  RunRecord& record_;
  ProgressBoard board_;
  // What the units say, passed on as one unit's run passes it: never holding up the units.
  UnitOutput output_;
  bool terminal_ = is_terminal(stderr);
  RunIds runIds_;
  SharedSettings settings_;
  std::vector<std::unique_ptr<Unit>> units_;
  int running_ = 0;
};

// While the board is in use, text has to go through it, or it would land among the lines the board
// redraws. In a quiet run or without a terminal it goes straight to stderr.
void SeveralUnits::printError(const std::string& text) {
  if (terminal_ && !o_.quiet) {
    board_.print(text);
  } else {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
}

void SeveralUnits::start(Unit& unit) {
  const std::string prefix = "[" + unit.target.given + "] ";
  unit.plainProgress = std::make_unique<ProgressLine>(
      o_.quiet || terminal_ ? ProgressMode::Off : ProgressMode::Plain, stderr, prefix);
  unit.run = runIds_.next();
  unit.thread = std::make_unique<UnitThread>([this, &unit](const UnitEvent& e) { onEvent(unit, e); });
  UnitRole role;
  role.runId = unit.run;
  UnitJob job = unit_job(o_);
  settings_.fill(job);
  unit.thread->start(std::move(job), unit.target, comMap_, record_, std::move(role));
  ++running_;
}

void SeveralUnits::onEvent(Unit& unit, const UnitEvent& e) {
  const std::string prefix = "[" + unit.target.given + "] ";
  std::visit(
      Overloaded{
          [&](const unit_event::Said& said) {
            std::string lines;
            for (std::size_t at = 0; at <= said.text.size();) {
              const std::size_t end = std::min(said.text.find('\n', at), said.text.size());
              lines += prefix + said.text.substr(at, end - at) + "\n";
              at = end + 1;
            }
            printError(lines);
          },
          [&](const unit_event::Progress& p) { onProgress(unit, p.figures); },
          // A wait in progress: on a terminal the unit's line says what it waits for.
          [&](const unit_event::Waiting& w) {
            if (terminal_ && !o_.quiet && !w.text.empty()) {
              board_.note(unit.target.given, w.text);
            } else if (terminal_) {
              board_.remove(unit.target.given);
            }
          },
          [&](const unit_event::Output& out) { onOutput(unit, out.bytes); },
          [&](const unit_event::UnitStarted& started) {
            unit.started = true;
            if (started.unitId) unit.unitId = QString::fromStdString(*started.unitId);
          },
          [&](const unit_event::PortReached& reached) {
            unit.device = QString::fromStdString(reached.device);
          },
          [&](const unit_event::Upload& upload) {
            ++unit.uploads;
            if (upload.ok) ++unit.uploadsOk;
          },
          [&](const unit_event::Finished& finished) { onFinished(unit, finished); },
          [](const auto&) {},
      },
      e);
}

void SeveralUnits::onOutput(Unit& unit, const std::string& bytes) {
  // Whole lines, each after the unit's name; a partial line waits for the rest.
  unit.output += bytes;
  std::string lines;
  for (std::size_t end = unit.output.find('\n'); end != std::string::npos;
       end = unit.output.find('\n')) {
    lines += "[" + unit.target.given + "] " + unit.output.substr(0, end) + "\n";
    unit.output.erase(0, end + 1);
  }
  if (!lines.empty()) output_.write(lines);
}

void SeveralUnits::onProgress(Unit& unit, const TransferFigures& f) {
  if (o_.quiet) return;
  if (terminal_) {
    board_.update(unit.target.given, f, steady_now_ms());
  } else {
    unit.plainProgress->update(f, steady_now_ms());
    // The closing figures finish the plain line. This relies on the child passing on its last
    // block whatever the time since the one before.
    if (f.sent >= f.total) unit.plainProgress->finish(f);
  }
}

void SeveralUnits::onFinished(Unit& unit, const unit_event::Finished& finished) {
  unit.outcome = outcome_word(finished.outcome);
  unit.exit = finished.exit;
  unit.seconds = finished.seconds;
  unit.ended = true;
  if (!unit.output.empty()) {
    output_.write("[" + unit.target.given + "] " + unit.output + "\n");
    unit.output.clear();
  }
  if (terminal_) board_.remove(unit.target.given);
  if (--running_ == 0) QCoreApplication::quit();
}

void SeveralUnits::printSummary() {
  // Columns as wide as their longest entry, so long port and device names keep them aligned.
  // With --id-command each unit's identity has a column of its own ("-": none given).
  const bool ids = o_.idCommand.has_value();
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"unit", "device", "outcome", "uploads"});
  if (ids) rows.front().insert(rows.front().begin() + 1, "id");
  std::vector<std::string> seconds{"seconds"};
  for (const auto& u : units_) {
    std::vector<std::string> row{
        u->target.given,
        (u->device.isEmpty() ? QString::fromStdString(u->target.device) : u->device)
            .toStdString(),
        u->outcome.toStdString(), std::to_string(u->uploadsOk) + "/" + std::to_string(u->uploads)};
    if (ids) {
      row.insert(row.begin() + 1,
                 u->unitId ? printable_excerpt(u->unitId->toStdString(), kShownIdentity) : "-");
    }
    rows.push_back(std::move(row));
    char text[32];
    std::snprintf(text, sizeof text, "%7.1f", u->seconds);
    seconds.emplace_back(text);
  }
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string table = "\n";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      table += rows[r][i] + std::string(widths[i] - rows[r][i].size() + 2, ' ');
    }
    table += seconds[r] + "\n";
  }
  printError(table);
}

int SeveralUnits::run(const std::vector<PortTarget>& targets) {
  if (const auto status = settings_.read(o_)) return *status;
  if (const auto status =
          preflight_units(run_start(o_), settings_, targets, record_, console_voice())) {
    return *status;
  }

  // Ctrl-C from a terminal reaches every unit itself; a signal sent to this process alone is
  // passed on to them. Either way each unit stops as a single run does.
  ConsoleDesk signalDesk;
  signalDesk.installSignalHandlers();
  const QuitSignalListener quit([this] {
    for (auto& unit : units_) {
      if (unit->thread) unit->thread->stop();
    }
  });

  for (const auto& target : targets) {
    units_.push_back(std::make_unique<Unit>());
    units_.back()->target = target;
  }
  for (auto& unit : units_) start(*unit);
  if (running_ > 0) QCoreApplication::exec();

  std::fputs(loss_report(output_.finish(UnitOutput::kFinishGrace)).c_str(), stderr);
  printSummary();
  int status = kExitCompleted;
  for (const auto& unit : units_) status = std::max(status, unit->exit);
  return status_with_record(record_, status, stderr);
}

}  // namespace

std::optional<int> SharedSettings::read(const RunOptions& o) {
  return read(o.ini, o.verbose, console_voice());
}

std::optional<int> SharedSettings::read(const std::optional<std::string>& ini, bool verbose,
                                        const Voice& voice) {
  std::string error;
  const auto settings = settings_to_read(ini, error);
  if (!settings) {
    voice.usage(error);
    return kExitNoUnit;
  }
  if (verbose) voice.line(settings_note(*settings, QDir::currentPath().toStdString()));
  if (settings->empty()) return std::nullopt;
  name_ = *settings;
  // Read once into a value: an edit of the file during the run changes no unit. The file's
  // messages are said here once, as a unit's desk says them.
  const SettingsFile file = parse_settings(*settings);
  if (file.read == SettingsRead::Missing) {
    voice.error("cannot read the settings file " + *settings);
    return kExitNoUnit;
  }
  if (file.read == SettingsRead::Refused) {
    voice.line(lines_text("message: ", file.refusal));
    voice.usage("cannot read the settings file " + *settings);
    return kExitNoUnit;
  }
  if (file.settings.baudInvalid) voice.line(lines_text("message: ", kInvalidBaudMessage));
  settings_ = file.settings;
  primary_ = file.settings.primaryPrompt.value_or(primary_);
  secondary_ = file.settings.secondaryPrompt.value_or(secondary_);
  if (file.settings.baud) baud_ = static_cast<int>(*file.settings.baud);
  dataBits_ = file.settings.dataBits;
  parity_ = file.settings.parity;
  stopBits_ = file.settings.stopBits;
  return std::nullopt;
}

void SharedSettings::fill(UnitJob& job) const {
  job.settingsName = name_;
  job.settings = settings_;
}

std::optional<int> preflight_units(const RunStart& o, const SharedSettings& settings,
                                   const std::vector<PortTarget>& targets, RunRecord& record,
                                   const Voice& voice) {
  CheckInput input{o.script, settings.name(), settings.primaryPrompt(), settings.secondaryPrompt(),
                   true, o.strict};
  std::vector<std::string> devices;
  for (const auto& target : targets) {
    if (!target.address.onNetwork()) devices.push_back(target.address.device);
  }
  const Preflight preflight = run_preflight(o, input, settings.name(), devices, record, voice);
  if (preflight.recordRefused) return *preflight.recordRefused;
  const bool failed = preflight.report.hasError();
  if (failed || o.check) {
    const int status = failed ? kExitFailed : kExitCompleted;
    record.write(record_line::End{std::nullopt,
                                  failed ? Outcome::PreflightFailed : Outcome::Completed,
                                  status_with_record(record, status, voice), record.seconds()});
    return status_with_record(record, status, voice);
  }
  return std::nullopt;
}

int run_several_units(const RunOptions& options, const std::vector<PortTarget>& targets,
                      const ComMap& comMap, RunRecord& record) {
  return SeveralUnits(options, comMap, record).run(targets);
}

}  // namespace romwell::run
