// One unit's run in a child process of its own: this program again, told to report to its
// parent (romwell-run --unit-channel). The child writes its record events, progress figures,
// waits and the unit's output as JSON Lines on its standard output and its own errors on
// standard error; UnitChild reads both as they come, whole lines only, and hands each to the
// owner's handlers as what it is. Several units and the production station both run their
// units through it.
#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/run_events.h"
#include "console/progress_line.h"

namespace romwell::run {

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

// How often a parent of units looks whether it was told to stop (a signal's flag).
inline constexpr std::chrono::milliseconds kQuitCheckInterval{50};

// The progress figures of a channel's "progress" line.
TransferFigures figures_from_channel(const QJsonObject& line);

class UnitChild {
 public:
  struct Handlers {
    // A record line of the unit ("t" removed: the parent's record counts its own time), and
    // the typed event it tells when it tells one (run_event_from_record).
    std::function<void(QJsonObject line, const RunEvent* typed)> record;
    // Upload figures.
    std::function<void(const TransferFigures& figures)> progress;
    // A wait starts (`text` says what for); or, with an empty text, the wait or the upload's
    // progress ended.
    std::function<void(const std::string& text)> wait;
    // A text line of the unit (message, status, upload figures, or its standard error).
    std::function<void(const std::string& line)> text;
    // A line of what the unit itself sent.
    std::function<void(const QByteArray& line)> output;
    // The process has ended and everything it said was handed on: its exit status (1 when it
    // crashed or never started) and whether it ended abnormally.
    std::function<void(int exit, bool abnormal)> finished;
  };

  explicit UnitChild(Handlers handlers);
  ~UnitChild();
  UnitChild(const UnitChild&) = delete;
  UnitChild& operator=(const UnitChild&) = delete;

  // Starts `program` with `arguments`. `inherited`: a descriptor the child gets as the same
  // number (a station's hold of the unit's port, named in the arguments); -1: none. Every
  // other descriptor of this process stays out of the child.
  void start(const QString& program, const QStringList& arguments, int inherited = -1);
  // Asks the unit to stop as a single run stops on SIGTERM (recorded interrupted).
  void stop();
  bool running() const;

 private:
  void onChannelLine(const QByteArray& line);
  void onFinished(int code, QProcess::ExitStatus status);

  Handlers h_;
  std::unique_ptr<QProcess> process_;
  LineSplitter channel_;
  LineSplitter errors_;
  LineSplitter output_;
  bool finished_ = false;
};

}  // namespace romwell::run
