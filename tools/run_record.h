// The run record: one JSON object per line (JSON Lines), each written and flushed as its event
// happens, so that a run that is killed still leaves a valid record up to that moment.
//
// Every object has "event" and "t" (seconds since the record was opened). The events and
// their fields are listed in the README ("On a production line").
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <string>

namespace romwell::run {

class RunRecord {
 public:
  RunRecord();
  // Opens `target` (a path, truncated; "-" for standard output). False, with `error` set, when
  // it cannot be opened.
  bool open(const std::string& target, std::string& error);
  bool isOpen() const { return file_.isOpen(); }
  // Writes the event with "t" set to now (unless it has one), one line, flushed. Nothing when
  // no record is open.
  void write(QJsonObject event);
  double seconds() const;

 private:
  QFile file_;
  QElapsedTimer clock_;
};

// The SHA-256 of a file's bytes in lower-case hexadecimal; empty when it cannot be read.
QString file_sha256(const QString& path);

// A host name for the record.
QString host_name();

}  // namespace romwell::run
