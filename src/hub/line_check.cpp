/*
 * Turns the bytes a station posted into typed items, or into one refusal that names the first
 * fault met. check_body cuts the body into lines and hands each to check_item, which parses the
 * envelope, has the record's reader type the inner line and then passes it to check_values. There
 * the stamp is checked first, and a visit picks the check overload for the line's kind. The
 * overloads report to one Faults object, whose empty text means the line is good. Nothing is kept
 * between calls, so a body's outcome depends on its bytes alone.
 */
#include "hub/line_check.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTime>
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace romwell::hub {
namespace {

using namespace run::record_line;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// `text` follows `form`, where 9 stands for a decimal digit, x for a lower-case hexadecimal
// digit and every other character for itself.
bool follows(std::string_view text, std::string_view form) {
  // Equal lengths are required first: this makes text[i] valid in the loop and refuses trailing
  // characters.
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char f = form[i];
    const char c = text[i];
    if (f == '9' ? !is_digit(c) : f == 'x' ? !is_hex(c) : c != f) return false;
  }
  return true;
}

bool is_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), is_hex);
}

// yyyy-MM-ddTHH:mm:ss.zzzZ, and a real moment (no 13th month, no 25th hour).
bool is_time(std::string_view text) {
  // The form comes first because number() below reads fixed positions and takes each character for
  // a digit. 2024-02-30T10:00:00.000Z passes the form but is refused by QDate, and a second of 60
  // is refused by QTime.
  if (!follows(text, "9999-99-99T99:99:99.999Z")) return false;
  const auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  return QDate(number(0, 4), number(5, 2), number(8, 2)).isValid() &&
         QTime(number(11, 2), number(14, 2), number(17, 2), number(20, 3)).isValid();
}

// A unit's run id: the program run's id, -, and a count of four digits or more.
bool is_run_id(std::string_view text) {
  // 30 is the 25 characters of the stream id, the dash and the least count of four digits, as in
  // 20240131T120000Z-0a1b2c3d-0001. The length is tested first so that text[25] and both substr
  // calls stay in range.
  if (text.size() < 30 || !is_stream_id(text.substr(0, 25)) || text[25] != '-') return false;
  const std::string_view count = text.substr(26);
  return std::all_of(count.begin(), count.end(), is_digit);
}

template <std::size_t N>
bool one_of(const std::string& word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

constexpr std::array<std::string_view, 6> kFaults = {"missing",     "busy",      "access denied",
                                                     "not serial", "cannot open", "no prompt"};

// Collects the first fault of a line's values.
class Faults {
 public:
  explicit Faults(std::string where) : where_(std::move(where)) {}
  void need(bool ok, const char* key, const char* what) {
    // Only the first fault is kept, so the order of the need() calls decides which one the sender
    // is told.
    if (!ok && error_.empty()) error_ = where_ + ": \"" + key + "\" " + what;
  }
  // Integers and fractions share this check as doubles. A NaN fails the comparison too, so it is
  // refused with the same words.
  void count(double value, const char* key) { need(value >= 0, key, "is negative"); }
  void exit(int value) { need(value >= 0 && value <= 2, "exit", "is not 0, 1 or 2"); }
  void sha256(const std::optional<std::string>& value, const char* key) {
    // An absent hash passes; only one that is given must have the right form.
    need(!value || is_sha256(*value), key, "is not 64 lower-case hexadecimal digits");
  }
  std::string take() { return std::move(error_); }

 private:
  std::string where_;
  std::string error_;
};

void check(Faults& f, const Start& l) {
  f.sha256(l.scriptSha256, "script_sha256");
  f.need(!l.tool.empty(), "tool", "is empty");
  f.need(!l.version.empty(), "version", "is empty");
}

void check(Faults& f, const UnitStart& l) {
  if (!l.adapter) return;
  const auto usb = [](const std::optional<std::string>& id) {
    return !id || follows(*id, "xxxx");
  };
  f.need(usb(l.adapter->vendorId), "adapter.vendor_id", "is not four hexadecimal digits");
  f.need(usb(l.adapter->productId), "adapter.product_id", "is not four hexadecimal digits");
  const std::optional<std::string>& network = l.adapter->network;
  bool port_ok = !network;
  if (network) {
    // The last colon is taken, so a host with colons of its own still works: [::1]:4001 leaves
    // 4001. The size test is needed because all_of is true for an empty range, which would let
    // "host:" through.
    const std::size_t colon = network->rfind(':');
    port_ok = colon != std::string::npos && colon + 1 < network->size() &&
              std::all_of(network->begin() + static_cast<std::ptrdiff_t>(colon) + 1,
                          network->end(), is_digit);
  }
  f.need(port_ok, "adapter.network", "does not end in :PORT");
}

void check(Faults& f, const Port& l) {
  f.need(l.baud >= 1, "baud", "is below 1");
  // The fault is optional at two levels, and either one being empty passes; only an actual word is
  // looked up in kFaults.
  f.need(!l.fault || !*l.fault || one_of(**l.fault, kFaults), "fault", "is no known fault");
}

void check(Faults& f, const PortLost& l) { f.need(!l.port.empty(), "port", "is empty"); }
void check(Faults&, const Status&) {}
void check(Faults&, const Message&) {}

void check(Faults& f, const Upload& l) {
  f.count(static_cast<double>(l.size), "size");
  f.count(static_cast<double>(l.sentSize), "sent_size");
  f.count(l.blocks, "blocks");
  f.count(l.blocksSent, "blocks_sent");
  f.count(l.seconds, "seconds");
  f.count(l.bytesPerSecond, "bytes_per_second");
  f.count(l.lineRateFraction, "line_rate_fraction");
  f.sha256(l.sha256, "sha256");
}

// The record's reader has taken the outcome's word already (an Outcome, or no line).
void check(Faults& f, const End& l) {
  f.exit(l.exit);
  f.count(l.seconds, "seconds");
}

void check(Faults& f, const Station& l) {
  f.count(l.passed, "passed");
  f.count(l.failed, "failed");
  f.count(l.seconds, "seconds");
  f.exit(l.exit);
  for (const StationPort& p : l.ports) {
    f.count(p.passed, "ports[].passed");
    f.count(p.failed, "ports[].failed");
    f.count(p.unitsPerHour, "ports[].units_per_hour");
  }
}

}  // namespace

bool is_stream_id(std::string_view text) { return follows(text, "99999999T999999Z-xxxxxxxx"); }

std::string check_values(const run::StampedLine& line) {
  Faults f(std::string(run::event_name(line.line)) + " line");
  f.need(std::isfinite(line.stamp.t) && line.stamp.t >= 0, "t", "is negative");
  f.need(is_time(line.stamp.time), "time", "is not a UTC time yyyy-MM-ddTHH:mm:ss.zzzZ");
  f.need(!line.stamp.run || is_run_id(*line.stamp.run), "run", "is not a unit's run id");
  // Each kind of line needs its own check overload, even an empty one like Status, or this visit
  // does not compile.
  std::visit([&](const auto& l) { check(f, l); }, line.line);
  return f.take();
}

std::optional<Item> check_item(QByteArrayView text, std::string& error) {
  QJsonParseError parse;
  const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &parse);
  if (parse.error != QJsonParseError::NoError) {
    error = "not JSON: " + parse.errorString().toStdString() + " at offset " +
            std::to_string(parse.offset);
    return std::nullopt;
  }
  if (!document.isObject()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  const QJsonObject object = document.object();
  Item item;
  const QJsonValue stream = object.value("stream");
  if (!stream.isString() || !is_stream_id(stream.toString().toStdString())) {
    error = "\"stream\" is not a program run's id (yyyyMMddTHHmmssZ-xxxxxxxx)";
    return std::nullopt;
  }
  item.stream = stream.toString().toStdString();
  const QJsonValue seq = object.value("seq");
  // A seq that is no number becomes 0 here, and the test below refuses it. Fractions fall to
  // trunc: 1.5 becomes 1 and differs. The cast to int64 comes only after the range is known.
  const double n = seq.isDouble() ? seq.toDouble() : 0;
  // Counted from 1; at most 2^53, the integers a JSON number holds exactly.
  if (!seq.isDouble() || std::trunc(n) != n || n < 1 || n > 9007199254740992.0) {
    error = "\"seq\" is not a whole number from 1";
    return std::nullopt;
  }
  item.seq = static_cast<std::int64_t>(n);
  const QJsonValue line = object.value("line");
  if (!line.isObject()) {
    error = "\"line\" is not a JSON object";
    return std::nullopt;
  }
  std::optional<run::StampedLine> read = run::from_json(line.toObject(), error);
  if (!read) return std::nullopt;
  // The values are checked only once the reader has produced a typed line; an empty text means no
  // fault.
  error = check_values(*read);
  if (!error.empty()) return std::nullopt;
  item.line = std::move(*read);
  // Written again from the parsed object, so the sender's spacing does not reach the stored line.
  item.json = QJsonDocument(line.toObject()).toJson(QJsonDocument::Compact);
  return item;
}

CheckedBody check_body(QByteArrayView body) {
  CheckedBody out;
  const auto refuse = [&](BodyFault fault, std::string error) {
    // Items already accepted are dropped, so a fault on the last line leaves none of the earlier
    // ones to store.
    out.items.clear();
    out.fault = fault;
    out.error = std::move(error);
    return out;
  };
  if (body.size() > kMaxBodyBytes) {
    return refuse(BodyFault::TooLarge, "the body is over " + std::to_string(kMaxBodyBytes) +
                                           " bytes");
  }
  qsizetype at = 0;
  int number = 0;
  while (at < body.size()) {
    qsizetype end = body.indexOf('\n', at);
    // Without a final line feed the rest of the body is the last line; at then becomes size + 1,
    // which ends the loop.
    if (end < 0) end = body.size();
    QByteArrayView text = body.sliced(at, end - at);
    at = end + 1;
    ++number;
    if (text.endsWith('\r')) text.chop(1);
    if (text.trimmed().isEmpty()) continue;
    // Tested before parsing and only for lines that are not blank: the 1000th item is accepted,
    // and the next one refuses the body unread.
    if (static_cast<int>(out.items.size()) == kMaxItems) {
      return refuse(BodyFault::TooLarge,
                    "the body holds more than " + std::to_string(kMaxItems) + " lines");
    }
    std::string error;
    std::optional<Item> item = check_item(text, error);
    if (!item) return refuse(BodyFault::Malformed, "line " + std::to_string(number) + ": " + error);
    out.items.push_back(std::move(*item));
  }
  // Reached with no items for an empty body and for one of blank lines alone.
  if (out.items.empty()) return refuse(BodyFault::Malformed, "the body holds no lines");
  return out;
}

}  // namespace romwell::hub
