// The transfer meter and the progress line in-process: the figures of an upload block by block,
// the text they make, and what each mode of the line prints.
#include "console/progress_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/temp_folder.h"

namespace romwell::run {
namespace {

// --- The meter -------------------------------------------------------------------------------

struct MeterCase {
  // Also becomes the test's name through the lambda below, so it must be unique and hold only
  // letters, digits and underscores.
  const char* name;
  std::int64_t total;
  // Bytes a second the line can carry; 0 stands for unknown and leaves lineFraction at 0.
  double lineRate;
  std::vector<std::int64_t> blockTimesMs;  // the transfer starts at 1000
  // The total divided by the 2000-byte block, rounded up: 5000 bytes make 3 blocks. An empty file
  // still counts as 1.
  int blocksExpected;
  // Whole blocks, but never more than the total: three blocks of 2000 count as 5000 for a
  // 5000-byte file.
  std::int64_t sent;
  // Bytes sent over the time since the start, not since the block before: 5000 bytes from 1000 to
  // 3500 ms give 2000.
  double bytesPerSecond;
  double lineFraction;
  // The bytes still to send over the average rate, so 3000 at 2000 a second give 1.5. It is -1
  // while there is no rate to divide by.
  double secondsLeft;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const MeterCase& c, std::ostream* os) {
  *os << c.name;
}

class Meter : public testing::TestWithParam<MeterCase> {};

TEST_P(Meter, turnsBlocksIntoFigures) {
  const MeterCase& c = GetParam();
  TransferMeter meter;
  meter.start("fw.bin", c.total, 2000, c.lineRate, 1000);
  EXPECT_EQ(meter.blocksExpected(), c.blocksExpected);
  for (const auto at : c.blockTimesMs) meter.block(at);
  const TransferFigures& f = meter.figures();
  EXPECT_EQ(f.blocksSent, static_cast<int>(c.blockTimesMs.size()));
  EXPECT_EQ(f.sent, c.sent);
  EXPECT_EQ(f.total, c.total);
  EXPECT_DOUBLE_EQ(f.bytesPerSecond, c.bytesPerSecond);
  EXPECT_DOUBLE_EQ(f.lineFraction, c.lineFraction);
  EXPECT_DOUBLE_EQ(f.secondsLeft, c.secondsLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Meter,
    testing::Values(
        // 38400 baud 8N1 carries 3840 bytes a second.
        MeterCase{"firstBlock", 5000, 3840, {2000}, 3, 2000, 2000, 2000.0 / 3840, 1.5},
        MeterCase{"lastBlockCountsOnlyTheFilesBytes",
                  5000,
                  3840,
                  {2000, 2500, 3500},
                  3,
                  5000,
                  2000,
                  2000.0 / 3840,
                  0},
        MeterCase{"unknownLineRate", 4000, 0, {1500}, 2, 2000, 4000, 0, 0.5},
        MeterCase{"aBlockInTheStartingMillisecondHasNoRate", 4000, 3840, {1000}, 2, 2000, 0, 0, -1},
        MeterCase{"anEmptyFileSendsOneEmptyBlock", 0, 3840, {1100}, 1, 0, 0, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame is one start bit, the data bits, a parity bit if there is one, and the stop bits:
// 1+8+0+1 = 10 for 8N1, and 1+7+1+2 = 11 for seven bits with even parity and two stop bits.
TEST(LineRate, takesEveryBitOfTheFrame) {
  EXPECT_DOUBLE_EQ(line_bytes_per_second(38400, 8, Parity::None, 1), 3840);
  EXPECT_DOUBLE_EQ(line_bytes_per_second(9600, 7, Parity::Even, 2), 9600.0 / 11);
  EXPECT_DOUBLE_EQ(line_bytes_per_second(0, 8, Parity::None, 1), 0);
}

// --- The text --------------------------------------------------------------------------------

struct TextCase {
  const char* name;
  TransferFigures figures;
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgressText : public testing::TestWithParam<TextCase> {};

TEST_P(ProgressText, showsEveryKnownFigure) {
  EXPECT_EQ(progress_text(GetParam().figures), GetParam().text);
}

// Figures a case leaves out keep their defaults, and the text then drops that part. Time left is
// rounded up to whole seconds, so 63.2 gives 1:04 and 0.2 gives 0:01. With a total of 0 there is
// nothing to divide by, and it is the one block sent that makes the percentage 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressText,
    testing::Values(
        TextCase{"allFigures",
                 {.file = "/srv/line3/image.bin",
                  .sent = 2100000,
                  .total = 5000000,
                  .bytesPerSecond = 11500,
                  .lineFraction = 0.994,
                  .secondsLeft = 63.2},
                 "image.bin  42%  2100000/5000000 bytes  11.5 kB/s  99% of the line rate  1:04 "
                 "left"},
        // A line that does not pace its bytes (a pseudo-terminal) runs faster than its rate.
        TextCase{"fasterThanTheLineRate",
                 {.file = "a", .sent = 10, .total = 20, .bytesPerSecond = 39000, .lineFraction = 10.21},
                 "a  50%  10/20 bytes  39.0 kB/s  1021% of the line rate"},
        TextCase{"windowsPathAndMegabytes",
                 {.file = "C:\\fw\\a.bin",
                  .sent = 1,
                  .total = 3,
                  .bytesPerSecond = 2.5e6,
                  .secondsLeft = 3601},
                 "a.bin  33%  1/3 bytes  2.5 MB/s  1:00:01 left"},
        TextCase{"bytesPerSecondAndAPartSecondLeft",
                 {.file = "a", .sent = 10, .total = 20, .bytesPerSecond = 999, .secondsLeft = 0.2},
                 "a  50%  10/20 bytes  999 B/s  0:01 left"},
        TextCase{"nothingKnownYet", {.file = "a", .total = 20}, "a  0%  0/20 bytes"},
        TextCase{"anEmptyFileOnceSent", {.file = "a", .blocksSent = 1}, "a  100%  0/0 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The line --------------------------------------------------------------------------------

// What a ProgressLine printed, read back from a file of the test's own.
class Printed {
 public:
  // Opened for writing and reading, so text() can use the same handle, and in binary, so that line
  // ends are not translated on Windows.
  Printed() : file_(std::fopen(folder_.file("printed").c_str(), "w+b")) {}
  ~Printed() {
    if (file_ != nullptr) std::fclose(file_);
  }
  // A copy would close the same FILE a second time.
  Printed(const Printed&) = delete;
  Printed& operator=(const Printed&) = delete;
  std::FILE* file() const { return file_; }
  std::string text() const {
    // C requires a flush or a repositioning between writing to a stream and reading from it. The
    // tests assert that file() is not null before they come here.
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char chunk[512];
    while (const auto n = std::fread(chunk, 1, sizeof chunk, file_)) out.append(chunk, n);
    return out;
  }

 private:
  // Must stay declared before file_: members are initialized in this order, and opening the file
  // needs the folder's path.
  sim::TempFolder folder_;
  std::FILE* file_;
};

TransferFigures at(std::int64_t sent) {
  return {.file = "f", .sent = sent, .total = 100};
}

TEST(ProgressLineOffATerminal, printsOnePlainLineAtEachTenth) {
  Printed out;
  ASSERT_NE(out.file(), nullptr);
  ProgressLine line(ProgressMode::Plain, out.file(), "[COM1] ");
  // The byte count serves as the time in milliseconds too. 5 is below the first tenth, 15 is in
  // the same tenth as 10, and 35 passes two tenths but prints once. The lines at 10 and 35 are
  // only 25 ms apart, so the terminal's redraw interval does not apply here.
  for (const std::int64_t sent : {5, 10, 15, 35, 100}) line.update(at(sent), sent);
  // The line for 100% is already out, so finishing must not print it again.
  line.finish(at(100));
  EXPECT_EQ(out.text(),
            "[COM1] progress: f  10%  10/100 bytes\n"
            "[COM1] progress: f  35%  35/100 bytes\n"
            "[COM1] progress: f  100%  100/100 bytes\n");
}

TEST(ProgressLineOnATerminal, redrawsAtMostEveryIntervalAndCompletesTheLineAtTheEnd) {
  Printed out;
  ASSERT_NE(out.file(), nullptr);
  ProgressLine line(ProgressMode::Terminal, out.file());
  line.update(at(10), 0);
  line.update(at(20), 99);   // too soon
  line.update(at(30), 100);  // one interval later
  // finish takes no time and draws whatever the interval says; it alone ends the line with a
  // newline.
  line.finish(at(100));
  EXPECT_EQ(out.text(),
            "\r\033[Kf  10%  10/100 bytes"
            "\r\033[Kf  30%  30/100 bytes"
            "\r\033[Kf  100%  100/100 bytes\n");
}

TEST(ProgressLineOnATerminal, aLongNoteIsCutToOneLineAndClearTakesItBack) {
  Printed out;
  ASSERT_NE(out.file(), nullptr);
  ProgressLine line(ProgressMode::Terminal, out.file());
  line.note(std::string(100, 'w'));
  line.clear();
  line.clear();  // nothing shown any more: nothing to take back
  // The note is cut to 76 characters and three dots, 79 in all. A note that wrapped could not be
  // taken back, since a carriage return and an erase reach only the terminal's current row.
  EXPECT_EQ(out.text(), "\r\033[K" + std::string(76, 'w') + "...\r\033[K");
}

TEST(ProgressLineOff, printsNothing) {
  Printed out;
  ASSERT_NE(out.file(), nullptr);
  ProgressLine line(ProgressMode::Off, out.file());
  line.update(at(50), 0);
  line.note("waiting");
  line.finish(at(100));
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace romwell::run
