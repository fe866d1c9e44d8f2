// What a station posts to the hub, checked before anything is stored: the body of
// POST /api/v1/lines is JSON Lines, one item a line, {"stream":..., "seq":N, "line":{...}}, where
// "line" is one record line of schema 1 (docs/RECORD.md, docs/record.schema.json). This is the
// one place the hub checks what it is sent: the line's kinds, keys and types are read by the
// record's own reader (runner/record_lines.h), and the values the schema bounds (its patterns,
// its enumerations, its minimums) are checked here on the typed line.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/record_lines.h"

namespace romwell::hub {

// A request body's bounds: beyond either the request is refused whole (413).
inline constexpr qsizetype kMaxBodyBytes = 1 << 20;
inline constexpr int kMaxItems = 1000;

// One item of a request: a record line with its key (stream, seq).
struct Item {
  std::string stream;        // the program run's id: yyyyMMddTHHmmssZ-xxxxxxxx
  std::int64_t seq = 0;      // the line's place in its program run's record, from 1
  run::StampedLine line;     // the line, read
  QByteArray json;           // the line as stored: its JSON object, compact
};

// Why a body was refused, and how the hub answers it.
enum class BodyFault { None, TooLarge, Malformed };

struct CheckedBody {
  std::vector<Item> items;
  BodyFault fault = BodyFault::None;
  std::string error;         // what is wrong and where ("line 3: ..."), when refused
};

// Reads and checks a whole body; any fault refuses it whole (items empty then). Blank lines
// are skipped; the last line needs no line feed. An empty body is malformed.
CheckedBody check_body(QByteArrayView body);

// Checks one item (one line of the body, without its line feed).
std::optional<Item> check_item(QByteArrayView text, std::string& error);

// The faults of a line's values that its reader does not check (empty when there are none).
std::string check_values(const run::StampedLine& line);

// True for a program run's id, yyyyMMddTHHmmssZ followed by - and eight lower-case
// hexadecimal digits.
bool is_stream_id(std::string_view text);

}  // namespace romwell::hub
