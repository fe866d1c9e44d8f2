// Port selection and probing: the start-up search and its order, what each probe costs in
// waits, port errors, and the RS232 Config menu's COM Port and Baud items.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "link/port_probe.h"
#include "testing/rig.h"

namespace romwell {
namespace {

using sim::Rig;
using sim::SimUnit;
using Strings = std::vector<std::string>;

// Shown when no port answers and none is configured, so there is no port to fall back on.
constexpr char kNoConfiguredPort[] =
    "Unable to open Hardware through COM ports. Select new COM port before proceeding";
// Shown when no port answers but one is configured, whether or not that port then opens.
constexpr char kConfiguredPort[] =
    "Error opening Hardware via COM ports. Select new COM port/check RS232 connection before "
    "proceeding";
// The text of the COM1 and COM2 menu items. It differs from the two above in a word or two, and
// the tests compare whole texts, so the three cannot stand in for each other.
constexpr char kMenuFailed[] =
    "Unable to open Hardware thru COM ports. Select new COM port/check RS232 connection before "
    "proceeding";

// Units on COM1, COM2 and COM3; COM4 and above do not exist. Silent until a test says more.
struct ProbeRig : Rig {
  // The base class is built before these members, so its clock already exists when the units take
  // it.
  SimUnit unit2{clock};
  SimUnit unit3{clock};
  ProbeRig() {
    port.attach(2, unit2);
    port.attach(3, unit3);
  }
};

// --- Start-up --------------------------------------------------------------------------------

struct StartCase {
  const char* name;
  // Runs on a new rig just before the search; what it leaves alone is a silent unit and no
  // configured port.
  std::function<void(ProbeRig&)> setup;
  int result;
  // Each "\r" is one prompt asked for: "\r" is a port that answered at the primary prompt, "\r\r"
  // one that was also asked for the secondary, and "" a port that was not opened or not reached.
  Strings received;  // what COM1, COM2, COM3 were sent
  int openOn;        // the port's number when it is left open, 0 when closed
  Strings statuses;
  Strings messages;
  // Stays 0 until a port has answered; opening the configured port as a fallback does not count.
  int lastGoodPort;
  // The prompt waited for last: the primary one if it was answered, otherwise the secondary.
  std::string awaited;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartUpTest : public testing::TestWithParam<StartCase> {};

TEST_P(StartUpTest, findsTheUnitInOrder) {
  const auto& c = GetParam();
  ProbeRig rig;
  c.setup(rig);
  // 1 when a unit answered, -1 when none did; the port that answered is read from the rig below.
  EXPECT_EQ(find_unit(rig.loader), c.result);
  EXPECT_EQ((Strings{rig.unit.received(), rig.unit2.received(), rig.unit3.received()}),
            c.received);
  EXPECT_EQ(rig.port.isOpen() ? rig.port.comNumber() : 0, c.openOn);
  EXPECT_EQ(rig.desk.statuses(), c.statuses);
  EXPECT_EQ(rig.desk.messages(), c.messages);
  EXPECT_EQ(rig.state.LastGoodPort, c.lastGoodPort);
  EXPECT_EQ(rig.state.AwaitedPrompt, c.awaited);
  // These three hold after each outcome, found or not: the probing flag is cleared, monitoring is
  // on and the hourglass is gone.
  EXPECT_EQ(rig.state.Probing, 0);
  EXPECT_TRUE(rig.desk.monitoring);
  EXPECT_FALSE(rig.desk.busyCursor);
  // After a failed search the label depends on whether a port is configured; the two tests after
  // the table check that.
  if (c.result == 1) {
    EXPECT_EQ(rig.desk.comNumberLabel, std::to_string(c.openOn));
  }
}

const std::string kFound3 = "Established communication on COM 3";
const std::string kFound1 = "Established communication on COM 1";
const std::string kFound2 = "Established communication on COM 2";

// The order is the configured port, then COM1, then COM2, and the first answer ends it. At each
// port the primary prompt is waited for first and the secondary only after that wait has run out.
// An empty primary prompt counts as seen after one "\r", so even the silent COM1 is found.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpTest,
    testing::Values(
        StartCase{"configuredPortAloneWhenItAnswers",
                  [](ProbeRig& r) {
                    // COM1 would answer too, but must be sent nothing: the configured port comes
                    // first and its answer ends the search.
                    r.state.ConfiguredPort = 3;
                    r.unit.behaveAsLoader();
                    r.unit3.behaveAsLoader();
                  },
                  1, {"", "", "\r"}, 3, {kFound3}, {}, 3, "#"},
        StartCase{"com1WithoutConfiguredPort", [](ProbeRig& r) { r.unit.behaveAsLoader(); }, 1,
                  {"\r", "", ""}, 1, {kFound1}, {}, 1, "#"},
        StartCase{"com2AfterASilentCom1", [](ProbeRig& r) { r.unit2.behaveAsLoader(); }, 1,
                  {"\r\r", "\r", ""}, 2, {kFound2}, {}, 2, "#"},
        StartCase{"secondaryPromptOnlyAfterThePrimaryWait",
                  [](ProbeRig& r) { r.unit.behaveAsLoader({.startsInLoaderMode = true}); }, 1,
                  {"\r\r", "", ""}, 1, {kFound1}, {}, 1, ">"},
        StartCase{"silentConfiguredPortThenTheSearch",
                  [](ProbeRig& r) {
                    // COM3 is silent, so it costs both prompts, "\r\r", before COM1 is asked.
                    r.state.ConfiguredPort = 3;
                    r.unit.behaveAsLoader();
                  },
                  1, {"\r", "", "\r\r"}, 1, {kFound1}, {}, 1, "#"},
        StartCase{"missingConfiguredPort",
                  [](ProbeRig& r) {
                    // COM4 does not exist. It is passed over without a message and the search goes
                    // on at COM1.
                    r.state.ConfiguredPort = 4;
                    r.unit.behaveAsLoader();
                  },
                  1, {"\r", "", ""}, 1, {kFound1}, {}, 1, "#"},
        StartCase{"missingCom1IsSkippedQuietly",
                  [](ProbeRig& r) {
                    r.unit.present = false;
                    r.unit2.behaveAsLoader();
                  },
                  1, {"", "\r", ""}, 2, {kFound2}, {}, 2, "#"},
        StartCase{"busyCom1",
                  [](ProbeRig& r) {
                    // Unlike a missing port, a busy one gives the operator a note; it is sent
                    // nothing, and the search goes on.
                    r.unit.busy = true;
                    r.unit2.behaveAsLoader();
                  },
                  1, {"", "\r", ""}, 2, {kFound2},
                  {"Note: COM Port #1 is not responding/being used by other applications."}, 2,
                  "#"},
        StartCase{"emptyPrimaryPromptFindsAnyPortThatOpens",
                  [](ProbeRig& r) { r.state.PrimaryPrompt = ""; }, 1, {"\r", "", ""}, 1,
                  {kFound1}, {}, 1, ""},
        StartCase{"nothingAnswersOpensTheConfiguredPort",
                  [](ProbeRig& r) { r.state.ConfiguredPort = 3; }, -1, {"\r\r", "\r\r", "\r\r"},
                  3, {kConfiguredPort}, {}, 0, ">"},
        StartCase{"nothingAnswersAndNoConfiguredPort", [](ProbeRig&) {}, -1,
                  {"\r\r", "\r\r", ""}, 0, {kNoConfiguredPort}, {}, 0, ">"},
        StartCase{"configuredPortThatWillNotOpen",
                  [](ProbeRig& r) {
                    // The busy port gives its note once, when it is probed. The fallback at the
                    // end leaves it closed and adds no second note, just the status text.
                    r.state.ConfiguredPort = 3;
                    r.unit3.busy = true;
                  },
                  -1, {"\r\r", "\r\r", ""}, 0, {kConfiguredPort},
                  {"Note: COM Port #3 is not responding/being used by other applications."}, 0,
                  ">"},
        StartCase{"automaticModeHasNoFallback",
                  [](ProbeRig& r) {
                    // In automatic mode the same ports are probed, but afterwards the configured
                    // port is not opened and no status is shown: the -1 is the only sign of
                    // failure.
                    r.state.ConfiguredPort = 3;
                    r.state.AutomaticMode = true;
                  },
                  -1, {"\r\r", "\r\r", "\r\r"}, 0, {}, {}, 0, ">"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartUp, noConfiguredPortFoundDisablesTheButtons) {
  ProbeRig rig;
  find_unit(rig.loader);
  EXPECT_FALSE(rig.desk.buttonsEnabled);
  EXPECT_EQ(rig.desk.comNumberLabel, "None");
}

// The configured COM3 is silent as well, but it opens, so its number is shown.
TEST(StartUp, fallbackShowsTheConfiguredPortsNumberButLeavesTheButtons) {
  ProbeRig rig;
  rig.state.ConfiguredPort = 3;
  find_unit(rig.loader);
  EXPECT_EQ(rig.desk.comNumberLabel, "3");
  // No entry at all means that the buttons were neither switched off nor on again; looking at the
  // flag alone would miss a change and its reversal.
  EXPECT_TRUE(rig.desk.entries("buttons").empty());
}

// --- What a probe costs ----------------------------------------------------------------------

struct CostCase {
  const char* name;
  std::function<void(ProbeRig&)> setup;
  // A number probes that port alone; 0 stands for the whole search over COM1 and COM2.
  int port;
  // The cost may equal this bound but must stay below the next one, so 0 and 1 together mean no
  // time at all.
  std::int64_t atLeastMs;
  std::int64_t belowMs;
};

void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name; }

class ProbeCostTest : public testing::TestWithParam<CostCase> {};

// Probing waits 20 ticks whatever PromptTimeoutTicks holds; a wait of 20 ticks lasts at least
// 20 x 55 ms and less than 21 x 55 ms.
TEST_P(ProbeCostTest, costsItsWaitsAndNoMore) {
  ProbeRig rig;
  // A probe that used this setting would wait 255 x 55 ms, about 14 seconds, far beyond each upper
  // bound.
  rig.state.PromptTimeoutTicks = 255;
  GetParam().setup(rig);
  const auto start = rig.clock.now();
  if (GetParam().port == 0) {
    process_com(rig.loader);
  } else {
    rig.state.PortUnderTest = GetParam().port;
    check_com(rig.loader);
  }
  const auto cost = rig.clock.now() - start;
  EXPECT_GE(cost, GetParam().atLeastMs);
  EXPECT_LT(cost, GetParam().belowMs);
}

// A silent port costs a wait for each of the two prompts: at least 2 x 1100 = 2200 ms and less
// than 2 x 1155 = 2310 ms. Two silent ports cost double that. A port that is missing, busy or
// answers at once costs nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeCostTest,
    testing::Values(CostCase{"silentPortTwoWaits", [](ProbeRig&) {}, 1, 2 * 1100, 2 * 1155},
                    CostCase{"missingPortNone", [](ProbeRig&) {}, 4, 0, 1},
                    CostCase{"busyPortNone", [](ProbeRig& r) { r.unit.busy = true; }, 1, 0, 1},
                    CostCase{"answeringPortNone", [](ProbeRig& r) { r.unit.behaveAsLoader(); }, 1,
                             0, 1},
                    CostCase{"secondaryOnlyOneWait",
                             [](ProbeRig& r) {
                               // A unit already in loader mode shows the secondary prompt, so the
                               // wait for the primary runs out in full and the second one ends at
                               // once: one wait, not two.
                               r.unit.behaveAsLoader({.startsInLoaderMode = true});
                             },
                             1, 1100, 1155},
                    CostCase{"twoSilentPortsFourWaits", [](ProbeRig&) {}, 0, 4 * 1100, 4 * 1155}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckCom, probingFlagIsSetOnlyDuringThePromptTest) {
  ProbeRig rig;
  // This unit answers only at the secondary prompt, so the probe has to wait first and the hook
  // below gets its chance to look at the flag.
  rig.unit.behaveAsLoader({.startsInLoaderMode = true});
  std::vector<int> seen;
  rig.desk.onProcessMessages = [&] { seen.push_back(rig.state.Probing); };
  rig.state.PortUnderTest = 1;
  EXPECT_TRUE(check_com(rig.loader));
  // Without a single sample the count of zeros below would be 0 as well and prove nothing.
  ASSERT_FALSE(seen.empty());
  // No sample may be 0: the flag must be set before the first wait and stay set between the two
  // prompts.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0);
  EXPECT_EQ(rig.state.Probing, 0);
}

TEST(CheckCom, successShowsThePortAndItsBaud) {
  ProbeRig rig;
  // Set while the port is still closed, so the label below shows that the rate is kept through the
  // opening.
  rig.port.setBaud(9600);
  rig.unit2.behaveAsLoader();
  rig.state.PortUnderTest = 2;
  EXPECT_TRUE(check_com(rig.loader));
  // All that the desk was told, in order. There is no cursor entry: the hourglass belongs to the
  // callers of check_com.
  EXPECT_EQ(rig.desk.entries(),
            (Strings{"status: Established communication on COM 2", "com label: 2",
                     "baud label: 9600"}));
}

// --- Port errors -----------------------------------------------------------------------------

TEST(CheckCom, errorDuringThePromptTestIsReportedAndTheProbeFails) {
  ProbeRig rig;
  // The port opens but fails at its first byte, so the error comes from the prompt test and not
  // from the opening.
  rig.unit.failAfterBytes = 0;
  rig.state.PortUnderTest = 1;
  EXPECT_FALSE(check_com(rig.loader));
  // The text ends at "not responding": since the port did open, it does not suggest that another
  // application holds it.
  EXPECT_EQ(rig.desk.entries(), Strings{"message: Note: COM Port #1 is not responding."});
  EXPECT_FALSE(rig.port.isOpen());
  EXPECT_NE(rig.port.lostReason(), "") << "the lost device is not taken for a closed port";
  EXPECT_EQ(rig.state.Probing, 0);
  EXPECT_EQ(rig.state.LastGoodPort, 0);
}

TEST(CheckCom, sameNumberOnAnOpenPortIsProbedWithoutReopening) {
  ProbeRig rig;
  rig.openPort(1);
  rig.unit.behaveAsLoader();
  // The rig's own opening may already count, so the number is taken here and compared instead of
  // expecting a fixed one.
  const int opens = rig.port.opens();
  COM1MenuClick(rig.loader);
  EXPECT_EQ(rig.port.opens(), opens);
  // One "\r" shows that the port was really probed and not just reported as open.
  EXPECT_EQ(rig.unit.received(), "\r");
  EXPECT_EQ(rig.desk.statusText(), "Established communication on COM 1");
}

// An open port moved to another number reopens at once; when that fails it is a failed open.
TEST(CheckCom, failedReopenOfAnOpenPortIsAFailedOpen) {
  ProbeRig rig;
  rig.openPort(1);
  rig.unit2.busy = true;
  COM2MenuClick(rig.loader);
  // COM1 was given up for the move and is not opened again when COM2 fails.
  EXPECT_FALSE(rig.port.isOpen());
  // Two messages, in this order: the failed opening gives the note, then the menu item tells that
  // its port cannot be used.
  EXPECT_EQ(rig.desk.messages(),
            (Strings{"Note: COM Port #2 is not responding/being used by other applications.",
                     "Error! Cannot establish communication using COM 2. Please check RS232 "
                     "connection"}));
  EXPECT_FALSE(rig.desk.busyCursor);
  EXPECT_EQ(rig.desk.comNumberLabel, "2");
}

TEST(ProcessCom, failedReopenStillRestoresTheCursorAndGoesOn) {
  ProbeRig rig;
  // The port is open on COM3, so the step to COM1 is a move of an open port. Its failure must not
  // end the search before COM2 has been tried.
  rig.openPort(3);
  rig.unit.busy = true;
  rig.unit2.behaveAsLoader();
  EXPECT_EQ(process_com(rig.loader), 1);
  EXPECT_EQ(rig.desk.messages(),
            Strings{"Note: COM Port #1 is not responding/being used by other applications."});
  EXPECT_EQ(rig.port.comNumber(), 2);
  // One pair for the whole search: the hourglass is neither left on by the failure nor switched
  // again for each port.
  EXPECT_EQ(rig.desk.entries("cursor "), (Strings{"busy", "arrow"}));
}

TEST(OpenConfiguredPort, failedReopenOfAnOpenPortLeavesItClosedWithoutAMessage) {
  ProbeRig rig;
  rig.openPort(1);
  rig.unit3.busy = true;
  rig.state.ConfiguredPort = 3;
  open_configured_port(rig.loader);
  EXPECT_FALSE(rig.port.isOpen());
  // The list holds everything shown, so this also proves that the failure gave no note, unlike a
  // probe of the same busy port.
  EXPECT_EQ(rig.desk.entries(), Strings{std::string("status: ") + kConfiguredPort});
}

// --- The search without an operator (romwell-run) ----------------------------------------

struct SearchCase {
  const char* name;
  std::function<void(ProbeRig&)> setup;
  // Here the result is the port's number, not the 1 that find_unit returns, so the caller needs no
  // second look.
  int found;         // the COM number that answered, -1 for none
  Strings received;  // what COM1, COM2, COM3 were sent: each port probed once at most
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SearchTest : public testing::TestWithParam<SearchCase> {};

// The same probes as at start-up, but no port twice and no notes: a caller without an operator
// reports the faults in its own words.
TEST_P(SearchTest, probesEachPortOnceAndLeavesTheFaultsToItsCaller) {
  const auto& c = GetParam();
  ProbeRig rig;
  rig.state.AutomaticMode = true;
  c.setup(rig);
  EXPECT_EQ(search_unit(rig.loader), c.found);
  EXPECT_EQ((Strings{rig.unit.received(), rig.unit2.received(), rig.unit3.received()}),
            c.received);
  EXPECT_EQ(rig.desk.messages(), Strings{}) << "the caller tells each port's fault, once";
  EXPECT_EQ(rig.state.Probing, 0);
  // When nothing answered there is no port number to compare.
  if (c.found > 0) {
    EXPECT_EQ(rig.port.comNumber(), c.found);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchTest,
    testing::Values(
        SearchCase{"configuredCom1IsProbedOnceNotTwice",
                   [](ProbeRig& r) {
                     // COM1 is both the configured port and the first of the search. Its "\r\r" is
                     // one probe with two prompts; a second probe would make it four.
                     r.state.ConfiguredPort = 1;
                     r.unit2.behaveAsLoader();
                   },
                   2, {"\r\r", "\r", ""}},
        SearchCase{"configuredPortFirst",
                   [](ProbeRig& r) {
                     // Both units would answer; COM1 must be sent nothing because the configured
                     // port is asked first.
                     r.state.ConfiguredPort = 3;
                     r.unit3.behaveAsLoader();
                     r.unit.behaveAsLoader();
                   },
                   3, {"", "", "\r"}},
        SearchCase{"busyPortsWithoutANote",
                   [](ProbeRig& r) {
                     // find_unit shows a note for a busy port; this search must stay quiet and
                     // only return -1.
                     r.state.ConfiguredPort = 1;
                     r.unit.busy = true;
                     r.unit2.busy = true;
                   },
                   -1, {"", "", ""}},
        SearchCase{"nothingAnswers", [](ProbeRig& r) { r.state.ConfiguredPort = 3; }, -1,
                   {"\r\r", "\r\r", "\r\r"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The configured port is moved to the front, not added twice: 2 gives {2, 1}, while 5, which is
// outside the usual pair, gives {5, 1, 2}.
TEST(SearchOrder, namesEachPortOnceTheConfiguredOneFirst) {
  const auto held = std::make_unique<LoaderState>();
  LoaderState& state = *held;
  EXPECT_EQ(search_order(state), (std::vector<int>{1, 2}));
  state.ConfiguredPort = 1;
  EXPECT_EQ(search_order(state), (std::vector<int>{1, 2}));
  state.ConfiguredPort = 2;
  EXPECT_EQ(search_order(state), (std::vector<int>{2, 1}));
  state.ConfiguredPort = 5;
  EXPECT_EQ(search_order(state), (std::vector<int>{5, 1, 2}));
}

// --- The COM Port menu -----------------------------------------------------------------------

struct MenuCase {
  const char* name;
  std::function<void(ProbeRig&)> steps;
  Strings statuses;
  Strings messages;
  // The label after the last step; "None" goes together with disabled buttons in these rows.
  std::string comLabel;
  bool buttonsEnabled;
  int openOn;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class ComMenuTest : public testing::TestWithParam<MenuCase> {};

// Runs one or more menu clicks on a new rig and compares all texts since its start, so a row with
// several clicks lists the texts of each in turn.
TEST_P(ComMenuTest, showsTheseTextsAndLabels) {
  const auto& c = GetParam();
  ProbeRig rig;
  c.steps(rig);
  EXPECT_EQ(rig.desk.statuses(), c.statuses);
  EXPECT_EQ(rig.desk.messages(), c.messages);
  EXPECT_EQ(rig.desk.comNumberLabel, c.comLabel);
  EXPECT_EQ(rig.desk.buttonsEnabled, c.buttonsEnabled);
  EXPECT_EQ(rig.port.isOpen() ? rig.port.comNumber() : 0, c.openOn);
  EXPECT_FALSE(rig.desk.busyCursor);
}

const std::string kChecking1 = "Checking COM 1.... Please wait.... ";
const std::string kChecking2 = "Checking COM 2.... Please wait.... ";
const std::string kCannot1 =
    "Error! Cannot establish communication using COM 1. Please check RS232 connection";
const std::string kCannot2 =
    "Error! Cannot establish communication using COM 2. Please check RS232 connection";

// A menu item that succeeds shows the found text twice, once from the probe and once from the item
// itself; the search shows it once. A silent port gives only the item's own error message, a busy
// one also the note.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComMenuTest,
    testing::Values(
        MenuCase{"noneBeforeAnySuccess", [](ProbeRig& r) { NoneMenuClick(r.loader); },
                 {"Note: Last successful COM port used is: Never"}, {}, "None", false, 0},
        MenuCase{"noneAfterASuccessOnCom2",
                 [](ProbeRig& r) {
                   // Choosing None closes the port but keeps the memory of the last success, which
                   // is why the note can still name 2.
                   r.unit2.behaveAsLoader();
                   COM2MenuClick(r.loader);
                   NoneMenuClick(r.loader);
                 },
                 {kChecking2, kFound2, kFound2, "Note: Last successful COM port used is: 2"},
                 {}, "None", false, 0},
        MenuCase{"com1Answers",
                 [](ProbeRig& r) {
                   r.unit.behaveAsLoader();
                   COM1MenuClick(r.loader);
                 },
                 {kChecking1, kFound1, kFound1}, {}, "1", true, 1},
        MenuCase{"com2Silent", [](ProbeRig& r) { COM2MenuClick(r.loader); },
                 {kChecking2, kMenuFailed}, {kCannot2}, "2", true, 0},
        MenuCase{"com2BusyMessagesInOrder",
                 [](ProbeRig& r) {
                   // The note comes from the failed opening and so stands before the item's own
                   // error message.
                   r.unit2.busy = true;
                   COM2MenuClick(r.loader);
                 },
                 {kChecking2, kMenuFailed},
                 {"Note: COM Port #2 is not responding/being used by other applications.",
                  kCannot2},
                 "2", true, 0},
        MenuCase{"noneThenCom1OnAPcWithoutCom1",
                 [](ProbeRig& r) {
                   r.unit.present = false;
                   // None switches the buttons off; the click on COM1 switches them on again even
                   // though its probe fails.
                   NoneMenuClick(r.loader);
                   COM1MenuClick(r.loader);
                 },
                 {"Note: Last successful COM port used is: Never", kChecking1, kMenuFailed},
                 {kCannot1}, "0", true, 0},
        MenuCase{"searchFindsCom2",
                 [](ProbeRig& r) {
                   r.unit2.behaveAsLoader();
                   // None comes first so that the buttons are off; finding a unit must switch them
                   // on again.
                   NoneMenuClick(r.loader);
                   SearchAllMenuClick(r.loader);
                 },
                 {"Note: Last successful COM port used is: Never", kFound2}, {}, "2", true, 2},
        MenuCase{"searchFindsNothingFallsBack",
                 [](ProbeRig& r) {
                   // COM3 is silent but opens, so it ends as the open port with its number shown
                   // and the buttons still on.
                   r.state.ConfiguredPort = 3;
                   SearchAllMenuClick(r.loader);
                 },
                 {kConfiguredPort}, {}, "3", true, 3},
        MenuCase{"searchFindsNothingWithoutConfiguredPort",
                 [](ProbeRig& r) { SearchAllMenuClick(r.loader); }, {kNoConfiguredPort}, {},
                 "None", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComMenu, itemsSwitchMonitoringOnAndShowTheHourglassMeanwhile) {
  ProbeRig rig;
  // COM2 is silent here, so the arrow has to come back on the path of a failed probe.
  COM2MenuClick(rig.loader);
  const Strings entries = rig.desk.entries();
  // Stops the test if the list is too short, since front() and back() of an empty vector are
  // undefined.
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries.front(), "cursor busy");
  EXPECT_EQ(entries.back(), "cursor arrow");
  EXPECT_TRUE(rig.desk.monitoring);
}

// --- The Baud menu ---------------------------------------------------------------------------

TEST(BaudMenu, eachItemSetsTheRateAtOnceAndShowsWhatThePortReports) {
  ProbeRig rig;
  // The port is open before the first change, so each rate has to take effect on a port in use.
  rig.openPort(1);
  for (int baud : {1200, 2400, 9600, 19200, 38400, 57600}) {
    BaudMenuClick(rig.loader, baud);
    EXPECT_EQ(rig.port.baud(), baud);
    // The label must agree with the port's own rate after each click, not only after the last.
    EXPECT_EQ(rig.desk.comBaudLabel, std::to_string(baud));
  }
  // Six changes of rate must not close the port, or the operator would have to choose it again.
  EXPECT_TRUE(rig.port.isOpen());
}

}  // namespace
}  // namespace romwell
