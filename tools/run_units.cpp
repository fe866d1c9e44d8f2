/*
 * Runs the script on several ports by starting this same program once per port and merging what
 * the child processes send back. Settings are read and copied once, and the preflight check is
 * made once, before a child starts. Each child's standard output mixes JSON events with text
 * lines, which are split and passed to the record, the screen or the progress display. The
 * callbacks run on one Qt event loop, so the shared counters and splitters need no locks. The loop
 * ends with the last child; a summary and the highest exit status follow.
 */
#include "tools/run_units.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <memory>

#include "core/script_check.h"
#include "link/qt_wait.h"
#include "settings/settings_file.h"
#include "tools/console_desk.h"
#include "tools/progress_line.h"
#include "tools/run_session.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace romwell::run {

namespace {

// quitRequested() is polled, so about this long can pass before a signal is handed on to the
// units.
constexpr std::chrono::milliseconds kQuitCheckInterval = 50ms;

bool stderr_is_terminal() {
#ifndef _WIN32
  return ::isatty(fileno(stderr)) != 0;
#else
  return false;
#endif
}

// Splits a byte stream into whole lines; a partial line waits for the rest.
class LineSplitter {
 public:
  // Calls `line` for each complete line, without its newline. Feeding "ab\ncd" hands over "ab" and
  // keeps "cd"; a later "e\n" then hands over "cde".
  template <class Line>
  void feed(const QByteArray& bytes, Line line) {
    pending_ += bytes;
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
      line(pending_.left(end));
      pending_.remove(0, end + 1);
    }
  }
  // Hands over what is left without a newline, for when the stream has ended. An empty rest gives
  // no line.
  template <class Line>
  void flush(Line line) {
    if (!pending_.isEmpty()) line(pending_);
    pending_.clear();
  }

 private:
  QByteArray pending_;
};

// What is known of one child. `channel` and `errors` split its two streams; `output` splits the
// text inside its "output" events, which can break off in mid-line. The process callbacks hold a
// reference to the Unit, so it must not move once started.
struct Unit {
  PortTarget target;
  std::unique_ptr<QProcess> process;
  LineSplitter channel;
  LineSplitter errors;
  LineSplitter output;
  std::unique_ptr<ProgressLine> plainProgress;
  QString device;
  QString outcome;
  // Stays -1 until an end event or onFinished() supplies the status.
  int exit = -1;
  double seconds = 0;
  int uploads = 0;
  int uploadsOk = 0;
  // Set once the record has an end event for this unit, either its own or one made by
  // finishRecord().
  bool ended = false;
  // Set once the process itself is over, which can be after `ended`.
  bool finished = false;
};

class SeveralUnits {
 public:
  SeveralUnits(const RunOptions& o, RunRecord& record) : o_(o), record_(record), board_(stderr) {}

  int run(const std::vector<PortTarget>& targets);

 private:
  std::optional<int> readSettingsOnce();
  std::optional<int> preflight();
  void start(Unit& unit);
  void onChannelLine(Unit& unit, const QByteArray& line);
  void onProgress(Unit& unit, const QJsonObject& e);
  void onFinished(Unit& unit, int code, QProcess::ExitStatus status);
  void printError(const std::string& text);
  void printSummary();
  void finishRecord(Unit& unit);

  const RunOptions& o_;
  RunRecord& record_;
  ProgressBoard board_;
  bool terminal_ = stderr_is_terminal();
  // The children read this file by name and it is deleted with this object, so the object must
  // outlive them; run() sees to that by waiting for the last one.
  QTemporaryFile settingsCopy_;
  std::string settingsName_;
  // These prompts serve the preflight check when there is no settings file.
  std::string primary_ = "#";
  std::string secondary_ = ">";
  std::vector<std::unique_ptr<Unit>> units_;
  int running_ = 0;
};

// Returns a status when the run must end, nullopt to go on, also when there are no settings. The
// units read the copy, so an edit to the original during the run cannot give them different
// settings.
std::optional<int> SeveralUnits::readSettingsOnce() {
  std::string error;
  const auto settings = settings_to_read(o_, error);
  if (!settings) return usage_error(error);
  if (settings->empty()) return std::nullopt;
  settingsName_ = *settings;
  QFile source(QString::fromStdString(*settings));
  if (!source.open(QIODevice::ReadOnly) || !settingsCopy_.open()) {
    say_error("cannot read the settings file " + *settings);
    return kExitNoUnit;
  }
  const QByteArray bytes = source.readAll();
  // The flush matters: the file is read again by name, below and in the children, and bytes still
  // in the buffer would be missing there.
  if (settingsCopy_.write(bytes) != bytes.size() || !settingsCopy_.flush()) {
    say_error("cannot keep a copy of the settings file " + *settings);
    return kExitFailed;
  }
  // The prompts, for the preflight check, as every unit will read them.
  LoaderState state;
  // This port and the desk below exist because a loader needs them; this function does not open
  // the port.
  QtComPort port;
  ConsoleDesk::Options quietDesk;
  quietDesk.quiet = o_.quiet;
  ConsoleDesk desk(quietDesk);
  Loader loader{state, port, desk};
  if (read_defaults(loader, settingsCopy_.fileName().toStdString()) != SettingsRead::Read) {
    return usage_error("cannot read the settings file " + *settings);
  }
  primary_ = state.PrimaryPrompt;
  secondary_ = state.SecondaryPrompt;
  return std::nullopt;
}

std::optional<int> SeveralUnits::preflight() {
  CheckInput input{o_.script, settingsName_, primary_, secondary_, true};
  const CheckReport report = check_script(input);
  for (const auto& finding : report.findings) {
    if (finding.error || o_.check || !o_.quiet) {
      std::fprintf(stderr, "%s\n", format_finding(finding).c_str());
    }
  }
  if (o_.check) {
    for (const auto& upload : report.uploads) {
      std::fputs(format_planned_upload(o_.script, upload).c_str(), stderr);
    }
  }
  std::fflush(stderr);
  const bool failed = report.hasError();
  if (failed && !o_.check) say_error("the preflight check found errors: no port was opened");
  // --check ends the run here even without errors. The end event has a null unit because it speaks
  // for the whole run.
  if (failed || o_.check) {
    const int status = failed ? kExitFailed : kExitCompleted;
    record_.write({{"event", "end"},
                   {"unit", QJsonValue()},
                   {"outcome", failed ? kOutcomePreflightFailed : kOutcomeCompleted},
                   {"exit", status},
                   {"seconds", record_.seconds()}});
    return status;
  }
  return std::nullopt;
}

void SeveralUnits::printError(const std::string& text) {
  // On a terminal the text goes through the board, which has progress lines on the screen that a
  // direct write would run into.
  if (terminal_ && !o_.quiet) {
    board_.print(text);
  } else {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
}

void SeveralUnits::start(Unit& unit) {
  const QString prefix = "[" + QString::fromStdString(unit.target.given) + "] ";
  // Plain progress lines are for output that is not a terminal; on a terminal the shared board
  // shows each unit, and a quiet run shows neither.
  unit.plainProgress = std::make_unique<ProgressLine>(
      o_.quiet || terminal_ ? ProgressMode::Off : ProgressMode::Plain, stderr,
      prefix.toStdString());
  unit.process = std::make_unique<QProcess>();
  QProcess& p = *unit.process;
  // The signals are connected before the process starts, so early output or a failed start is not
  // missed.
  QObject::connect(&p, &QProcess::readyReadStandardOutput, [this, &unit] {
    unit.channel.feed(unit.process->readAllStandardOutput(),
                      [&](const QByteArray& line) { onChannelLine(unit, line); });
  });
  QObject::connect(&p, &QProcess::readyReadStandardError, [this, &unit, prefix] {
    unit.errors.feed(unit.process->readAllStandardError(), [&](const QByteArray& line) {
      printError((prefix + QString::fromLocal8Bit(line) + "\n").toStdString());
    });
  });
  QObject::connect(&p, &QProcess::finished, [this, &unit](int code, QProcess::ExitStatus status) {
    onFinished(unit, code, status);
  });
  QObject::connect(&p, &QProcess::errorOccurred, [this, &unit](QProcess::ProcessError error) {
    // A process that fails to start never emits finished(), so it is ended here. After a crash
    // finished() does come, so other errors are left to it.
    if (error == QProcess::FailedToStart) onFinished(unit, kExitFailed, QProcess::CrashExit);
  });
  const std::string copy =
      settingsName_.empty() ? std::string() : settingsCopy_.fileName().toStdString();
  // The child gets the copy to read and the original's name to report.
  p.start(QCoreApplication::applicationFilePath(),
          unit_arguments(o_, unit.target.given, copy, settingsName_));
#ifndef _WIN32
  // The child has no input to read. On Windows the channel stays open, because closing it is how
  // run() asks a unit to stop.
  p.closeWriteChannel();
#endif
  // If the start fails at once, onFinished() has already counted down: 0 goes to -1 and back to 0
  // here, so the unit is not waited for.
  ++running_;
}

// Sorts one line from a child. Text, unit output and progress go to the screen; the remaining
// events also update the Unit and are written to the record.
void SeveralUnits::onChannelLine(Unit& unit, const QByteArray& line) {
  if (!line.startsWith('{')) {
    // A text line of the unit (message, status, upload figures), in order with its events.
    printError("[" + unit.target.given + "] " + line.toStdString() + "\n");
    return;
  }
  QJsonObject e = QJsonDocument::fromJson(line).object();
  const QString name = e.value("event").toString();
  if (name == "output") {
    const QString prefix = "[" + QString::fromStdString(unit.target.given) + "] ";
    // A record on standard output keeps it to itself: the units' words go to standard error.
    std::FILE* to = o_.record == "-" ? stderr : stdout;
    // Goes through a splitter of its own, so that a line arriving in several events is printed
    // whole and the units' lines do not mix.
    unit.output.feed(e.value("text").toString().toLatin1(), [&](const QByteArray& text) {
      const QByteArray out = prefix.toUtf8() + text + "\n";
      std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), to);
    });
    std::fflush(to);
    return;
  }
  if (name == "progress") return onProgress(unit, e);
  if (name == "progress_end") {
    if (terminal_) board_.remove(unit.target.given);
    return;
  }
  // A line that starts with a brace but does not parse gives an empty object, so it ends up here
  // and is dropped.
  if (name.isEmpty()) return;
  if (name == "port") unit.device = e.value("device").toString();
  if (name == "upload") {
    ++unit.uploads;
    // Failed uploads count in the total alone, which gives figures such as 2/3 in the summary.
    if (e.value("ok").toBool()) ++unit.uploadsOk;
  }
  if (name == "end") {
    unit.outcome = e.value("outcome").toString();
    unit.exit = e.value("exit").toInt();
    unit.seconds = e.value("seconds").toDouble();
    unit.ended = true;
  }
  // The record counts time from this run's start, for every unit alike.
  e.remove("t");
  record_.write(e);
}

void SeveralUnits::onProgress(Unit& unit, const QJsonObject& e) {
  if (o_.quiet) return;
  TransferFigures f;
  f.file = e.value("file").toString().toStdString();
  f.sent = e.value("sent").toInteger();
  f.total = e.value("total").toInteger();
  f.seconds = e.value("seconds").toDouble();
  f.bytesPerSecond = e.value("bytes_per_second").toDouble();
  f.lineFraction = e.value("line_rate_fraction").toDouble();
  // A missing value becomes -1, so that it does not read as no time left.
  f.secondsLeft = e.value("seconds_left").toDouble(-1);
  f.blocksSent = e.value("blocks_sent").toInt();
  if (terminal_) {
    board_.update(unit.target.given, f, steady_now_ms());
  } else {
    unit.plainProgress->update(f, steady_now_ms());
    // Off a terminal the last block finishes the line; "progress_end" matters to the board alone.
    if (f.sent >= f.total) unit.plainProgress->finish(f);
  }
}

// Makes sure the record has an end for this unit. onFinished() must set the exit status first,
// since it is written here.
void SeveralUnits::finishRecord(Unit& unit) {
  if (unit.ended) return;
  // The unit ended without saying how: killed, crashed or never started.
  unit.ended = true;
  if (unit.outcome.isEmpty()) unit.outcome = kOutcomeInterrupted;
  record_.write({{"event", "end"},
                 {"unit", QString::fromStdString(unit.target.given)},
                 {"outcome", unit.outcome},
                 {"exit", unit.exit},
                 {"seconds", record_.seconds()}});
  unit.seconds = record_.seconds();
}

void SeveralUnits::onFinished(Unit& unit, int code, QProcess::ExitStatus status) {
  // Both the finished and the errorOccurred handlers lead here; a second pass would count running_
  // down twice.
  if (unit.finished) return;
  unit.finished = true;
  const int ownExit = status == QProcess::NormalExit ? code : kExitFailed;
  // Comes before the test of `ended`, because the leftover line may itself be the end event.
  unit.channel.flush([&](const QByteArray& line) { onChannelLine(unit, line); });
  unit.errors.flush([&](const QByteArray& line) {
    printError("[" + unit.target.given + "] " + line.toStdString() + "\n");
  });
  std::FILE* to = o_.record == "-" ? stderr : stdout;
  unit.output.flush([&](const QByteArray& text) {
    std::fprintf(to, "[%s] %s\n", unit.target.given.c_str(), text.toStdString().c_str());
  });
  std::fflush(to);
  if (!unit.ended) {
    unit.exit = ownExit;
    if (status != QProcess::NormalExit) {
      printError("[" + unit.target.given + "] romwell-run: the unit's process ended abnormally\n");
    }
    finishRecord(unit);
  } else {
    // The reported status and the process's own can differ, for instance when a child fails after
    // its end event; the higher one counts.
    unit.exit = std::max(unit.exit, ownExit);
  }
  if (terminal_) board_.remove(unit.target.given);
  if (--running_ == 0) QCoreApplication::quit();
}

void SeveralUnits::printSummary() {
  std::string table =
      "\nunit            device                    outcome          uploads  seconds\n";
  for (const auto& u : units_) {
    char row[512];
    const std::string uploads = std::to_string(u->uploadsOk) + "/" + std::to_string(u->uploads);
    std::snprintf(row, sizeof row, "%-15s %-25s %-16s %-8s %7.1f\n", u->target.given.c_str(),
                  (u->device.isEmpty() ? QString::fromStdString(u->target.device) : u->device)
                      .toLocal8Bit()
                      .constData(),
                  u->outcome.toLocal8Bit().constData(), uploads.c_str(), u->seconds);
    table += row;
  }
  printError(table);
}

int SeveralUnits::run(const std::vector<PortTarget>& targets) {
  // Comes before the start event, which carries the settings name; if reading fails, no start
  // event is written.
  if (const auto status = readSettingsOnce()) return *status;
  record_.write(start_event(o_, settingsName_));
  if (const auto status = preflight()) return *status;

  // Ctrl-C from a terminal reaches every unit itself; a signal sent to this process alone is
  // passed on to them. Either way each unit stops as a single run does.
  ConsoleDesk signalDesk;
  signalDesk.installSignalHandlers();
  QTimer quitCheck;
  bool passedOn = false;
  QObject::connect(&quitCheck, &QTimer::timeout, [&] {
    // passedOn makes this happen once, although the timer keeps firing while the units wind down.
    if (passedOn || !signalDesk.quitRequested()) return;
    passedOn = true;
    for (auto& unit : units_) {
#ifndef _WIN32
      // A process that is not running has the id 0, and kill() with 0 would signal this program's
      // whole process group.
      if (unit->process->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(unit->process->processId()), SIGTERM);
      }
#else
      // A console program has no window to close: the unit's standard input is its stop.
      unit->process->closeWriteChannel();
#endif
    }
  });
  quitCheck.start(kQuitCheckInterval);

  // The units are all in place before the first is started, and each has its own allocation, so
  // references to them hold.
  for (const auto& target : targets) {
    units_.push_back(std::make_unique<Unit>());
    units_.back()->target = target;
  }
  for (auto& unit : units_) start(*unit);
  // If no unit is running, nothing would call quit() and the loop would never return.
  if (running_ > 0) QCoreApplication::exec();
  quitCheck.stop();

  printSummary();
  int status = kExitCompleted;
  // The highest status wins, so one failed unit makes the whole run fail.
  for (const auto& unit : units_) status = std::max(status, unit->exit);
  return status;
}

}  // namespace

int run_several_units(const RunOptions& options, const std::vector<PortTarget>& targets,
                      RunRecord& record) {
  return SeveralUnits(options, record).run(targets);
}

}  // namespace romwell::run
