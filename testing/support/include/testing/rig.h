// A loader wired to a simulated unit on COM1, a recording desk and a virtual clock.
#pragma once

#include <string>

#include "core/loader.h"
#include "script/script_commands.h"
#include "testing/recording_desk.h"
#include "testing/sim_port.h"
#include "testing/virtual_clock.h"

namespace romwell::sim {

struct Rig {
  VirtualClock clock;
  SimUnit unit{clock};
  SimPort port{clock};
  RecordingDesk desk{clock};
  LoaderState state;
  Loader loader{state, port, desk};

  Rig() { port.attach(1, unit); }

  void openPort(int com = 1) {
    port.setComNumber(com);
    port.setOpen(true);
  }
  // Stores the text as the command line being collected and runs it.
  bool runLine(const std::string& line) {
    auto& row = state.ScriptLines[static_cast<std::size_t>(state.CurrentLine)];
    row = line;
    state.LinePos = static_cast<int>(line.size());
    return run_script_line(loader);
  }
};

}  // namespace romwell::sim
