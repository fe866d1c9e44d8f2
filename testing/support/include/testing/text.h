// Text helpers every test program shares.
#pragma once

#include <string_view>

namespace romwell::sim {

// True when `part` occurs anywhere in `text`.
inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace romwell::sim
