#include "device_file.h"

namespace romwell::station {

// A COM port has no file to look at: opening it tells.
bool device_file_exists(const std::string&) { return true; }

}  // namespace romwell::station
