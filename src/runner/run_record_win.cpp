#include "record_file.h"

namespace romwell::run {

bool open_record_file(QFile& file, const std::string& target, std::string& error) {
  file.setFileName(QString::fromStdString(target));
  // An earlier run's lines are kept: each run's start line separates the runs.
  if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return true;
  error = "cannot write the record " + target + ": " + file.errorString().toStdString();
  return false;
}

}  // namespace romwell::run
