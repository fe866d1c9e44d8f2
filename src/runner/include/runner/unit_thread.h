// One unit's run in a thread of this process: how several units and the production station
// run their units, all in one process.
//
// The run is a UnitRun with a role (unit_events.h): it prints nothing and hands every event to
// this object, which carries it over to the thread that made it (the owner's, normally the
// main thread) and calls the owner's handler there, in order; the last event of a run is
// always unit_event::Finished. The unit's port, its loader state, its desk and its waits are
// its own thread's: a wait on one unit never holds up another, and stopping one wakes only
// its own waits.
//
// Why threads and not a process per unit: the units share nothing but the record (whole lines
// under a lock) and the owner's view, and the loader catches every fault of the port and the
// unit as a message and an outcome, so a process boundary would guard only against the
// loader's own bugs, at the cost of an exec, a second copy of the program and a text channel
// per unit. A fault escaping the run (an exception) ends that unit as interrupted, not the
// program.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "console/port_target.h"
#include "runner/unit_job.h"
#include "runner/run_record.h"
#include "runner/run_session.h"
#include "runner/unit_events.h"

namespace romwell::run {

class UnitThread {
 public:
  // `onEvent` runs on the thread that makes this object, once per event of the run.
  explicit UnitThread(std::function<void(const UnitEvent&)> onEvent);
  // Stops the run if it still runs and waits for its thread; events not yet delivered are
  // dropped.
  ~UnitThread();
  UnitThread(const UnitThread&) = delete;
  UnitThread& operator=(const UnitThread&) = delete;

  // Runs `job` on `target` (as a UnitRun with `role`, whose sink is this object's and need not
  // be set) in a new thread; the role's open port, if any, is moved to that thread (called on
  // the thread the port is on). `record` must outlive this object.
  void start(UnitJob job, PortTarget target, ComMap comMap, RunRecord& record, UnitRole role);
  // Asks the run to end as a signal would (recorded interrupted); Finished follows.
  void stop();
  bool running() const;

 private:
  class Worker;
  std::function<void(const UnitEvent&)> onEvent_;
  QObject receiver_;  // lives on the owner's thread: the events are delivered through it
  std::unique_ptr<Worker> worker_;
  bool finished_ = false;
};

}  // namespace romwell::run
