// The station's per-port decisions: what a port does next, given what it was doing and what it
// just learnt.
#include <gtest/gtest.h>

#include "station/port_loop.h"

namespace romwell::station {
namespace {

using S = PortState;
using O = Observation;
using A = Action;

// One row of the decision table: a port's state and what it has just seen go in, the next state
// and the action to take come out.
struct Case {
  const char* what;
  PortLoop loop;
  Observation seen;
  // False once the count of units to load is used up; a unit that answers then leads to Idle
  // instead of StartRun.
  bool mayStart;
  PortLoop next;
  Action action;
};

// How many silent probes in a row mean that the loaded unit has been removed.
constexpr int kGone = 3;

// The number beside each state is the count of silent probes so far. In RemoveUnit a silent probe
// raises it and an answer sets it back to 0, so with kGone at 3 a port at 2 goes to WaitingForUnit
// on the next silence. UnitGone, OtherUnit and DeviceAbsent leave RemoveUnit at once, without
// waiting for the count.
const Case kCases[] = {
    {"a missing device is looked for again", {S::DeviceMissing, 0}, O::DeviceAbsent, true,
     {S::DeviceMissing, 0}, A::CheckDevice},
    {"a device that appears is probed at once", {S::DeviceMissing, 0}, O::DevicePresent, true,
     {S::WaitingForUnit, 0}, A::Probe},
    {"no answer: probe again", {S::WaitingForUnit, 0}, O::UnitSilent, true,
     {S::WaitingForUnit, 0}, A::Probe},
    {"a unit that answers is loaded", {S::WaitingForUnit, 0}, O::UnitAnswered, true,
     {S::Loading, 0}, A::StartRun},
    {"with the count used up it is not", {S::WaitingForUnit, 0}, O::UnitAnswered, false,
     {S::WaitingForUnit, 0}, A::Idle},
    {"the device went away while waiting", {S::WaitingForUnit, 0}, O::DeviceAbsent, true,
     {S::DeviceMissing, 0}, A::CheckDevice},
    {"a run that ended asks for the unit's removal", {S::Loading, 0}, O::RunEnded, true,
     {S::RemoveUnit, 0}, A::Probe},
    {"the loaded unit still answers: not loaded again", {S::RemoveUnit, 2}, O::UnitAnswered,
     true, {S::RemoveUnit, 0}, A::Probe},
    {"one silent probe is not yet gone", {S::RemoveUnit, 0}, O::UnitSilent, true,
     {S::RemoveUnit, 1}, A::Probe},
    {"the third silent probe in a row: gone", {S::RemoveUnit, 2}, O::UnitSilent, true,
     {S::WaitingForUnit, 0}, A::Probe},
    {"its device went away: gone", {S::RemoveUnit, 1}, O::DeviceAbsent, true,
     {S::DeviceMissing, 0}, A::CheckDevice},
    {"its held device hung up: gone, however short the unplug", {S::RemoveUnit, 0},
     O::UnitGone, true, {S::WaitingForUnit, 0}, A::Probe},
    {"another unit answers where the loaded one was: it is loaded", {S::RemoveUnit, 1},
     O::OtherUnit, true, {S::Loading, 0}, A::StartRun},
    {"another unit with the count used up: not loaded, not taken for the old one",
     {S::RemoveUnit, 0}, O::OtherUnit, false, {S::WaitingForUnit, 0}, A::Idle},
    {"another loader holds the port: ask again later", {S::WaitingForUnit, 0}, O::PortBusy, true,
     {S::WaitingForUnit, 0}, A::Probe},
    {"a load the station could not start: the unit waits for its load", {S::Loading, 0},
     O::RunNotStarted, true, {S::WaitingForUnit, 0}, A::Probe},
    {"stop while loading", {S::Loading, 0}, O::Stop, true, {S::Stopped, 0}, A::None},
    {"stop while waiting", {S::WaitingForUnit, 0}, O::Stop, true, {S::Stopped, 0}, A::None},
    {"a stopped port stays stopped", {S::Stopped, 0}, O::UnitAnswered, true, {S::Stopped, 0},
     A::None},
};

TEST(StationDecisions, eachStateTakesWhatItLearntAsAPortOnALineShould) {
  for (const Case& c : kCases) {
    // The step carries the new loop as well as the action; the caller has to store the loop for
    // the next decision.
    const Step step = next_step(c.loop, c.seen, c.mayStart, kGone);
    EXPECT_EQ(step.next.state, c.next.state) << c.what;
    EXPECT_EQ(step.next.silentProbes, c.next.silentProbes) << c.what;
    EXPECT_EQ(step.action, c.action) << c.what;
  }
}

// A unit left plugged in after its run is never loaded twice, however long it stays; a new
// unit after the old one's silence is.
TEST(StationDecisions, aUnitLeftInIsNeverLoadedAgainUntilItHasGone) {
  PortLoop loop{S::Loading, 0};
  loop = next_step(loop, O::RunEnded, true, kGone).next;
  for (int i = 0; i < 100; ++i) {
    // Two silent probes and then an answer, over and over: the count goes 1, 2, 0 and never
    // reaches 3. Starting is allowed throughout, so only the RemoveUnit state holds back a second
    // load.
    const Step step = next_step(loop, i % 3 == 2 ? O::UnitAnswered : O::UnitSilent, true, kGone);
    EXPECT_NE(step.action, A::StartRun) << i;
    loop = step.next;
  }
  // The last round above (i = 99) was silent, so the count is already 1 here. The second pass
  // reaches 3 and moves the port to WaitingForUnit, and the third finds it there and changes
  // nothing.
  for (int i = 0; i < kGone; ++i) loop = next_step(loop, O::UnitSilent, true, kGone).next;
  EXPECT_EQ(loop.state, S::WaitingForUnit);
  EXPECT_EQ(next_step(loop, O::UnitAnswered, true, kGone).action, A::StartRun);
}

}  // namespace
}  // namespace romwell::station
