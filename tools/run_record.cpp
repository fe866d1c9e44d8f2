/*
 * Writes events as compact JSON lines to a file or standard output, stamping each with the time
 * from one clock, and supplies the file hash and host name that events carry.
 */
#include "tools/run_record.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSysInfo>
#include <cstdio>

namespace romwell::run {

// The clock starts here and not in open(), so seconds() also works when no record was asked for.
RunRecord::RunRecord() {
  clock_.start();
}

bool RunRecord::open(const std::string& target, std::string& error) {
  // The comma operator sets the file name before the open; standard output needs no name.
  const bool ok =
      target == "-"
          ? file_.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered)
          : (file_.setFileName(QString::fromStdString(target)),
             file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
  if (!ok) error = "cannot write the record " + target + ": " + file_.errorString().toStdString();
  return ok;
}

double RunRecord::seconds() const {
  return static_cast<double>(clock_.nsecsElapsed()) / 1e9;
}

void RunRecord::write(QJsonObject event) {
  if (!file_.isOpen()) return;
  if (!event.contains("t")) event.insert("t", seconds());
  QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
  line.append('\n');
  // One write per event: a line is never split between two writes.
  file_.write(line);
  file_.flush();
}

QString file_sha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Hashes from the open file, without loading it whole first.
  if (!hash.addData(&file)) return {};
  return QString::fromLatin1(hash.result().toHex());
}

QString host_name() {
  return QSysInfo::machineHostName();
}

}  // namespace romwell::run
