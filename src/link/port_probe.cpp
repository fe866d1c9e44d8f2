#include "link/port_probe.h"

#include <algorithm>

#include "core/text_rules.h"
#include "link/prompt_exchange.h"

namespace romwell {

namespace {

constexpr int kFound = 1;
constexpr int kNotFound = -1;
constexpr char kProbe[] = "\r";

constexpr char kNoConfiguredPortStatus[] =
    "Unable to open Hardware through COM ports. Select new COM port before proceeding";
constexpr char kConfiguredPortStatus[] =
    "Error opening Hardware via COM ports. Select new COM port/check RS232 connection before "
    "proceeding";
constexpr char kMenuProbeFailedStatus[] =
    "Unable to open Hardware thru COM ports. Select new COM port/check RS232 connection before "
    "proceeding";

// The loader busy for one scope (a window shows the hourglass); no longer on every way out.
class BusyLoader {
 public:
  explicit BusyLoader(Desk& desk) : desk_(desk) { desk_.loaderBusy(true); }
  ~BusyLoader() { desk_.loaderBusy(false); }
  BusyLoader(const BusyLoader&) = delete;
  BusyLoader& operator=(const BusyLoader&) = delete;

 private:
  Desk& desk_;
};

// "Established communication on COM n".
ShownText established_text(int n) {
  ShownText text("Established communication on ");
  text.port(n, "COM " + decimal(n));
  return text;
}

// Puts the port on COM n and opens it. Changing the number of an open port reopens it, which
// can fail like any open: either way the port ends closed and the caller hears false.
bool open_on(ComPort& port, int n) {
  try {
    port.setComNumber(n);
    if (!port.isOpen()) port.setOpen(true);
    return true;
  } catch (const PortError&) {
    port.setOpen(false);
    return false;
  }
}

// The prompt test on an open port: the primary prompt, then the secondary one. A silent port
// is closed again. PortError propagates.
bool answers(Loader& l) {
  LoaderState& st = l.state;
  st.AwaitedPrompt = st.PrimaryPrompt;
  if (SendCOMCmd_GetPrompt(l, kProbe)) return true;
  st.AwaitedPrompt = st.SecondaryPrompt;
  if (SendCOMCmd_GetPrompt(l, kProbe)) return true;
  l.port.setOpen(false);
  return false;
}

void menu_probe(Loader& l, int k) {
  const BusyLoader busy(l.desk);
  const std::string n = decimal(k);
  l.desk.setComposedStatus(
      ShownText("Checking ").port(k, "COM " + n).add(".... Please wait.... "));
  l.state.PortUnderTest = k;
  if (check_com(l)) {
    l.desk.setComposedStatus(established_text(k));
  } else {
    l.desk.setStatusText(kMenuProbeFailedStatus);
    l.message(ShownText("Error! Cannot establish communication using ")
                  .port(k, "COM " + n)
                  .add(". Please check RS232 connection"));
  }
  l.desk.linesWatched();
  l.desk.commandsAvailable(true);
  l.desk.portChosen(l.port.comNumber());
}

// check_com, with or without its notes of a port that will not open or fails in the test.
bool probe(Loader& loader, bool withNotes) {
  LoaderState& st = loader.state;
  ComPort& port = loader.port;
  const int number = st.PortUnderTest;
  const std::string n = decimal(number);
  if (!port.isPortAvailable(number)) return false;

  const bool opened = open_on(port, number);
  if (!opened && withNotes) {
    loader.message(ShownText("Note: ")
                       .port(number, "COM Port #" + n)
                       .add(" is not responding/being used by other applications."));
  }
  st.Probing = 1;
  bool found = false;
  if (opened) {
    try {
      found = answers(loader);
    } catch (const PortError&) {
      if (withNotes) {
        loader.message(
            ShownText("Note: ").port(number, "COM Port #" + n).add(" is not responding."));
      }
      found = false;
    }
  }
  st.Probing = 0;
  if (!found) return false;

  loader.desk.setComposedStatus(established_text(number));
  loader.desk.portChosen(port.comNumber());
  st.LastGoodPort = port.comNumber();
  loader.desk.lineRateSet(port.baud());
  return true;
}

}  // namespace

bool check_com(Loader& loader) {
  return probe(loader, true);
}

int process_com(Loader& loader) {
  const BusyLoader busy(loader.desk);
  loader.state.PortUnderTest = 1;
  if (check_com(loader)) return kFound;
  loader.state.PortUnderTest = 2;
  return check_com(loader) ? kFound : kNotFound;
}

void open_configured_port(Loader& loader) {
  const int configured = loader.state.ConfiguredPort;
  if (configured == 0) {
    loader.desk.setStatusText(kNoConfiguredPortStatus);
    loader.desk.commandsAvailable(false);
    return;
  }
  loader.desk.setStatusText(kConfiguredPortStatus);
  // No message when it will not open: the status text has told the operator already.
  open_on(loader.port, configured);
  // Also when the port was open already (a reopen under the new number): the label follows
  // the port.
  if (loader.port.isOpen()) loader.desk.portChosen(loader.port.comNumber());
}

void NoneMenuClick(Loader& loader) {
  const int last = loader.state.LastGoodPort;
  loader.desk.setStatusText("Note: Last successful COM port used is: " +
                            (last > 0 ? decimal(last) : std::string("Never")));
  loader.port.setOpen(false);
  loader.port.setComNumber(0);
  loader.desk.portChosen(std::nullopt);
  loader.desk.commandsAvailable(false);
}

void COM1MenuClick(Loader& loader) {
  menu_probe(loader, 1);
}

void COM2MenuClick(Loader& loader) {
  menu_probe(loader, 2);
}

void SearchAllMenuClick(Loader& loader) {
  if (process_com(loader) == kNotFound) {
    open_configured_port(loader);
    return;
  }
  loader.desk.linesWatched();
  loader.desk.commandsAvailable(true);
}

void BaudMenuClick(Loader& loader, int baud) {
  loader.port.setBaud(baud);
  loader.desk.lineRateSet(loader.port.baud());
}

int find_unit(Loader& loader) {
  LoaderState& st = loader.state;
  int result = kNotFound;
  if (st.ConfiguredPort != 0) {
    st.PortUnderTest = st.ConfiguredPort;
    if (check_com(loader)) result = kFound;
  }
  if (result == kNotFound) result = process_com(loader);
  if (result == kNotFound && !st.AutomaticMode) open_configured_port(loader);
  loader.desk.linesWatched();
  return result;
}

std::vector<int> search_order(const LoaderState& state) {
  std::vector<int> order;
  for (const int n : {state.ConfiguredPort, 1, 2}) {
    if (n > 0 && std::find(order.begin(), order.end(), n) == order.end()) order.push_back(n);
  }
  return order;
}

int search_unit(Loader& loader) {
  for (const int n : search_order(loader.state)) {
    if (loader.stopping()) break;
    loader.state.PortUnderTest = n;
    if (probe(loader, false)) return n;
  }
  return kNotFound;
}

}  // namespace romwell
