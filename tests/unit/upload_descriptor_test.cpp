// The upload descriptor: a file's size and 16-bit byte sum, its date as a version text, and the
// load command line.
#include "upload/upload_descriptor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "testing/rig.h"
#include "testing/temp_folder.h"
#include "upload/byte_sum.h"
#include "upload/upload_commands.h"
#include "upload/upload_image.h"

namespace romwell {
namespace {

using sim::Rig;
using sim::TempFolder;
using Strings = std::vector<std::string>;

// --- Size and sum ----------------------------------------------------------------------------

struct SumCase {
  const char* name;
  std::string bytes;
  std::int32_t size;
  std::string sumInLine;  // as the load command line carries it
};

void PrintTo(const SumCase& c, std::ostream* os) {
  *os << c.name;
}

class ChecksumTest : public testing::TestWithParam<SumCase> {};

TEST_P(ChecksumTest, sumsEveryByteModulo65536) {
  const auto& c = GetParam();
  TempFolder folder;
  Rig rig;
  rig.state.UploadPath = folder.write("image.bin", c.bytes);
  rig.state.LoadAddress = "800";
  rig.state.LoadVersion = "1.0";
  ASSERT_TRUE(get_file_checksum(rig.loader));
  EXPECT_EQ(rig.state.FileSize, c.size);
  EXPECT_EQ(load_command_line(rig.state),
            "LF 800 " + std::to_string(c.size) + " " + c.sumInLine + " 1.0\r");
  EXPECT_TRUE(rig.desk.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumTest,
    testing::Values(SumCase{"emptyFile", "", 0, "0"},
                    SumCase{"threeBytesOf255", std::string(3, '\xff'), 3, "2fd"},
                    SumCase{"wrapsPast65535", std::string(258, '\xff'), 258, "fe"},
                    SumCase{"wrapsToZero", std::string(65536, '\x01'), 65536, "0"},
                    SumCase{"lineEndsAndCtrlZCount",
                            std::string("\r\n\x1a"
                                        "A",
                                        4),
                            4, "72"},
                    SumCase{"zeroBytesCount", std::string(5, '\0'), 5, "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Checksum, aFileOfSeveralReadChunksIsSummedToItsLastByte) {
  // Over 3 MiB, ending part-way into a chunk, with a byte pattern that is not periodic in any
  // power of two.
  std::string bytes((std::size_t{3} << 20) + 4097, '\0');
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 7 % 251);
    sum += static_cast<unsigned char>(bytes[i]);
  }
  TempFolder folder;
  Rig rig;
  rig.state.UploadPath = folder.write("big.bin", bytes);
  ASSERT_TRUE(get_file_checksum(rig.loader));
  EXPECT_EQ(rig.state.FileSize, static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(rig.state.FileChecksum, sum % 65536);
}

// --- One read: the bytes summed are the bytes the transfer sends ------------------------------

#if !defined(_WIN32)
// (Windows refuses to replace or shorten a mapped file.)
TEST(UploadBytes, areTheBytesSummedWhateverBecomesOfTheFileAfterwards) {
  TempFolder folder;
  Rig rig;
  const std::string original = std::string(3000, 'a') + std::string(3000, 'b');
  rig.state.UploadPath = folder.write("image.bin", original);
  ASSERT_TRUE(get_file_checksum(rig.loader));
  const auto image = rig.state.UploadBytes;
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->size(), original.size());
  // A build writes a new image and renames it over the old one: the summed bytes stay.
  std::filesystem::rename(folder.write("new.bin", std::string(6000, 'c')), rig.state.UploadPath);
  std::string block(2000, '\0');
  ASSERT_EQ(image->copy(2000, block.data(), block.size()), UploadImage::Copy::Whole);
  EXPECT_EQ(block, original.substr(2000, 2000));
  // _LF naming a file lets the old bytes go.
  cmd_LF(rig.loader, rig.state.UploadPath);
  EXPECT_EQ(rig.state.UploadBytes, nullptr);
}

// A file shortened by another program under the mapping: its pages past the new end raise
// SIGBUS when touched. The program must fail the sum or the block, never crash.
TEST(UploadBytes, aFileTruncatedUnderTheMappingFailsCleanly) {
  TempFolder folder;
  const std::string path = folder.write("image.bin", std::string(std::size_t{4} << 20, 'x'));
  int asked = 0;
  // The stop is asked between the chunks of the sum: the file loses its tail after the first,
  // and the sum does not come out of a file that changed under it.
  const auto taken = UploadImage::take(path, std::uint64_t{1} << 30, [&] {
    if (++asked == 2) std::filesystem::resize_file(path, 4096);
    return false;
  });
  EXPECT_EQ(taken.failure, UploadImage::Failure::ReadFailed);
  EXPECT_EQ(taken.image, nullptr);

  // Summed whole, then shortened before the transfer: the copies out of the mapping touch pages
  // past the new end (SIGBUS) and stop short, with no filler.
  folder.write("image.bin", std::string(std::size_t{1} << 20, 'y'));
  const auto whole = UploadImage::take(path, std::uint64_t{1} << 30);
  ASSERT_NE(whole.image, nullptr);
  std::filesystem::resize_file(path, 4096);
  std::string block(2000, '\0');
  EXPECT_EQ(whole.image->copy(2000, block.data(), block.size()), UploadImage::Copy::Whole);
  EXPECT_EQ(whole.image->copy(8000, block.data(), block.size()), UploadImage::Copy::Shorter);
  EXPECT_EQ(whole.image->copy(4000, block.data(), block.size()), UploadImage::Copy::Shorter)
      << "a block partly past the new end is not sent with zeros in place of its tail";
}
#endif

struct ChecksumFailure {
  const char* name;
  std::function<std::string(TempFolder&)> makeFile;  // returns the path
  std::string messageBeforePath;
  std::string messageAfterPath;
};

void PrintTo(const ChecksumFailure& c, std::ostream* os) {
  *os << c.name;
}

class ChecksumFailureTest : public testing::TestWithParam<ChecksumFailure> {};

TEST_P(ChecksumFailureTest, showsAMessageAndKeepsSizeAndSum) {
  const auto& c = GetParam();
  TempFolder folder;
  Rig rig;
  rig.state.UploadPath = c.makeFile(folder);
  rig.state.FileSize = 123;
  rig.state.FileChecksum = 0x456;
  EXPECT_FALSE(get_file_checksum(rig.loader));
  const std::string expected = c.messageBeforePath + rig.state.UploadPath + c.messageAfterPath;
  EXPECT_EQ(rig.desk.messages(), Strings{expected});
  EXPECT_EQ(rig.state.MessageText, expected);
  EXPECT_EQ(rig.state.FileSize, 123);
  EXPECT_EQ(rig.state.FileChecksum, 0x456u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumFailureTest,
    testing::Values(ChecksumFailure{"missingFile", [](TempFolder& f) { return f.file("gone.bin"); },
                                    "Error opening file ", ". Unable to get file checksum"},
                    // Sparse: costs no disk space and is refused before a byte is read.
                    ChecksumFailure{
                        "twoGiBDoesNotFitTheSize",
                        [](TempFolder& f) {
                          const std::string path = f.write("huge.bin", "");
                          std::filesystem::resize_file(path, std::uintmax_t{1} << 31);
                          return path;
                        },
                        "Error! File ",
                        " is 2 GiB or larger, too large to upload. Unable to get file checksum"}),
    [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
TEST(Checksum, aFolderOrADeviceIsNoUploadFileAndIsNeverRead) {
  // A folder would open for reading here and fail at its first read; /dev/zero would never end.
  TempFolder folder;
  std::filesystem::create_directory(folder.path() / "folder");
  Rig rig;
  rig.state.FileSize = 123;
  for (const std::string& path : {folder.file("folder"), std::string("/dev/zero")}) {
    rig.state.UploadPath = path;
    EXPECT_FALSE(get_file_checksum(rig.loader));
    EXPECT_EQ(rig.desk.messages().back(),
              "Error opening file " + path + ". Unable to get file checksum");
  }
  EXPECT_EQ(rig.state.FileSize, 123);
}
#endif

// --- The load command line -------------------------------------------------------------------

TEST(LoadCommandLine, carriesAddressSizeSmallHexSumAndVersionUnchanged) {
  LoaderState st;
  st.LoadAddress = "800";
  st.FileSize = 500;
  st.FileChecksum = 300;
  st.LoadVersion = "1.2A";
  EXPECT_EQ(load_command_line(st), "LF 800 500 12c 1.2A\r");
  st.LoadAddress = "0x8000";
  st.LoadVersion = "V 2 beta";
  st.FileChecksum = 0xabcd;
  EXPECT_EQ(load_command_line(st), "LF 0x8000 500 abcd V 2 beta\r");
  st.LoadAddress = "";
  st.LoadVersion = "";
  st.FileSize = 0;
  st.FileChecksum = 0;
  EXPECT_EQ(load_command_line(st), "LF  0 0 \r");
}

// --- The date as version text ----------------------------------------------------------------

struct LocalTime {
  int year, month, day, hour, minute, second;
  int milliseconds = 0;
};

// Sets the file's modification time to the given local time.
void set_local_write_time(const std::string& path, const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  const auto instant = std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
                       std::chrono::milliseconds(t.milliseconds);
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(instant));
}

struct DateCase {
  const char* name;
  LocalTime written;
  std::string text;
};

void PrintTo(const DateCase& c, std::ostream* os) {
  *os << c.name;
}

class DateTest : public testing::TestWithParam<DateCase> {};

TEST_P(DateTest, givesTheLocalDosDateAndTime) {
  const auto& c = GetParam();
  TempFolder folder;
  Rig rig;
  rig.state.UploadPath = folder.write("image.bin", "x");
  set_local_write_time(rig.state.UploadPath, c.written);
  rig.state.LoadVersion = "DATE";
  ASSERT_TRUE(get_date(rig.loader));
  EXPECT_EQ(rig.state.LoadVersion, c.text);
  EXPECT_TRUE(rig.desk.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateTest,
    testing::Values(
        DateCase{"oddSecondsRoundDown", {2002, 3, 7, 9, 5, 9, 900}, "3/7/2002_9:05:08"},
        DateCase{"evenSecondsStay", {2019, 11, 30, 14, 0, 4}, "11/30/2019_14:00:04"},
        DateCase{"lastSecondOfADay", {2010, 12, 31, 23, 59, 59}, "12/31/2010_23:59:58"},
        DateCase{"firstSecondOfAYear", {2003, 1, 1, 0, 0, 1}, "1/1/2003_0:00:00"},
        DateCase{"firstDosDay", {1980, 1, 1, 0, 0, 0}, "1/1/1980_0:00:00"},
        DateCase{"beforeTheDosRangeClampsToItsStart", {1975, 6, 15, 12, 30, 0}, "1/1/1980_0:00:00"},
        DateCase{
            "afterTheDosRangeClampsToItsEnd", {2150, 6, 15, 12, 30, 0}, "12/31/2107_23:59:58"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets the time zone of this process (nothing: the system's own) and makes the C library
// take it up.
void use_time_zone(const std::optional<std::string>& tz) {
#if defined(_WIN32)
  // The C runtime reads TZ in the form "EST5EDT"; an empty value means the system's zone.
  _putenv_s("TZ", tz ? tz->c_str() : "");
  _tzset();
#else
  if (tz) {
    setenv("TZ", tz->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
#endif
}

// Runs a test body in a time zone west of UTC, so that a date taken in UTC would be caught.
class DateInOtherZone : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') saved_ = tz;
#if defined(_WIN32)
    use_time_zone("EST5EDT");
#else
    use_time_zone("EST5EDT,M3.2.0,M11.1.0");
#endif
  }
  void TearDown() override {
    use_time_zone(saved_);
  }
  std::optional<std::string> saved_;
};

TEST_F(DateInOtherZone, theDateIsLocalTimeNotUtc) {
  using namespace std::chrono;
  TempFolder folder;
  Rig rig;
  rig.state.UploadPath = folder.write("image.bin", "x");
  // 05:00:01 UTC on 1 January 2003 is 0:00:01 at five hours west of UTC (no summer time then).
  const sys_seconds written = sys_days{year{2003} / 1 / 1} + hours{5} + seconds{1};
  std::filesystem::last_write_time(rig.state.UploadPath, file_clock::from_sys(written));
  ASSERT_TRUE(get_date(rig.loader));
  EXPECT_EQ(rig.state.LoadVersion, "1/1/2003_0:00:00");
}

TEST(Date, aFileThatDoesNotOpenLeavesTheVersionAndShowsItsMessage) {
  TempFolder folder;
  Rig rig;
  rig.state.UploadPath = folder.file("gone.bin");
  rig.state.LoadVersion = "DATE";
  EXPECT_FALSE(get_date(rig.loader));
  EXPECT_EQ(rig.desk.messages(), Strings{"Error opening file " + rig.state.UploadPath});
  EXPECT_EQ(rig.state.MessageText, "Error opening file " + rig.state.UploadPath);
  EXPECT_EQ(rig.state.LoadVersion, "DATE");
}

}  // namespace
}  // namespace romwell

namespace romwell {
namespace {

// The fast sum against the plain one, over lengths around its 64-byte steps and every offset.
TEST(ByteSum, agreesWithAPlainSumForEveryLengthAndAlignment) {
  std::vector<unsigned char> data(300);
  std::uint32_t seed = 99;
  for (auto& b : data) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  data[0] = 255;
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length = 0; offset + length <= data.size(); ++length) {
      std::uint64_t plain = 0;
      for (std::size_t i = 0; i < length; ++i) plain += data[offset + i];
      ASSERT_EQ(byte_sum(data.data() + offset, length), plain) << offset << "+" << length;
      ASSERT_EQ(byte_sum_portable(data.data() + offset, length), plain) << offset << "+" << length;
    }
  }
  const std::vector<unsigned char> ones(1 << 20, 255);
  EXPECT_EQ(byte_sum(ones.data(), ones.size()), 255u * (1u << 20));
  EXPECT_EQ(byte_sum_portable(ones.data(), ones.size()), 255u * (1u << 20));
}

}  // namespace
}  // namespace romwell
