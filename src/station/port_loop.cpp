#include "station/port_loop.h"

namespace romwell::station {

const char* state_words(PortState state) {
  switch (state) {
    case PortState::DeviceMissing:
      return "device missing";
    case PortState::WaitingForUnit:
      return "waiting for a unit";
    case PortState::Loading:
      return "loading";
    case PortState::RemoveUnit:
      return "remove the unit";
    case PortState::Stopped:
      return "stopped";
  }
  return "";
}

Step next_step(const PortLoop& loop, Observation seen, bool mayStart, int silentProbesGone) {
  if (seen == Observation::Stop || loop.state == PortState::Stopped) {
    return {{PortState::Stopped, 0}, Action::None};
  }
  switch (loop.state) {
    case PortState::DeviceMissing:
      // The device is back: a unit may be on it already, so it is probed at once.
      if (seen == Observation::DevicePresent) return {{PortState::WaitingForUnit, 0}, Action::Probe};
      return {loop, Action::CheckDevice};
    case PortState::WaitingForUnit:
      if (seen == Observation::DeviceAbsent) return {{PortState::DeviceMissing, 0}, Action::CheckDevice};
      if (seen == Observation::UnitAnswered || seen == Observation::OtherUnit) {
        if (mayStart) return {{PortState::Loading, 0}, Action::StartRun};
        return {loop, Action::Idle};
      }
      return {loop, Action::Probe};
    case PortState::Loading:
      // Whatever the run's outcome, the unit on the port is the one just loaded.
      if (seen == Observation::RunEnded) return {{PortState::RemoveUnit, 0}, Action::Probe};
      // The load never reached the unit: it is still there, waiting to be loaded.
      if (seen == Observation::RunNotStarted) return {{PortState::WaitingForUnit, 0}, Action::Probe};
      return {loop, Action::None};
    case PortState::RemoveUnit:
      // A device that went away took the unit with it.
      if (seen == Observation::DeviceAbsent) return {{PortState::DeviceMissing, 0}, Action::CheckDevice};
      if (seen == Observation::UnitGone) return {{PortState::WaitingForUnit, 0}, Action::Probe};
      // Another unit answers where the last one was (swapped behind an adapter that stayed).
      if (seen == Observation::OtherUnit) {
        if (mayStart) return {{PortState::Loading, 0}, Action::StartRun};
        return {{PortState::WaitingForUnit, 0}, Action::Idle};
      }
      if (seen == Observation::UnitAnswered) return {{PortState::RemoveUnit, 0}, Action::Probe};
      if (seen == Observation::UnitSilent) {
        const int silent = loop.silentProbes + 1;
        if (silent >= silentProbesGone) return {{PortState::WaitingForUnit, 0}, Action::Probe};
        return {{PortState::RemoveUnit, silent}, Action::Probe};
      }
      return {loop, Action::Probe};
    case PortState::Stopped:
      break;
  }
  return {{PortState::Stopped, 0}, Action::None};
}

}  // namespace romwell::station
