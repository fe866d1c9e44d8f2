#include "console/local_names.h"

namespace romwell {

// Names arrive in the code page: its own decoding, no stray bytes kept.
QString name_from_bytes(std::string_view bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string name_to_bytes(const QString& name) {
  return name.toStdString();
}

}  // namespace romwell
