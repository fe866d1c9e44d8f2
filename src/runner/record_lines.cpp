/*
 * Turns the typed lines of the run record into JSON objects and back, checking the keys it reads
 * on the way in. For writing, to_json picks the own_keys overload for the kind of line, then adds
 * the event word and, for a stamped line, the time and run keys. For reading, from_json takes the
 * event word first, read_line picks the reader for that kind, and the stamp is read from the same
 * object last. The readers pull their keys through Fields, which remembers the first fault, so
 * they need not check after each key: read_kind asks once at the end and drops the line if
 * anything failed.
 */
#include "runner/record_lines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace romwell::run {

namespace {

// --- writing ---------------------------------------------------------------------------------

QJsonValue text(const std::string& value) {
  return QString::fromStdString(value);
}

// An absent value is written as JSON null, so the key is on the line either way;
// Fields::textOrNull reads it back and treats a missing key as a fault.
QJsonValue text_or_null(const std::optional<std::string>& value) {
  return value ? text(*value) : QJsonValue();
}

// Pads with zeros to four lower-case digits: 418 (0x1a2) gives "01a2". Fields::sum accepts exactly
// this form, so the two must change together.
QJsonValue hex4(std::uint16_t sum) {
  return QString("%1").arg(sum, 4, 16, QLatin1Char('0'));
}

// Unlike text_or_null, this leaves the key out when there is no value. Fields::knownText is its
// counterpart: a missing key is fine there, a null is not.
void put_known(QJsonObject& object, const char* key, const std::optional<std::string>& value) {
  if (value) object.insert(key, text(*value));
}

QJsonObject adapter_json(const record_line::Adapter& a) {
  QJsonObject object;
  put_known(object, "device", a.device);
  put_known(object, "serial_number", a.serialNumber);
  put_known(object, "vendor_id", a.vendorId);
  put_known(object, "product_id", a.productId);
  put_known(object, "manufacturer", a.manufacturer);
  put_known(object, "by_id", a.byId);
  put_known(object, "network", a.network);
  return object;
}

// The record gives these to a fixed number of decimals.
double rounded(double value, double scale) {
  // With scale 10, 12.34 becomes 123.4, rounds to 123 and gives 12.3; a scale of 1000 keeps three
  // decimals in the same way.
  return std::round(value * scale) / scale;
}

// Each own_keys overload gives only the keys of its own kind. The keys "event", "t", "time" and
// "run" belong to to_json, which inserts them afterwards and would overwrite a key of the same
// name here. Key names must match those in the reader of the same kind.
QJsonObject own_keys(const record_line::Start& l) {
  QJsonArray ports;
  for (const auto& port : l.ports) ports.append(text(port));
  return {{"schema", l.schema},
          {"tool", text(l.tool)},
          {"version", text(l.version)},
          {"script", text(l.script)},
          {"script_sha256", text_or_null(l.scriptSha256)},
          {"settings", text_or_null(l.settings)},
          {"host", text(l.host)},
          {"ports", ports}};
}

QJsonObject own_keys(const record_line::UnitStart& l) {
  QJsonObject object{{"unit", text_or_null(l.unit)},
                     {"device", text_or_null(l.device)},
                     {"unit_id", text_or_null(l.unitId)}};
  // The key is left out when there is no adapter. An adapter with no known value is still written,
  // as an empty object, and reads back as an adapter with nothing set.
  if (l.adapter) object.insert("adapter", adapter_json(*l.adapter));
  return object;
}

QJsonObject own_keys(const record_line::Port& l) {
  QJsonObject object{{"unit", text_or_null(l.unit)},
                     {"device", text_or_null(l.device)},
                     {"baud", l.baud},
                     {"found", l.found}};
  // Written only when a value is set. read_port looks for the key before reading it, because
  // textOrNull counts a missing key as a fault.
  if (l.fault) object.insert("fault", text_or_null(*l.fault));
  return object;
}

QJsonObject own_keys(const record_line::PortLost& l) {
  return {{"unit", text_or_null(l.unit)}, {"port", text(l.port)}, {"reason", text(l.reason)}};
}

QJsonObject own_keys(const record_line::Status& l) {
  return {{"unit", text_or_null(l.unit)}, {"text", text(l.text)}};
}

QJsonObject own_keys(const record_line::Message& l) {
  return {{"unit", text_or_null(l.unit)}, {"text", text(l.text)}};
}

QJsonObject own_keys(const record_line::Upload& l) {
  // The casts choose QJsonValue's qint64 constructor; an integer type that matches none of its
  // constructors exactly would make the call ambiguous. The seconds and rates go out unrounded,
  // unlike those of the station line.
  return {{"unit", text_or_null(l.unit)},
          {"file", text(l.file)},
          {"size", static_cast<qint64>(l.size)},
          {"sum", hex4(l.sum)},
          {"sent_size", static_cast<qint64>(l.sentSize)},
          {"sent_sum", hex4(l.sentSum)},
          {"sha256", text_or_null(l.sha256)},
          {"address", text(l.address)},
          {"version", text(l.version)},
          {"blocks", l.blocks},
          {"blocks_sent", l.blocksSent},
          {"seconds", l.seconds},
          {"bytes_per_second", l.bytesPerSecond},
          {"line_rate_fraction", l.lineRateFraction},
          {"ok", l.ok}};
}

// The outcome travels as a word: outcome_word here and outcome_named in read_end must agree on it,
// or a written line can't be read back.
QJsonObject own_keys(const record_line::End& l) {
  return {{"unit", text_or_null(l.unit)},
          {"outcome", text(outcome_word(l.outcome))},
          {"exit", l.exit},
          {"seconds", l.seconds}};
}

QJsonObject own_keys(const record_line::Station& l) {
  QJsonArray ports;
  for (const auto& port : l.ports) {
    ports.append(QJsonObject{{"unit", text(port.unit)},
                             {"passed", port.passed},
                             {"failed", port.failed},
                             {"units_per_hour", rounded(port.unitsPerHour, 10)}});
  }
  // Rounding happens only on the way out, so a line read back holds the rounded figures: 12.3456
  // seconds returns as 12.346, and each port's units per hour has one decimal.
  return {{"passed", l.passed},
          {"failed", l.failed},
          {"seconds", rounded(l.seconds, 1000)},
          {"ended_by", l.endedBy == record_line::EndedBy::Stop ? "stop" : "count"},
          {"exit", l.exit},
          {"ports", ports}};
}

// The word for a line type, chosen at compile time. It goes into the "event" key and into the
// fault texts of read_kind. A new kind needs a branch here, an own_keys overload, a reader and a
// branch in read_line with the same word.
template <class Line>
constexpr const char* kind_name() {
  using namespace record_line;
  if constexpr (std::is_same_v<Line, Start>) return "start";
  if constexpr (std::is_same_v<Line, UnitStart>) return "unit_start";
  if constexpr (std::is_same_v<Line, Port>) return "port";
  if constexpr (std::is_same_v<Line, PortLost>) return "port_lost";
  if constexpr (std::is_same_v<Line, Status>) return "status";
  if constexpr (std::is_same_v<Line, Message>) return "message";
  if constexpr (std::is_same_v<Line, Upload>) return "upload";
  if constexpr (std::is_same_v<Line, End>) return "end";
  if constexpr (std::is_same_v<Line, Station>) return "station";
}

// --- reading ---------------------------------------------------------------------------------

// Reads the keys of one object; the first fault is kept, and every read after it gives a
// default value.
class Fields {
 public:
  // `where` is put in front of every fault of this object, so "upload line" leads to texts such
  // as: upload line: no "size".
  Fields(QJsonObject object, std::string where)
      : object_(std::move(object)), where_(std::move(where)) {}

  // The error text doubles as the flag: a fault has happened exactly when it is not empty.
  bool failed() const { return !error_.empty(); }
  const std::string& where() const { return where_; }
  const std::string& error() const { return error_; }

  // need() has already noted a missing key and returned Undefined, so only a value of the wrong
  // type is a new fault here. The other readers built on need() follow the same pattern.
  std::string text(const char* key) {
    const QJsonValue v = need(key);
    if (v.isString()) return v.toString().toStdString();
    if (!v.isUndefined()) fault(key, "is not a string");
    return {};
  }
  // A key that is always there and may be null.
  std::optional<std::string> textOrNull(const char* key) {
    const QJsonValue v = need(key);
    if (v.isNull()) return std::nullopt;
    if (v.isString()) return v.toString().toStdString();
    if (!v.isUndefined()) fault(key, "is neither a string nor null");
    return std::nullopt;
  }
  // A key that may be left out, a string when it is there.
  std::optional<std::string> knownText(const char* key) {
    // Looks for the key itself instead of calling need(), which would turn its absence into a
    // fault. A null under the key is still refused, since it is not a string.
    if (!object_.contains(key)) return std::nullopt;
    const QJsonValue v = object_.value(key);
    if (v.isString()) return v.toString().toStdString();
    fault(key, "is not a string");
    return std::nullopt;
  }
  bool boolean(const char* key) {
    const QJsonValue v = need(key);
    if (v.isBool()) return v.toBool();
    if (!v.isUndefined()) fault(key, "is not true or false");
    return false;
  }
  double number(const char* key) {
    const QJsonValue v = need(key);
    if (v.isDouble()) return v.toDouble();
    if (!v.isUndefined()) fault(key, "is not a number");
    return 0;
  }
  // JSON numbers arrive as doubles, so the value is checked for being whole and in range before
  // the cast; casting a double that does not fit is undefined behaviour. Whole numbers are exact
  // up to 2^53.
  template <class Int>
  Int integer(const char* key) {
    const QJsonValue v = need(key);
    if (v.isUndefined()) return 0;
    // A value that is not a number becomes NaN, so the single test below refuses it together with
    // fractions and values out of range.
    const double d = v.isDouble() ? v.toDouble() : std::nan("");
    // The bounds of a signed `Int` are -2^n and 2^n - 1, -2^n exact as a double.
    static_assert(std::is_signed_v<Int>);
    const double low = static_cast<double>(std::numeric_limits<Int>::min());
    // The upper bound is tested as -low because the largest 64-bit value, 2^63 - 1, has no exact
    // double and would round up to 2^63. For a 32-bit int, low is -2147483648: 2147483647 passes,
    // 2147483648 does not, and 1.5 fails the trunc test.
    if (!std::isfinite(d) || std::trunc(d) != d || d < low || d >= -low) {
      fault(key, "is not an integer");
      return 0;
    }
    return static_cast<Int>(d);
  }
  std::uint16_t sum(const char* key) {
    const QJsonValue v = need(key);
    if (v.isUndefined()) return 0;
    const QString s = v.toString();
    // The digits are checked one by one because toUInt alone would also take upper case: "01a2"
    // gives 418, while "01A2" and "1a2" are faults. A value that is not a string turns into an
    // empty one and fails on isString.
    bool ok = v.isString() && s.size() == 4;
    for (const QChar c : s) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) {
      fault(key, "is not four lower-case hexadecimal digits");
      return 0;
    }
    return static_cast<std::uint16_t>(s.toUInt(nullptr, 16));
  }
  QJsonArray array(const char* key) {
    const QJsonValue v = need(key);
    if (v.isArray()) return v.toArray();
    if (!v.isUndefined()) fault(key, "is not an array");
    return {};
  }
  // One bad item empties the whole result. If the key is missing or holds no array, array() has
  // noted the fault and the loop has nothing to go through.
  std::vector<std::string> texts(const char* key) {
    std::vector<std::string> out;
    for (const QJsonValue& item : array(key)) {
      if (!item.isString()) {
        fault(key, "holds an item that is not a string");
        return {};
      }
      out.push_back(item.toString().toStdString());
    }
    return out;
  }
  // The object under `key`, read by `read` with its own faults named under `key`.
  template <class T, class Read>
  std::optional<T> knownObject(const char* key, Read read) {
    if (!object_.contains(key)) return std::nullopt;
    const QJsonValue v = object_.value(key);
    if (!v.isObject()) {
      fault(key, "is not an object");
      return std::nullopt;
    }
    // The nested prefix tells where a fault lies, as in: unit_start line: adapter: "serial_number"
    // is not a string. The value is returned even after an inner fault; adopt() passes that fault
    // on, and read_kind then drops the whole line.
    Fields inner(v.toObject(), where_ + ": " + key);
    T value = read(inner);
    adopt(inner);
    return value;
  }
  // The first fault of an object read within this one.
  void adopt(const Fields& inner) {
    // An earlier fault of the outer object stays. An inner object without a fault hands over an
    // empty text, which changes nothing.
    if (error_.empty()) error_ = inner.error_;
  }
  // Quotes the key in the message, as in: end line: "exit" is not an integer. The overload with
  // one argument takes the words as they are, for faults that name their place themselves. Both
  // leave an earlier fault alone, and later reads still return what their keys hold.
  void fault(const std::string& key, const std::string& what) {
    if (error_.empty()) error_ = where_ + ": \"" + key + "\" " + what;
  }
  void fault(const std::string& what) {
    if (error_.empty()) error_ = where_ + ": " + what;
  }
  bool has(const char* key) const { return object_.contains(key); }
  QJsonValue value(const char* key) const { return object_.value(key); }

 private:
  // Returns Undefined for a missing key, which its callers can tell apart from a null that is
  // really there.
  QJsonValue need(const char* key) {
    if (!object_.contains(key)) {
      if (error_.empty()) error_ = where_ + ": no \"" + key + "\"";
      return QJsonValue(QJsonValue::Undefined);
    }
    return object_.value(key);
  }

  QJsonObject object_;  // shared with the caller's, not copied
  std::string where_;
  std::string error_;
};

record_line::Start read_start(Fields& f) {
  record_line::Start l;
  // The schema is read before any other key, so its fault is the one kept: a line of another
  // schema that also lacks "tool" is reported for its schema. Testing has() first gives a missing
  // schema its own message instead of the general one of need().
  if (!f.has("schema")) {
    f.fault("no \"schema\": a run written before the record had a version");
  } else {
    l.schema = f.integer<int>("schema");
    // After a failed read the schema is only the default 0, so comparing it would say nothing
    // about the line.
    if (!f.failed() && l.schema != kRecordSchema) {
      f.fault("schema " + std::to_string(l.schema) + ", not " + std::to_string(kRecordSchema));
    }
  }
  l.tool = f.text("tool");
  l.version = f.text("version");
  l.script = f.text("script");
  l.scriptSha256 = f.textOrNull("script_sha256");
  l.settings = f.textOrNull("settings");
  l.host = f.text("host");
  l.ports = f.texts("ports");
  return l;
}

record_line::Adapter read_adapter(Fields& f) {
  record_line::Adapter a;
  a.device = f.knownText("device");
  a.serialNumber = f.knownText("serial_number");
  a.vendorId = f.knownText("vendor_id");
  a.productId = f.knownText("product_id");
  a.manufacturer = f.knownText("manufacturer");
  a.byId = f.knownText("by_id");
  a.network = f.knownText("network");
  return a;
}

record_line::UnitStart read_unit_start(Fields& f) {
  record_line::UnitStart l;
  l.unit = f.textOrNull("unit");
  l.device = f.textOrNull("device");
  l.unitId = f.textOrNull("unit_id");
  l.adapter = f.knownObject<record_line::Adapter>("adapter", read_adapter);
  return l;
}

record_line::Port read_port(Fields& f) {
  record_line::Port l;
  l.unit = f.textOrNull("unit");
  l.device = f.textOrNull("device");
  l.baud = f.integer<int>("baud");
  l.found = f.boolean("found");
  // Without this test a line that leaves the key out, as own_keys does when no value is set, would
  // be refused.
  if (f.has("fault")) l.fault = f.textOrNull("fault");
  return l;
}

record_line::PortLost read_port_lost(Fields& f) {
  record_line::PortLost l;
  l.unit = f.textOrNull("unit");
  l.port = f.text("port");
  l.reason = f.text("reason");
  return l;
}

// Status and message lines have the same two keys, so one reader serves both; the fault texts
// still name the right kind, since read_kind takes it from kind_name.
template <class Said>
Said read_said(Fields& f) {
  Said l;
  l.unit = f.textOrNull("unit");
  l.text = f.text("text");
  return l;
}

record_line::Upload read_upload(Fields& f) {
  record_line::Upload l;
  l.unit = f.textOrNull("unit");
  l.file = f.text("file");
  l.size = f.integer<std::int64_t>("size");
  l.sum = f.sum("sum");
  l.sentSize = f.integer<std::int64_t>("sent_size");
  l.sentSum = f.sum("sent_sum");
  l.sha256 = f.textOrNull("sha256");
  l.address = f.text("address");
  l.version = f.text("version");
  l.blocks = f.integer<int>("blocks");
  l.blocksSent = f.integer<int>("blocks_sent");
  l.seconds = f.number("seconds");
  l.bytesPerSecond = f.number("bytes_per_second");
  l.lineRateFraction = f.number("line_rate_fraction");
  l.ok = f.boolean("ok");
  return l;
}

record_line::End read_end(Fields& f) {
  record_line::End l;
  l.unit = f.textOrNull("unit");
  const std::string word = f.text("outcome");
  if (const auto outcome = outcome_named(word)) {
    l.outcome = *outcome;
  } else if (!f.failed()) {
    f.fault("outcome", "is \"" + word + "\", the word of no outcome");
  }
  l.exit = f.integer<int>("exit");
  l.seconds = f.number("seconds");
  return l;
}

record_line::StationPort read_station_port(Fields& f) {
  record_line::StationPort p;
  p.unit = f.text("unit");
  p.passed = f.integer<int>("passed");
  p.failed = f.integer<int>("failed");
  p.unitsPerHour = f.number("units_per_hour");
  return p;
}

record_line::Station read_station(Fields& f) {
  record_line::Station l;
  l.passed = f.integer<int>("passed");
  l.failed = f.integer<int>("failed");
  l.seconds = f.number("seconds");
  const std::string endedBy = f.text("ended_by");
  if (endedBy == "stop") {
    l.endedBy = record_line::EndedBy::Stop;
  } else if (endedBy == "count") {
    l.endedBy = record_line::EndedBy::Count;
  } else if (!f.failed()) {
    f.fault("ended_by", "is \"" + endedBy + "\", neither \"count\" nor \"stop\"");
  }
  l.exit = f.integer<int>("exit");
  const QJsonArray ports = f.array("ports");
  // Stops at the first fault, since only that one is kept. Indexes count from 0, so a bad second
  // entry reads: station line: ports[1]: "passed" is not an integer.
  for (qsizetype i = 0; i < ports.size() && !f.failed(); ++i) {
    const std::string where = "ports[" + std::to_string(i) + "]";
    if (!ports[i].isObject()) {
      f.fault(where + " is not an object");
      break;
    }
    Fields inner(ports[i].toObject(), f.where() + ": " + where);
    l.ports.push_back(read_station_port(inner));
    f.adopt(inner);
  }
  return l;
}

// The kinds whose every line belongs to one unit's run, and so carries its id.
bool needs_run(const RecordLine& line) {
  return !std::holds_alternative<record_line::Start>(line) &&
         !std::holds_alternative<record_line::End>(line) &&
         !std::holds_alternative<record_line::Station>(line);
}

// Runs one reader to its end and only then asks for a fault, so a half-read line never gets out:
// the caller has either a complete line or nullopt with `error` set.
template <class Line, class Read>
std::optional<RecordLine> read_kind(const QJsonObject& object, Read read, std::string& error) {
  Fields fields(object, std::string(kind_name<Line>()) + " line");
  Line line = read(fields);
  if (fields.failed()) {
    error = fields.error();
    return std::nullopt;
  }
  return RecordLine(std::move(line));
}

// The words are matched exactly, including case, and must be the ones kind_name gives for the same
// types. The stamp's keys are not looked at here.
std::optional<RecordLine> read_line(const std::string& event, const QJsonObject& object,
                                    std::string& error) {
  using namespace record_line;
  if (event == "start") return read_kind<Start>(object, read_start, error);
  if (event == "unit_start") return read_kind<UnitStart>(object, read_unit_start, error);
  if (event == "port") return read_kind<Port>(object, read_port, error);
  if (event == "port_lost") return read_kind<PortLost>(object, read_port_lost, error);
  if (event == "status") return read_kind<Status>(object, read_said<Status>, error);
  if (event == "message") return read_kind<Message>(object, read_said<Message>, error);
  if (event == "upload") return read_kind<Upload>(object, read_upload, error);
  if (event == "end") return read_kind<End>(object, read_end, error);
  if (event == "station") return read_kind<Station>(object, read_station, error);
  error = "unknown event \"" + event + "\"";
  return std::nullopt;
}

}  // namespace

// The pointer is to a string literal, so it stays valid after the line is gone.
const char* event_name(const RecordLine& line) {
  return std::visit([](const auto& l) { return kind_name<std::decay_t<decltype(l)>>(); }, line);
}

QJsonObject to_json(const RecordLine& line) {
  QJsonObject object = std::visit([](const auto& l) { return own_keys(l); }, line);
  // QJsonObject keeps its keys sorted, so adding the event last has no effect on its place in the
  // text.
  object.insert("event", event_name(line));
  return object;
}

QJsonObject to_json(const StampedLine& line) {
  QJsonObject object = to_json(line.line);
  object.insert("t", line.stamp.t);
  object.insert("time", QString::fromStdString(line.stamp.time));
  // A line without a run id gets no "run" key at all, not a null; from_json would refuse a null
  // there.
  if (line.stamp.run) object.insert("run", QString::fromStdString(*line.stamp.run));
  return object;
}

// Keys that no reader asks for are ignored, so a line with additional keys still reads. `error` is
// set when the result is nullopt.
std::optional<StampedLine> from_json(const QJsonObject& object, std::string& error) {
  const QJsonValue event = object.value("event");
  if (!event.isString()) {
    error = event.isUndefined() ? "no \"event\"" : "\"event\" is not a string";
    return std::nullopt;
  }
  const std::string kind = event.toString().toStdString();
  std::optional<RecordLine> line = read_line(kind, object, error);
  if (!line) return std::nullopt;
  // A second reader over the same object, used only after the kind's own keys were good; a line
  // with faults in both places is therefore reported for its own keys.
  Fields stamp(object, kind + " line");
  LineStamp read;
  read.t = stamp.number("t");
  read.time = stamp.text("time");
  // A "run" key must hold a string on every kind of line, but only the kinds named by needs_run
  // are refused for lacking one.
  if (stamp.has("run")) {
    read.run = stamp.text("run");
  } else if (needs_run(*line)) {
    stamp.fault("no \"run\"");
  }
  if (stamp.failed()) {
    error = stamp.error();
    return std::nullopt;
  }
  return StampedLine{std::move(*line), std::move(read)};
}

std::optional<StampedLine> from_json(std::string_view text, std::string& error) {
  QJsonParseError parse;
  // The bytes are copied with their length, so the view need not end in a zero byte.
  const QJsonDocument document = QJsonDocument::fromJson(
      QByteArray(text.data(), static_cast<qsizetype>(text.size())), &parse);
  if (parse.error != QJsonParseError::NoError) {
    error = "not a JSON line: " + parse.errorString().toStdString() + " at offset " +
            std::to_string(parse.offset);
    return std::nullopt;
  }
  // Text can be valid JSON and still no record line, such as an array.
  if (!document.isObject()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  return from_json(document.object(), error);
}

}  // namespace romwell::run
