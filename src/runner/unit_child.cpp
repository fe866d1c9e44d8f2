#include "runner/unit_child.h"

#include <QJsonDocument>
#include <csignal>

#include "runner/run_record.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/types.h>
#endif

namespace romwell::run {

TransferFigures figures_from_channel(const QJsonObject& e) {
  TransferFigures f;
  f.file = e.value("file").toString().toStdString();
  f.sent = e.value("sent").toInteger();
  f.total = e.value("total").toInteger();
  f.seconds = e.value("seconds").toDouble();
  f.bytesPerSecond = e.value("bytes_per_second").toDouble();
  f.lineFraction = e.value("line_rate_fraction").toDouble();
  // A missing or non-numeric value gives -1, so it stays distinct from a real 0 seconds left.
  f.secondsLeft = e.value("seconds_left").toDouble(-1);
  f.blocksSent = e.value("blocks_sent").toInt();
  return f;
}

UnitChild::UnitChild(Handlers handlers) : h_(std::move(handlers)) {}

UnitChild::~UnitChild() {
  if (process_ && process_->state() != QProcess::NotRunning) {
    // waitForFinished can still emit signals; disconnecting first keeps them from calling handlers
    // during destruction.
    QObject::disconnect(process_.get(), nullptr, nullptr, nullptr);
    process_->kill();
    process_->waitForFinished(1000);
  }
}

void UnitChild::start(const QString& program, const QStringList& arguments, int inherited) {
  process_ = std::make_unique<QProcess>();
  QProcess& p = *process_;
#ifndef _WIN32
  if (inherited >= 0) {
    // Only in the child, between fork and exec: the descriptor loses its close-on-exec flag
    // there, so no other unit's process ever gets it.
    p.setChildProcessModifier([inherited] { ::fcntl(inherited, F_SETFD, 0); });
  }
#else
  (void)inherited;
#endif
  QObject::connect(&p, &QProcess::readyReadStandardOutput, [this] {
    channel_.feed(process_->readAllStandardOutput(),
                  [&](const QByteArray& line) { onChannelLine(line); });
  });
  QObject::connect(&p, &QProcess::readyReadStandardError, [this] {
    errors_.feed(process_->readAllStandardError(),
                 [&](const QByteArray& line) { h_.text(QString::fromLocal8Bit(line).toStdString()); });
  });
  QObject::connect(&p, &QProcess::finished,
                   [this](int code, QProcess::ExitStatus status) { onFinished(code, status); });
  QObject::connect(&p, &QProcess::errorOccurred, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) onFinished(1, QProcess::CrashExit);
  });
  p.start(program, arguments);
#ifndef _WIN32
  p.closeWriteChannel();
#endif
}

void UnitChild::stop() {
  if (!running()) return;
#ifndef _WIN32
  ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
#else
  // A console program has no window to close: the unit's standard input is its stop.
  process_->closeWriteChannel();
#endif
}

bool UnitChild::running() const {
  return process_ && !finished_ && process_->state() != QProcess::NotRunning;
}

void UnitChild::onChannelLine(const QByteArray& line) {
  if (!line.startsWith('{')) {
    // A text line of the unit (message, status, upload figures), in order with its events.
    h_.text(line.toStdString());
    return;
  }
  // Malformed JSON yields an empty object, hence an empty name, and the line is dropped below.
  QJsonObject e = QJsonDocument::fromJson(line).object();
  const QString name = e.value("event").toString();
  if (name == "output") {
    // Latin-1 turns each character up to U+00FF back into one byte.
    output_.feed(e.value("text").toString().toLatin1(),
                 [&](const QByteArray& text) { h_.output(text); });
    return;
  }
  if (name == "progress") return h_.progress(figures_from_channel(e));
  if (name == "wait") return h_.wait(e.value("text").toString().toStdString());
  if (name == "wait_end" || name == "progress_end") return h_.wait(std::string());
  if (name.isEmpty()) return;
  const auto typed = run_event_from_record(e);
  // Removed only after the typed event has been built from the full record.
  e.remove("t");
  h_.record(e, typed ? &*typed : nullptr);
}

void UnitChild::onFinished(int code, QProcess::ExitStatus status) {
  if (finished_) return;
  finished_ = true;
  const bool abnormal = status != QProcess::NormalExit;
  // The channel goes first: its last line may be an output event that still adds to output_.
  channel_.flush([&](const QByteArray& line) { onChannelLine(line); });
  errors_.flush([&](const QByteArray& line) { h_.text(line.toStdString()); });
  output_.flush([&](const QByteArray& text) { h_.output(text); });
  // A crash with code 11 is reported as 1 and abnormal; a normal exit keeps its code.
  h_.finished(abnormal ? 1 : code, abnormal);
}

}  // namespace romwell::run
