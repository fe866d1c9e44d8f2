// The hub's check of what a station posts, against the record's own JSON Schema: for a table of
// lines, valid and not, the hub and the schema (Python's jsonschema) must agree. The hub also
// takes keys it does not know (a later version of schema 1 adds keys), which the schema's
// additionalProperties forbids; that is the one difference, and its case says so.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>

#include "harness/child_process.h"
#include "hub/line_check.h"
#include "hub_test_support.h"

namespace romwell::hubtest {
namespace {

// Takes the line by value, so the caller's object stays as it was and one base line can serve many
// cases. An Undefined value means "without this key"; Null is a value of its own and is stored, as
// in the upload whose sha256 is null.
QJsonObject with(QJsonObject line, const char* key, const QJsonValue& value) {
  if (value.isUndefined()) {
    line.remove(key);
  } else {
    line[key] = value;
  }
  return line;
}

// The table's `valid` column stands between the two checkers: the schema's verdict and the hub's
// are each compared with it, so a row that passes both shows that they agree. A failure tells
// which of the two departs from the table.
TEST(LineCheck, theHubAndTheRecordsSchemaAgreeOnEachLine) {
  const std::string run = run_id(1);
  const QJsonObject start = start_line();
  const QJsonObject unitStart = unit_start_line(run, "COM3", "4711", "2026-12-16T13:15:01.226Z");
  const QJsonObject upload = upload_line(run, "COM3", sha_of("a"), "2026-12-16T13:15:05.000Z");
  const QJsonObject end = end_line(run, "COM3", "completed", "2026-12-16T13:15:06.000Z");
  // A port that was not found, with its fault. The table also turns it into the opposite: found
  // true and no fault key.
  const QJsonObject port{{"event", "port"}, {"run", QString::fromStdString(run)}, {"unit", "COM3"},
                         {"device", "/dev/ttyUSB0"}, {"baud", 38400}, {"found", false},
                         {"fault", "busy"}, {"t", 1.0}, {"time", "2026-12-16T13:15:01.300Z"}};
  const QJsonObject lost{{"event", "port_lost"}, {"run", QString::fromStdString(run)},
                         {"unit", "COM3"}, {"port", "COM3 (/dev/ttyUSB0)"}, {"reason", "gone"},
                         {"t", 2.0}, {"time", "2026-12-16T13:15:02.000Z"}};
  // The unit is null while the run is named. The table needs this line valid as it stands, and
  // refuses it once the run is taken away.
  const QJsonObject status{{"event", "status"}, {"run", QString::fromStdString(run)},
                           {"unit", QJsonValue::Null}, {"text", "SUCCESS"}, {"t", 2.0},
                           {"time", "2026-12-16T13:15:02.000Z"}};
  // The station's closing line carries neither run nor unit at its top level; units are named only
  // inside `ports`, whose entries must be objects.
  const QJsonObject station{{"event", "station"}, {"passed", 1}, {"failed", 0}, {"seconds", 9.5},
                            {"ended_by", "stop"}, {"exit", 0},
                            {"ports", QJsonArray{QJsonObject{{"unit", "COM3"}, {"passed", 1},
                                                             {"failed", 0}, {"units_per_hour", 0.1}}}},
                            {"t", 9.6}, {"time", "2026-12-16T13:15:09.600Z"}};
  QJsonObject adapter = unitStart;
  adapter["adapter"] = QJsonObject{{"vendor_id", "0403"}, {"network", "10.0.3.7:4001"}};
  // Three digits where the valid adapter above has four ("0403"); the rest of the line is the
  // valid unit_start.
  QJsonObject badAdapter = unitStart;
  badAdapter["adapter"] = QJsonObject{{"vendor_id", "403"}};

  // Each invalid row differs from a valid one in a single key, so its refusal can only come from
  // that key. Keep to this when adding rows, or one mistake may hide that another is no longer
  // caught.
  const struct {
    const char* name;
    QJsonObject line;
    bool valid;
  } cases[] = {
      {"start", start, true},
      {"start of one unit, with its run", with(start, "run", QString::fromStdString(run)), true},
      {"unit_start", unitStart, true},
      {"unit_start with an adapter", adapter, true},
      {"port", port, true},
      {"port found, no fault key", with(with(port, "fault", QJsonValue::Undefined), "found", true), true},
      {"port_lost", lost, true},
      {"status of no unit yet", status, true},
      {"message", with(status, "event", "message"), true},
      {"upload", upload, true},
      {"upload never begun", with(upload, "sha256", QJsonValue::Null), true},
      {"end", end, true},
      {"end of a preflight", with(with(end, "run", QJsonValue::Undefined), "unit", QJsonValue::Null), true},
      {"station", station, true},
      {"no event", with(end, "event", QJsonValue::Undefined), false},
      {"unknown event", with(end, "event", "finish"), false},
      {"start of schema 2", with(start, "schema", 2), false},
      {"start without schema", with(start, "schema", QJsonValue::Undefined), false},
      {"start with an empty tool", with(start, "tool", ""), false},
      {"start with a short digest", with(start, "script_sha256", "ee34"), false},
      {"a unit's line without run", with(status, "run", QJsonValue::Undefined), false},
      {"a run id of another form", with(status, "run", "20261216T131500Z-3f9c02ab"), false},
      {"no time", with(end, "time", QJsonValue::Undefined), false},
      {"a time without milliseconds", with(end, "time", "2026-12-16T13:15:06Z"), false},
      {"a time in a zone", with(end, "time", "2026-12-16T13:15:06.000+01:00"), false},
      {"t negative", with(end, "t", -1), false},
      {"t a text", with(end, "t", "1"), false},
      {"an unknown outcome", with(end, "outcome", "done"), false},
      {"exit 3", with(end, "exit", 3), false},
      {"exit 1.5", with(end, "exit", 1.5), false},
      {"an unknown fault", with(port, "fault", "unplugged"), false},
      {"baud 0", with(port, "baud", 0), false},
      {"found a text", with(port, "found", "yes"), false},
      {"port_lost with an empty port", with(lost, "port", ""), false},
      {"a sum of capitals", with(upload, "sum", "3F2A"), false},
      {"a negative size", with(upload, "size", -1), false},
      {"blocks a fraction", with(upload, "blocks", 1.5), false},
      {"a digest of capitals", with(upload, "sha256", QString::fromStdString(sha_of("a")).toUpper()), false},
      {"an adapter's short vendor id", badAdapter, false},
      {"unit a number", with(status, "unit", 3), false},
      {"ended_by another word", with(station, "ended_by", "crash"), false},
      {"station ports not objects", with(station, "ports", QJsonArray{1}), false},
  };
  // The schema's verdict on every line, in one run of Python.
  TempFolder folder;
  std::string lines;
  // Compact JSON holds no line breaks, so each case is exactly one line of the file and the
  // verdicts can be matched to the cases by position.
  for (const auto& c : cases) lines += QJsonDocument(c.line).toJson(QJsonDocument::Compact).toStdString() + "\n";
  folder.write("lines.jsonl", lines);
  // Prints one word a line in the order of its input. Its first argument is the schema, its second
  // the file of lines.
  folder.write("verdicts.py",
               "import json, sys, jsonschema\n"
               "schema = json.load(open(sys.argv[1]))\n"
               "v = jsonschema.Draft202012Validator(schema)\n"
               "for line in open(sys.argv[2]):\n"
               "    print('valid' if v.is_valid(json.loads(line)) else 'invalid')\n");
  itest::CollectedRun python({.program = "/usr/bin/python3",
                              .args = {folder.file("verdicts.py"), ROMWELL_SCHEMA_FILE,
                                       folder.file("lines.jsonl")}});
  // A Python that fails, for instance because jsonschema cannot be imported, ends the test here
  // instead of showing up as a wrong verdict on every row.
  ASSERT_EQ(python.finish(std::chrono::seconds(60)).status, 0) << python.err();
  const std::vector<std::string> verdicts = itest::lines_of(python.out());
  // Must hold before the loop, which reads verdicts[i] for each case.
  ASSERT_EQ(verdicts.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verdicts[i], c.valid ? "valid" : "invalid") << "the table's own verdict";
    // The stream and seq are valid and the same for every row, so only the line inside decides
    // whether the item is taken.
    const QJsonObject item{{"stream", kStream}, {"seq", 1}, {"line", c.line}};
    std::string error;
    const bool taken =
        hub::check_item(QJsonDocument(item).toJson(QJsonDocument::Compact), error).has_value();
    EXPECT_EQ(taken, c.valid) << error;
    // A refusal must also give its reason.
    if (!c.valid) {
      EXPECT_FALSE(error.empty());
    }
  }
  // The one difference: a key the hub does not know is kept for a later reader.
  const QJsonObject later{{"stream", kStream}, {"seq", 1}, {"line", with(end, "station_id", "x")}};
  std::string error;
  EXPECT_TRUE(hub::check_item(QJsonDocument(later).toJson(QJsonDocument::Compact), error)) << error;
}

TEST(LineCheck, theItemsKeyIsCheckedAndTheBodysBoundsHold) {
  const QJsonObject end = end_line(run_id(1), "COM3", "completed", "2026-12-16T13:15:06.000Z");
  const struct {
    const char* name;
    QJsonValue stream;
    // Held as a JSON value, not an integer, so that the table can also hold a fraction, a text and
    // a number past the upper bound. That bound, 2^53 = 9007199254740992, is itself taken; up to
    // there a double holds every whole number exactly.
    QJsonValue seq;
    bool valid;
  } cases[] = {
      {"the contract's form", kStream, 1, true},
      {"seq 2^53", kStream, 9007199254740992.0, true},
      {"a unit's run id as stream", QString::fromStdString(run_id(1)), 1, false},
      {"capitals in the tag", "20261216T131500Z-3F9C02AB", 1, false},
      {"no stream", QJsonValue::Undefined, 1, false},
      {"seq 0", kStream, 0, false},
      {"seq a fraction", kStream, 1.5, false},
      {"seq a text", kStream, "1", false},
      {"seq past 2^53", kStream, 1e17, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QJsonObject item{{"line", end}};
    // An Undefined stream leaves the key out of the item altogether.
    if (!c.stream.isUndefined()) item["stream"] = c.stream;
    item["seq"] = c.seq;
    std::string error;
    EXPECT_EQ(hub::check_item(QJsonDocument(item).toJson(QJsonDocument::Compact), error).has_value(),
              c.valid)
        << error;
  }
  // Bounds: 1000 items and 1 MiB are taken, one more item or byte is not.
  QByteArray thousand;
  // Each call makes one item, with seq running from 1 to 1000.
  for (int i = 0; i < 1000; ++i) thousand += body_of({end}, i + 1);
  EXPECT_EQ(hub::check_body(thousand).fault, hub::BodyFault::None);
  // Too many items and too many bytes give the same fault. The check before this one shows that
  // the thousand items fit within the byte bound, so here it is the count that is refused.
  EXPECT_EQ(hub::check_body(thousand + body_of({end}, 1001)).fault, hub::BodyFault::TooLarge);
  QByteArray mib = body_of({end});
  // Pads with empty lines up to exactly kMaxBodyBytes. They add bytes but no items, so the item
  // bound plays no part, and the single newline added below is the one byte too many.
  mib += QByteArray(hub::kMaxBodyBytes - mib.size(), '\n');
  EXPECT_EQ(hub::check_body(mib).fault, hub::BodyFault::None);
  EXPECT_EQ(hub::check_body(mib + "\n").fault, hub::BodyFault::TooLarge);
  // CR LF line ends and a last line without one are taken; the fault names its line.
  QByteArray crlf = body_of({end}, 1);
  // Only the first item gets CR LF; the second is appended afterwards and keeps its plain line end
  // until chop(1) takes it off.
  crlf.replace("\n", "\r\n");
  crlf += body_of({end}, 2);
  crlf.chop(1);
  EXPECT_EQ(hub::check_body(crlf).items.size(), 2u);
  const hub::CheckedBody bad = hub::check_body(body_of({end}) + "\n{}\n");
  EXPECT_EQ(bad.fault, hub::BodyFault::Malformed);
  EXPECT_EQ(bad.error.rfind("line 3: ", 0), 0u) << bad.error;
  EXPECT_TRUE(bad.items.empty());
}

}  // namespace
}  // namespace romwell::hubtest
