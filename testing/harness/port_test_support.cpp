/*
 * Points a port variable at a test device until the object's destructor puts it back, and creates
 * the process-wide Qt application on demand.
 */
#include "harness/port_test_support.h"

#include <QCoreApplication>
#include <QtGlobal>

namespace romwell::testing_port {

ComMapping::ComMapping(int n, const std::string& device) : name_("ROMWELL_COM" + std::to_string(n)) {
  had_ = qEnvironmentVariableIsSet(name_.c_str());
  if (had_) old_ = qgetenv(name_.c_str()).toStdString();
  qputenv(name_.c_str(), QByteArray::fromStdString(device));
}

ComMapping::~ComMapping() {
  if (had_) {
    qputenv(name_.c_str(), QByteArray::fromStdString(old_));
  } else {
    qunsetenv(name_.c_str());
  }
}

void ensure_qt_application() {
  if (QCoreApplication::instance() != nullptr) return;
  // QCoreApplication keeps references to argc and argv, so both must live as long as the
  // application.
  static int argc = 1;
  static char name[] = "romwell-tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

}  // namespace romwell::testing_port
