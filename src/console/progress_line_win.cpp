/*
 * Answers false for every stream, a console included.
 */
#include "console/progress_line.h"

namespace romwell::run {

bool is_terminal(std::FILE*) { return false; }

}  // namespace romwell::run
