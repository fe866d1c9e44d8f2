#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "console/local_names.h"

namespace romwell {

// Names arrive in the code page: its own decoding, no stray bytes kept.
QString name_from_bytes(std::string_view bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string name_to_bytes(const QString& name) {
  return name.toStdString();
}

QStringList program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  QStringList arguments;
  if (wide == nullptr) {
    for (int i = 1; i < argc; ++i) arguments << name_from_bytes(argv[i]);
    return arguments;
  }
  for (int i = 1; i < count; ++i) arguments << QString::fromWCharArray(wide[i]);
  ::LocalFree(wide);
  return arguments;
}

}  // namespace romwell
