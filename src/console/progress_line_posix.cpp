/*
 * Asks isatty about the descriptor behind the stream.
 */
#include <unistd.h>

#include "console/progress_line.h"

namespace romwell::run {

bool is_terminal(std::FILE* file) { return ::isatty(fileno(file)) != 0; }

}  // namespace romwell::run
