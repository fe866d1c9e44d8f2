// The run record: one JSON object per line (JSON Lines), each written and flushed as its event
// happens, so that a run that is killed still leaves a valid record up to that moment.
//
// Every object has "event", "t" (seconds since the record was opened) and "time" (the wall
// clock in UTC, ISO 8601 with milliseconds), and every line of a unit's run its "run" id. A
// record file is appended to, never truncated: each run's "start" line separates it from the
// runs before. Every line kind, its keys and the order of the lines are in docs/RECORD.md;
// docs/record.schema.json checks one line. The lines are typed values (runner/record_lines.h);
// the record stamps each with "t", "time" and "run".
//
// With a spool (the hub's, spool/spool.h) every line is also handed to it, as the next item of
// the record's stream, whether or not a file takes the lines: a record is on when either does.
//
// The record never goes over an input of the run (see record_refusal) and a write that fails
// is never silent: the first failure is said on standard error and kept, the record takes no
// further lines, and the run that owns it ends with status 1.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runner/record_lines.h"

namespace romwell::spool {
class Spool;
}

namespace romwell::run {

// A file the run reads or talks to, which the record must never replace.
struct RunInput {
  std::string role;  // "the script", "the settings file", "upload file", "the port"
  std::string path;
};

// Why `target` cannot take the record: it exists and is no regular file (a FIFO nobody may
// read, a device, a folder), or it is one of `inputs`, compared by the file both resolve to
// (a symlink, a hard link or another spelling of the same path). Empty when it can. "-"
// (standard output) always can.
std::string record_refusal(const std::string& target, const std::vector<RunInput>& inputs);

// Every member may be called from any thread: the units of several units and of a station
// each write their lines from their own thread, whole lines, one at a time.
class RunRecord {
 public:
  RunRecord();
  ~RunRecord();
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;
  // Opens `target` (a path, appended to and made when missing; "-" for standard output).
  // False, with `error` set, when it cannot be opened. The caller has checked `target` with
  // record_refusal first.
  bool open(const std::string& target, std::string& error);
  // True when the lines go somewhere: a file, or a spool.
  bool isOpen() const { return file_.isOpen() || spool_ != nullptr; }
  // Every line from now on also goes to `spool` (which outlives the record), as an item of the
  // record's stream; the stream ends with the record. False when the spool cannot take the
  // stream (it has said why): the lines then go to the file only.
  bool setSpool(spool::Spool* spool);
  // The program run's id: the start in UTC and the tag of its run ids (see RunIds),
  // "20261216T131500Z-3f9c02ab"; the hub's name of this record's lines.
  const std::string& stream() const { return stream_; }
  // The run id every line written from now on carries unless it has its own (a run of one
  // unit: all its lines are the unit's). Empty: none.
  void setRun(const std::string& run) { run_ = run; }
  // The stamp of a line whose event happens now: "t" and "time" now, "run" `run`, else the
  // record's run (none when it has none either).
  LineStamp stamp(const std::string& run = {}) const;
  // Writes the line with its stamp, one line, flushed. Nothing when no record is open or a
  // write has failed before. A failed write is said at once on standard error.
  void write(const StampedLine& line);
  // Writes a line of now (see stamp).
  void write(RecordLine line, const std::string& run = {});
  double seconds() const;
  // The first write that failed: why (empty while every write went through).
  std::string failure() const;
  const std::string& target() const { return target_; }
  // What a run whose record failed says at its end, by whether the firmware went in.
  std::string failureSummary(bool loaded) const;
  // True the first time only: the summary is said once however often the status is asked.
  bool takeSummaryTurn() const;

 private:
  mutable std::mutex mutex_;  // guards the file, failure_ and summarySaid_
  QFile file_;
  QElapsedTimer clock_;
  std::string stream_;
  spool::Spool* spool_ = nullptr;
  std::string target_;
  std::string run_;
  std::string failure_;
  mutable bool summarySaid_ = false;
};

// The wall-clock time as the record's "time" has it: UTC, ISO 8601 with milliseconds,
// "2026-12-16T23:04:05.123Z".
QString record_time(const QDateTime& when);

// The run ids of one program's run: "<its start in UTC, yyyyMMddTHHmmssZ>-<tag>-<NNNN>", the
// number counting its units from 0001 ("20261216T131500Z-3f9c02ab-0001"). The tag, eight
// random hexadecimal digits drawn once, tells apart runs started in the same second, on this
// machine or another, whose lines end up in one file: the stamp alone would repeat within a
// second, and a process id is reused (at once on Windows). The same stamp and tag on all the
// ids of one run keep its units together when sorted.
class RunIds {
 public:
  // The ids of a record's program run ("<stream>-NNNN").
  explicit RunIds(const std::string& stream);
  std::string next();
  // A stamp and tag of now, as a RunRecord takes for its stream.
  static std::string new_stream();

 private:
  QString prefix_;
  int count_ = 0;
};

// The SHA-256 of a file's bytes in lower-case hexadecimal; empty when it cannot be read. The
// file is opened as scripts are (a regular file, never waiting on a FIFO or device).
QString file_sha256(const std::string& path);

// A host name for the record.
QString host_name();

}  // namespace romwell::run
