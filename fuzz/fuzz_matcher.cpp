// The prompt matcher against a plain search: for any prompt and any stream, the matcher
// reports a prompt exactly where an occurrence of it ends.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/prompt_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t prompt_length = std::min<std::size_t>(data[0] % 12 + 1, size - 1);
  const std::string prompt(reinterpret_cast<const char*>(data) + 1, prompt_length);
  const std::string stream(reinterpret_cast<const char*>(data) + 1 + prompt_length,
                           size - 1 - prompt_length);
  romwell::PromptMatcher matcher(prompt);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const bool found = matcher.feed(stream[i]);
    const bool expected =
        i + 1 >= prompt.size() && stream.compare(i + 1 - prompt.size(), prompt.size(), prompt) == 0;
    if (found != expected) std::abort();
  }
  return 0;
}
