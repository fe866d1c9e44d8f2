// Port selection and probing: which COM port the unit is on.
//
// A port is probed by opening it and sending one carriage return: the unit is there when it
// answers with the primary prompt or, failing that, the secondary prompt, each awaited for 20
// ticks. A port that does not exist costs no wait; one that opens but stays silent costs two
// 20-tick waits and is closed again. Port errors are caught here and reported as a port that
// does not respond; nothing escapes. Also the handlers of the RS232 Config menu's COM Port and
// Baud items, and the start-up search.
#pragma once

#include <vector>

#include "core/loader.h"

namespace romwell {

// Probes COM PortUnderTest. True when the unit answered; the port is then left open, its
// number and baud shown in the RS-232 labels, LastGoodPort set and the status text
// "Established communication on COM n". False otherwise, labels and LastGoodPort unchanged:
// silently for a port that does not exist; with "Note: COM Port #n is not responding/being
// used by other applications." (port closed) when it will not open; with "Note: COM Port #n
// is not responding." when the port fails during the prompt test (the port is then not
// closed here). AwaitedPrompt is left at the last prompt awaited.
bool check_com(Loader& loader);

// Probes COM1, then COM2, under the busy cursor: 1 when the unit answered, -1 when not.
int process_com(Loader& loader);

// The fallback when no probe succeeded: opens ConfiguredPort without a prompt test (an open
// failure only leaves it closed) and says so in the status bar; with no configured port it
// disables the buttons instead.
void open_configured_port(Loader& loader);

// The RS232 Config menu: COM Port > None, COM1, COM2, Search.
void NoneMenuClick(Loader& loader);
void COM1MenuClick(Loader& loader);
void COM2MenuClick(Loader& loader);
void SearchAllMenuClick(Loader& loader);
// The six Baud items (1200, 2400, 9600, 19200, 38400, 57600): sets the rate (at once on an
// open port) and shows the rate the port reports.
void BaudMenuClick(Loader& loader, int baud);

// Start-up: configured port first (check_com), else/then process_com; when nothing answers and
// not AutomaticMode, open_configured_port. Then status-light monitoring on. Returns 1 or -1.
int find_unit(Loader& loader);

// The ports a search without an operator probes, each once: the configured port (when there
// is one), COM1, COM2.
std::vector<int> search_order(const LoaderState& state);

// The search of a program without an operator (romwell-run): each port of search_order probed
// once as check_com probes it, but without its notes of a port that will not open or fails
// during the test, since such a caller names each port's fault itself once no unit answered.
// Stops early when the program is told to end. Returns the COM number that answered, or -1.
int search_unit(Loader& loader);

}  // namespace romwell
