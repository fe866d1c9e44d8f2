// The script reader and the command dispatcher on any bytes as a script, against a simulated
// loader unit in virtual time: nothing may crash, hang or run out of bounds.
#include <cstdint>
#include <string>

#include "script/script_reader.h"
#include "testing/rig.h"
#include "testing/temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  // Upload commands may name any file: keep them away from devices that never end.
  for (const char* device : {"/dev", "/proc", "/sys"}) {
    if (script.find(device) != std::string::npos) return 0;
  }
  static romwell::sim::TempFolder folder;
  static const std::string image = folder.write("image.bin", std::string(4500, '\x5a'));
  const std::string path = folder.write("fuzz.sld", script);
  romwell::sim::Rig rig;
  rig.unit.behaveAsLoader();
  rig.openPort();
  rig.state.ScriptPath = path;
  romwell::read_ini(rig.loader);
  if (rig.state.CurrentLine > 300 || rig.state.LinePos > 199) __builtin_trap();
  return 0;
}
