// The settings reader and the branding reader on any bytes as LoaderDefault.ini: nothing may
// crash, and every value stays within its width.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/settings_file.h"
#include "testing/rig.h"
#include "testing/temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static romwell::sim::TempFolder folder;
  const std::string path = folder.write(
      "LoaderDefault.ini", std::string(reinterpret_cast<const char*>(data), size));
  romwell::sim::Rig rig;
  romwell::read_defaults(rig.loader, path);
  (void)romwell::read_branding_code(path);
  const auto& st = rig.state;
  if (st.PrimaryPrompt.size() > romwell::kMaxPromptLength ||
      st.SecondaryPrompt.size() > romwell::kMaxPromptLength ||
      st.AutoScriptPath.size() > romwell::kMaxAutoScriptPathLength ||
      st.LoaderModeCommand.size() > 19) {
    std::abort();
  }
  return 0;
}
