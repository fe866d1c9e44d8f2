// The lines of the run record as typed values: one struct per line kind, with its keys as
// named fields (a key that may be null is a std::optional), and the one place that turns a
// line into its JSON object (to_json) and reads one back (from_json). No other file spells a
// key of the record: a writer builds the line and hands it to RunRecord, which stamps it.
//
// docs/RECORD.md tells what each line and key means and when it is written;
// docs/record.schema.json checks one line.
#pragma once

#include <QJsonObject>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "script/script_job.h"

namespace romwell::run {

// The version of the record's lines, on every run's "start" line ("schema"). Raised when a
// line kind or a key changes its meaning or its type, or goes away; a key or a line kind added
// keeps it.
inline constexpr int kRecordSchema = 1;

namespace record_line {

// The first line of a program's run ("start").
struct Start {
  int schema = kRecordSchema;
  std::string tool;
  std::string version;
  std::string script;                        // as given
  std::optional<std::string> scriptSha256;   // null: not checked, or unreadable
  std::optional<std::string> settings;       // the settings file read; null: none
  std::string host;
  std::vector<std::string> ports;            // as given with --port, in order
  bool operator==(const Start&) const = default;
};

// What the system knows of the adapter behind a station's port; an unknown field is left out.
struct Adapter {
  std::optional<std::string> device;         // the device file the port resolves to
  std::optional<std::string> serialNumber;
  std::optional<std::string> vendorId;       // four lower-case hexadecimal digits
  std::optional<std::string> productId;
  std::optional<std::string> manufacturer;
  std::optional<std::string> byId;           // its /dev/serial/by-id path
  std::optional<std::string> network;        // HOST:PORT of a network port
  bool operator==(const Adapter&) const = default;
};

// The first line of a unit's run ("unit_start").
struct UnitStart {
  std::optional<std::string> unit;
  std::optional<std::string> device;
  std::optional<std::string> unitId;
  std::optional<Adapter> adapter;            // a station's unit only
  bool operator==(const UnitStart&) const = default;
};

// The probe of the unit's port ("port").
struct Port {
  std::optional<std::string> unit;
  std::optional<std::string> device;
  int baud = 0;
  bool found = false;
  // Only a port given by name has the key: why it was not found ("missing", "busy", "access
  // denied", "not serial", "cannot open", "no prompt"), or null (found, or interrupted). A
  // search of the configured ports leaves it out (the outer optional empty).
  std::optional<std::optional<std::string>> fault;
  bool operator==(const Port&) const = default;
};

// The unit's device went away ("port_lost").
struct PortLost {
  std::optional<std::string> unit;
  std::string port;    // its label, "COM1 (/dev/ttyUSB0)"
  std::string reason;
  bool operator==(const PortLost&) const = default;
};

// A status text of the loader ("status").
struct Status {
  std::optional<std::string> unit;
  std::string text;
  bool operator==(const Status&) const = default;
};

// A message of the loader or of the script ("message").
struct Message {
  std::optional<std::string> unit;
  std::string text;
  bool operator==(const Message&) const = default;
};

// One upload step at its end ("upload"). The sums are written as four lower-case hexadecimal
// digits.
struct Upload {
  std::optional<std::string> unit;
  std::string file;
  std::int64_t size = 0;
  std::uint16_t sum = 0;
  std::int64_t sentSize = 0;
  std::uint16_t sentSum = 0;
  std::optional<std::string> sha256;         // of the bytes sent; null: the transfer never began
  std::string address;
  std::string version;
  int blocks = 0;
  int blocksSent = 0;
  double seconds = 0;
  double bytesPerSecond = 0;
  double lineRateFraction = 0;
  bool ok = false;
  bool operator==(const Upload&) const = default;
};

// How a unit's run ended ("end"); with `unit` null and no run id, the end of a run of several
// units or of a station that its preflight ended.
struct End {
  std::optional<std::string> unit;
  Outcome outcome = Outcome::Completed;  // named by outcome_word
  int exit = 0;
  double seconds = 0;
  bool operator==(const End&) const = default;
};

// One port's figures on a station's last line.
struct StationPort {
  std::string unit;
  int passed = 0;
  int failed = 0;
  double unitsPerHour = 0;   // written to one decimal
  bool operator==(const StationPort&) const = default;
};

enum class EndedBy { Count, Stop };

// The end of a station's shift ("station").
struct Station {
  int passed = 0;
  int failed = 0;
  double seconds = 0;        // written to the millisecond
  EndedBy endedBy = EndedBy::Stop;
  int exit = 0;
  std::vector<StationPort> ports;
  bool operator==(const Station&) const = default;
};

}  // namespace record_line

using RecordLine =
    std::variant<record_line::Start, record_line::UnitStart, record_line::Port,
                 record_line::PortLost, record_line::Status, record_line::Message,
                 record_line::Upload, record_line::End, record_line::Station>;

// The keys every line has besides its own: when its event happened and whose run it is.
struct LineStamp {
  double t = 0;                      // seconds since the record was opened
  std::string time;                  // UTC, ISO 8601 with milliseconds
  std::optional<std::string> run;    // the unit's run id; none on a line of no one unit
  bool operator==(const LineStamp&) const = default;
};

// A line as the record holds it.
struct StampedLine {
  RecordLine line;
  LineStamp stamp;
  bool operator==(const StampedLine&) const = default;
};

// The line kind's name, the value of its "event" key: "start", "unit_start", ...
const char* event_name(const RecordLine& line);

// The line's JSON object: "event" and the keys of its kind, without the stamp's keys.
QJsonObject to_json(const RecordLine& line);
// The line's JSON object as it is written: with "t", "time" and, when it has one, "run".
QJsonObject to_json(const StampedLine& line);

// Reads a line of the record back. Keys it does not know are ignored (a later version of the
// same schema adds keys). Nothing, with `error` set, when the object is no line of schema 1:
// no "event" or an unknown one, a key of its kind missing or of another type, a start line
// of another schema, a unit's line without its run id.
std::optional<StampedLine> from_json(const QJsonObject& object, std::string& error);
// The same from one line of text (without its line feed); a text that is no JSON object is
// an error too.
std::optional<StampedLine> from_json(std::string_view text, std::string& error);

}  // namespace romwell::run
