// Opening the record's file, each system's own way: run_record_posix.cpp, run_record_win.cpp.
#pragma once

#include <QFile>
#include <string>

namespace romwell::run {

// Opens `target` (a path) into `file` to append to, unbuffered, made when it is not there;
// false with `error` set ("cannot write the record TARGET: why") when it does not open.
bool open_record_file(QFile& file, const std::string& target, std::string& error);

}  // namespace romwell::run
