#include "runner/run_units.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <memory>

#include "script/script_check.h"
#include "link/com_names.h"
#include "port/qt_wait.h"
#include "settings/settings_file.h"
#include "console/console_desk.h"
#include "console/progress_line.h"
#include "runner/run_notes.h"
#include "runner/run_session.h"
#include "console/unit_output.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace romwell::run {

namespace {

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
  template <class Line>
  void feed(const QByteArray& bytes, Line line) {
    pending_ += bytes;
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
      line(pending_.left(end));
      pending_.remove(0, end + 1);
    }
  }
  template <class Line>
  void flush(Line line) {
    if (!pending_.isEmpty()) line(pending_);
    pending_.clear();
  }

 private:
  QByteArray pending_;
};

struct Unit {
  PortTarget target;
  std::unique_ptr<QProcess> process;
  LineSplitter channel;
  LineSplitter errors;
  LineSplitter output;
  std::unique_ptr<ProgressLine> plainProgress;
  QString device;
  QString outcome;
  int exit = -1;
  double seconds = 0;
  int uploads = 0;
  int uploadsOk = 0;
  bool ended = false;
  bool finished = false;
};

class SeveralUnits {
 public:
  SeveralUnits(const RunOptions& o, RunRecord& record)
      : o_(o),
        record_(record),
        board_(stderr),
        // A record on standard output keeps it to itself: the units' words go to standard error.
        output_(fileno(o.record == "-" ? stderr : stdout)) {}

  int run(const std::vector<PortTarget>& targets);

 private:
  std::optional<int> readSettingsOnce();
  std::optional<int> preflight(const std::vector<PortTarget>& targets);
  void start(Unit& unit);
  void onChannelLine(Unit& unit, const QByteArray& line);
  void onProgress(Unit& unit, const QJsonObject& e);
  // What a unit's record lines tell the summary.
  void onEvent(Unit& unit, const RunEvent& e);
  void onFinished(Unit& unit, int code, QProcess::ExitStatus status);
  void printError(const std::string& text);
  void printSummary();
  void finishRecord(Unit& unit);

  const RunOptions& o_;
  RunRecord& record_;
  ProgressBoard board_;
  // What the units say, passed on as one unit's run passes it: never holding up the units.
  UnitOutput output_;
  bool terminal_ = stderr_is_terminal();
  QTemporaryFile settingsCopy_;
  std::string settingsName_;
  std::string primary_ = "#";
  std::string secondary_ = ">";
  std::vector<std::unique_ptr<Unit>> units_;
  int running_ = 0;
};

std::optional<int> SeveralUnits::readSettingsOnce() {
  std::string error;
  const auto settings = settings_to_read(o_, error);
  if (!settings) return usage_error(error);
  if (o_.verbose) say_settings(*settings);
  if (settings->empty()) return std::nullopt;
  settingsName_ = *settings;
  QFile source(QString::fromStdString(*settings));
  if (!source.open(QIODevice::ReadOnly) || !settingsCopy_.open()) {
    say_error("cannot read the settings file " + *settings);
    return kExitNoUnit;
  }
  const QByteArray bytes = source.readAll();
  if (settingsCopy_.write(bytes) != bytes.size() || !settingsCopy_.flush()) {
    say_error("cannot keep a copy of the settings file " + *settings);
    return kExitFailed;
  }
  // The prompts, for the preflight check, as every unit will read them; the messages of the
  // file are said here once, as a unit's desk says them.
  const SettingsFile file = parse_settings(settingsCopy_.fileName().toStdString());
  if (file.read != SettingsRead::Read) {
    if (file.read == SettingsRead::Refused) print_lines(stderr, "message: ", file.refusal);
    return usage_error("cannot read the settings file " + *settings);
  }
  if (file.settings.baudInvalid) print_lines(stderr, "message: ", kInvalidBaudMessage);
  primary_ = file.settings.primaryPrompt.value_or(primary_);
  secondary_ = file.settings.secondaryPrompt.value_or(secondary_);
  return std::nullopt;
}

std::optional<int> SeveralUnits::preflight(const std::vector<PortTarget>& targets) {
  CheckInput input{o_.script, settingsName_, primary_, secondary_, true, o_.strict};
  std::vector<std::string> devices;
  for (const auto& target : targets) {
    if (!target.network) devices.push_back(parse_local_port_name(target.device).device);
  }
  const Preflight preflight = run_preflight(o_, input, settingsName_, devices, record_);
  if (preflight.recordRefused) return *preflight.recordRefused;
  const bool failed = preflight.report.hasError();
  if (failed || o_.check) {
    const int status = failed ? kExitFailed : kExitCompleted;
    record_.write(end_record(QJsonValue(), {failed ? kOutcomePreflightFailed : kOutcomeCompleted,
                                            status_with_record(record_, status, stderr),
                                            record_.seconds()}));
    return status_with_record(record_, status, stderr);
  }
  return std::nullopt;
}

void SeveralUnits::printError(const std::string& text) {
  if (terminal_ && !o_.quiet) {
    board_.print(text);
  } else {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
}

void SeveralUnits::start(Unit& unit) {
  const QString prefix = "[" + QString::fromStdString(unit.target.given) + "] ";
  unit.plainProgress = std::make_unique<ProgressLine>(
      o_.quiet || terminal_ ? ProgressMode::Off : ProgressMode::Plain, stderr,
      prefix.toStdString());
  unit.process = std::make_unique<QProcess>();
  QProcess& p = *unit.process;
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
    if (error == QProcess::FailedToStart) onFinished(unit, kExitFailed, QProcess::CrashExit);
  });
  const std::string copy =
      settingsName_.empty() ? std::string() : settingsCopy_.fileName().toStdString();
  p.start(QCoreApplication::applicationFilePath(),
          unit_arguments(o_, unit.target.given, copy, settingsName_));
#ifndef _WIN32
  p.closeWriteChannel();
#endif
  ++running_;
}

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
    unit.output.feed(e.value("text").toString().toLatin1(), [&](const QByteArray& text) {
      const QByteArray out = prefix.toUtf8() + text + "\n";
      output_.write(std::string_view(out.constData(), static_cast<std::size_t>(out.size())));
    });
    return;
  }
  if (name == "progress") return onProgress(unit, e);
  // A wait in progress: on a terminal the unit's line says what it waits for.
  if (name == "wait" || name == "wait_end") {
    if (terminal_ && !o_.quiet && name == "wait") {
      board_.note(unit.target.given, e.value("text").toString().toStdString());
    } else if (terminal_) {
      board_.remove(unit.target.given);
    }
    return;
  }
  if (name == "progress_end") {
    if (terminal_) board_.remove(unit.target.given);
    return;
  }
  if (name.isEmpty()) return;
  if (const auto typed = run_event_from_record(e)) onEvent(unit, *typed);
  // The record counts time from this run's start, for every unit alike.
  e.remove("t");
  record_.write(e);
}

void SeveralUnits::onEvent(Unit& unit, const RunEvent& e) {
  std::visit(Overloaded{
                 [&](const event::PortOpened& port) {
                   unit.device = QString::fromStdString(port.device);
                 },
                 [&](const event::UploadChecked& upload) {
                   ++unit.uploads;
                   if (upload.complete) ++unit.uploadsOk;
                 },
                 [&](const event::RunEnded& ended) {
                   unit.outcome = QString::fromStdString(ended.outcome);
                   unit.exit = ended.exit;
                   unit.seconds = ended.seconds;
                   unit.ended = true;
                 },
                 [](const auto&) {},
             },
             e);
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
  f.secondsLeft = e.value("seconds_left").toDouble(-1);
  f.blocksSent = e.value("blocks_sent").toInt();
  if (terminal_) {
    board_.update(unit.target.given, f, steady_now_ms());
  } else {
    unit.plainProgress->update(f, steady_now_ms());
    if (f.sent >= f.total) unit.plainProgress->finish(f);
  }
}

void SeveralUnits::finishRecord(Unit& unit) {
  if (unit.ended) return;
  // The unit ended without saying how: killed, crashed or never started.
  unit.ended = true;
  if (unit.outcome.isEmpty()) unit.outcome = kOutcomeInterrupted;
  record_.write(end_record(QString::fromStdString(unit.target.given),
                           {unit.outcome.toStdString(), unit.exit, record_.seconds()}));
  unit.seconds = record_.seconds();
}

void SeveralUnits::onFinished(Unit& unit, int code, QProcess::ExitStatus status) {
  if (unit.finished) return;
  unit.finished = true;
  const int ownExit = status == QProcess::NormalExit ? code : kExitFailed;
  unit.channel.flush([&](const QByteArray& line) { onChannelLine(unit, line); });
  unit.errors.flush([&](const QByteArray& line) {
    printError("[" + unit.target.given + "] " + line.toStdString() + "\n");
  });
  unit.output.flush([&](const QByteArray& text) {
    const std::string out = "[" + unit.target.given + "] " + text.toStdString() + "\n";
    output_.write(out);
  });
  if (!unit.ended) {
    unit.exit = ownExit;
    if (status != QProcess::NormalExit) {
      printError("[" + unit.target.given + "] romwell-run: the unit's process ended abnormally\n");
    }
    finishRecord(unit);
  } else {
    unit.exit = std::max(unit.exit, ownExit);
  }
  if (terminal_) board_.remove(unit.target.given);
  if (--running_ == 0) QCoreApplication::quit();
}

void SeveralUnits::printSummary() {
  // Columns as wide as their longest entry, so long port and device names keep them aligned.
  struct Row {
    std::string unit, device, outcome, uploads;
    double seconds;
  };
  std::vector<Row> rows;
  std::size_t widths[4] = {4, 6, 7, 7};
  for (const auto& u : units_) {
    Row row{u->target.given,
            (u->device.isEmpty() ? QString::fromStdString(u->target.device) : u->device)
                .toStdString(),
            u->outcome.toStdString(),
            std::to_string(u->uploadsOk) + "/" + std::to_string(u->uploads), u->seconds};
    widths[0] = std::max(widths[0], row.unit.size());
    widths[1] = std::max(widths[1], row.device.size());
    widths[2] = std::max(widths[2], row.outcome.size());
    widths[3] = std::max(widths[3], row.uploads.size());
    rows.push_back(std::move(row));
  }
  auto line = [&](const std::string& unit, const std::string& device, const std::string& outcome,
                  const std::string& uploads, const std::string& seconds) {
    std::string text;
    const std::string* cells[] = {&unit, &device, &outcome, &uploads};
    for (int i = 0; i < 4; ++i) {
      text += *cells[i] + std::string(widths[i] - cells[i]->size() + 2, ' ');
    }
    return text + seconds + "\n";
  };
  std::string table = "\n" + line("unit", "device", "outcome", "uploads", "seconds");
  for (const auto& row : rows) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%7.1f", row.seconds);
    table += line(row.unit, row.device, row.outcome, row.uploads, seconds);
  }
  printError(table);
}

int SeveralUnits::run(const std::vector<PortTarget>& targets) {
  if (const auto status = readSettingsOnce()) return *status;
  if (const auto status = preflight(targets)) return *status;

  // Ctrl-C from a terminal reaches every unit itself; a signal sent to this process alone is
  // passed on to them. Either way each unit stops as a single run does.
  ConsoleDesk signalDesk;
  signalDesk.installSignalHandlers();
  QTimer quitCheck;
  bool passedOn = false;
  QObject::connect(&quitCheck, &QTimer::timeout, [&] {
    if (passedOn || !signalDesk.quitRequested()) return;
    passedOn = true;
    for (auto& unit : units_) {
#ifndef _WIN32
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

  for (const auto& target : targets) {
    units_.push_back(std::make_unique<Unit>());
    units_.back()->target = target;
  }
  for (auto& unit : units_) start(*unit);
  if (running_ > 0) QCoreApplication::exec();
  quitCheck.stop();

  std::fputs(loss_report(output_.finish(UnitOutput::kFinishGrace)).c_str(), stderr);
  printSummary();
  int status = kExitCompleted;
  for (const auto& unit : units_) status = std::max(status, unit->exit);
  return status_with_record(record_, status, stderr);
}

}  // namespace

int run_several_units(const RunOptions& options, const std::vector<PortTarget>& targets,
                      RunRecord& record) {
  return SeveralUnits(options, record).run(targets);
}

}  // namespace romwell::run
