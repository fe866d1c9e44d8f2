// Loader: the three things every loader operation works on, passed by reference.
//
// The shared LoaderState, the one serial port and the desk of the host. Operations of every
// subsystem take a Loader& so that tests build their own state, simulated unit and desk.
#pragma once

#include <string>

#include "core/desk.h"
#include "core/loader_state.h"
#include "core/com_port.h"

namespace romwell {

struct Loader {
  LoaderState& state;
  ComPort& port;
  Desk& desk;

  // True once the host has been told to end: nothing more is sent or shown.
  bool stopping() const { return desk.quitRequested(); }
  // A message box, unless the program is ending (then nobody would be there to close it).
  void message(const ShownText& text) const {
    if (!stopping()) desk.showComposedMessage(text);
  }
};

}  // namespace romwell
