// The decisions of one station port, without a port, a process or a clock: what the port does
// next given what it was doing and what it just learnt. The station engine feeds it what its
// timers, probes and unit runs report and carries out the step it returns.
#pragma once

#include "station/station.h"

namespace romwell::station {

// What the port just learnt.
enum class Observation {
  DevicePresent,   // the device exists (checked while it was missing)
  DeviceAbsent,    // the device does not exist (or the port is missing on open)
  UnitAnswered,    // a probe got the primary or the secondary prompt
  UnitSilent,      // a probe opened the port but no prompt came (or it could not open)
  OtherUnit,       // a probe got a prompt from a unit whose identity is not the last one's
  UnitGone,        // the unit is gone for sure: its held device hung up, or its run lost it
  PortBusy,        // another loader holds the port
  RunEnded,        // the unit's run ended
  RunNotStarted,   // the station could not start the unit's load (its own fault, not the unit's)
  Stop,            // the station ends
};

// What the port does next.
enum class Action {
  CheckDevice,  // look for the device again after the probe interval
  Probe,        // probe again after the probe interval (at once when the device just appeared
                // or the last unit is gone)
  StartRun,     // start loading the unit now
  Idle,         // nothing: the count is used up; wait for the station to end
  None,         // nothing more: the station has ended for this port
};

struct PortLoop {
  PortState state = PortState::WaitingForUnit;
  int silentProbes = 0;  // unanswered probes in a row while RemoveUnit
};

struct Step {
  PortLoop next;
  Action action = Action::None;
};

// The next step of `loop` after `seen`. `mayStart`: the count allows another unit to start;
// `silentProbesGone`: how many unanswered probes in a row mean the unit has gone.
Step next_step(const PortLoop& loop, Observation seen, bool mayStart, int silentProbesGone);

}  // namespace romwell::station
