/*
 * Gives the tests both ends of a tool run: a folder prepared with an image, a script and a storing
 * unit beforehand, and the JSON record parsed and filtered by event afterwards. The hash helper
 * lets a test compare a recorded digest with the bytes it generated. Linking this in also installs
 * the record check, through a static initializer that no test calls.
 */
#include "run_tool_support.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <cstdio>
#include <fstream>

#include "harness/pty_support.h"
#include "harness/record_check.h"

namespace romwell::itest {

namespace {

// Every record that a program of these tests writes is checked against the record's schema
// when the program ends; a fault fails the test that ran it.
[[maybe_unused]] const bool kRecordsChecked = [] {
  set_record_fault_reporter([](const std::string& faults) {
    ADD_FAILURE() << "the record is not as docs/RECORD.md describes it:\n" << faults;
  });
  // The value itself is unused; the constant exists so that its initializer runs.
  return true;
}();

}  // namespace

ToolRun::ToolRun(const std::filesystem::path& folder, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env)
    : CollectedRun(
          {.program = bin_dir() / "romwell-run", .args = args, .env = env, .folder = folder}) {}

// "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a", and an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

UploadRig::UploadRig(std::size_t size, std::vector<std::string> unitArgs) {
  data = pseudo_random_bytes(size, 11);
  write_file(dir.path() / "fw.bin", data);
  std::filesystem::create_directory(dir.path() / "store");
  unitArgs.push_back("--store");
  unitArgs.push_back((dir.path() / "store").string());
  // Members are destroyed in reverse order, so the unit goes before the folder it stores into.
  unit = std::make_unique<UnitProcess>(dir, unitArgs);
  dir.write("s.sld", "_TC \"^M\"\n_LP 1\n_LF fw.bin\n_LA 0x8000\n_LV v1\n_LD\n");
}

std::filesystem::path UploadRig::stored(int n) const {
  char name[32];
  // Pads to at least four digits: 1 gives image-0001.bin. Any int fits the 32 bytes.
  std::snprintf(name, sizeof name, "image-%04d.bin", n);
  return dir.path() / "store" / name;
}

std::filesystem::path UploadRig::part(int n) const {
  char name[32];
  std::snprintf(name, sizeof name, "image-%04d.part", n);
  return dir.path() / "store" / name;
}

// A file that can't be opened gives an empty result without a failure, so callers should check the
// count.
std::vector<QJsonObject> read_record(const std::filesystem::path& path) {
  std::vector<QJsonObject> objects;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_TRUE(error.error == QJsonParseError::NoError && document.isObject())
        << "not a JSON object: " << line;
    // A bad line still adds an empty object, so indexes keep matching line numbers.
    objects.push_back(document.object());
  }
  return objects;
}

std::vector<QJsonObject> events(const std::vector<QJsonObject>& record, const char* name) {
  std::vector<QJsonObject> found;
  for (const auto& object : record) {
    if (object.value("event").toString() == name) found.push_back(object);
  }
  return found;
}

std::string sha256_hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

}  // namespace romwell::itest
