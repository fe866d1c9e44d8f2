// What the hub's side of a station says to its operator: one line each, said once per change
// (an outage is said when it begins and when the station has caught up, not at every retry).
#pragma once

#include <string>

namespace romwell::spool {

struct Notice {
  enum class Kind {
    Unreachable,   // no answer, a time-out, an answer that is no hub's: lines kept
    TokenRefused,  // 401 or 403: lines kept
    HubBusy,       // 503: the hub cannot store now, lines kept
    CaughtUp,      // after one of the three above: every line is at the hub
    Rejected,      // 400 or 413: the lines went aside into the rejected file
    SpoolFull,     // new lines are not kept for the hub (the record still has them)
    SpoolRoom,     // the spool takes lines again; how many were left out
    SpoolFailed,   // the spool cannot be written: the hub's copy misses lines from here on
    LeftInSpool,   // the program ends with lines not yet sent
  };
  Kind kind;
  std::string text;  // "hub: ...", without a line feed; never the token
  // True for what the operator must act on (the spool full or broken): said loudly.
  bool loud() const { return kind == Kind::SpoolFull || kind == Kind::SpoolFailed; }
};

}  // namespace romwell::spool
