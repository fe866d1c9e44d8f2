/*
 * Keeps a run's record: an event becomes one compact JSON line, stamped with time, elapsed seconds
 * and run id, that goes to a file or standard output, to a spool, or to both. The target is vetted
 * by record_refusal before open, since opening may create or append to the file. Writes are
 * serialised by one mutex, which also guards the spool pointer and the failure text. The first
 * failed file write sets that text and ends file output, while the spool keeps receiving lines.
 */
#include "runner/run_record.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSysInfo>
#include <filesystem>
#include <system_error>

#include "core/text_file.h"
#include "record_file.h"
#include "spool/spool.h"

namespace romwell::run {

namespace {

constexpr std::size_t kHashChunk = std::size_t{256} << 10;

}  // namespace

QString record_time(const QDateTime& when) {
  return when.toUTC().toString(Qt::ISODateWithMs);
}

// Joins the UTC second to 32 random bits, zero-padded to eight hex digits, so that processes
// started within the same second still get different names.
std::string RunIds::new_stream() {
  return (QDateTime::currentDateTimeUtc().toString("yyyyMMdd'T'HHmmss'Z'") + '-' +
          QString("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0')))
      .toStdString();
}

RunIds::RunIds(const std::string& stream) : prefix_(QString::fromStdString(stream) + '-') {}

// The count is raised before use, so the first id ends in -0001; four digits is a minimum width,
// and the 10000th id simply grows to five.
std::string RunIds::next() {
  return (prefix_ + QString("%1").arg(++count_, 4, 10, QLatin1Char('0'))).toStdString();
}

std::string record_refusal(const std::string& target, const std::vector<RunInput>& inputs) {
  if (target == "-") return {};
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  // A target that is missing or cannot be examined is not refused here; open reports whatever is
  // wrong with it.
  if (ec || !fs::exists(status)) return {};
  if (fs::is_directory(status)) return "the record " + target + " is a folder";
  if (!fs::is_regular_file(status)) {
    return "the record " + target +
           " is not a regular file (a FIFO, device or socket): a record must be a file it can "
           "keep (- writes it to standard output)";
  }
  for (const auto& input : inputs) {
    if (input.path.empty()) continue;
    if (same_file(target, input.path)) {
      // A role starting with "the " stands alone ("is the script"), while "upload file" needs its
      // path after it to tell which one.
      return "the record " + target + " is " + input.role +
             (input.role.rfind("the ", 0) == 0 ? "" : " " + input.path) +
             ": writing the record would destroy it";
    }
  }
  return {};
}

RunRecord::RunRecord() : stream_(RunIds::new_stream()) {
  clock_.start();
}

RunRecord::~RunRecord() {
  if (spool_ != nullptr) spool_->endStream(stream_);
}

bool RunRecord::setSpool(spool::Spool* spool) {
  const std::lock_guard lock(mutex_);
  // When beginStream fails, the previous spool_ stays in place.
  if (spool != nullptr && !spool->beginStream(stream_)) return false;
  spool_ = spool;
  return true;
}

bool RunRecord::open(const std::string& target, std::string& error) {
  target_ = target == "-" ? "on standard output" : target;
  if (target == "-") {
    if (file_.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered)) return true;
    error = "cannot write the record " + target + ": " + file_.errorString().toStdString();
    return false;
  }
  return open_record_file(file_, target, error);
}

double RunRecord::seconds() const {
  return static_cast<double>(clock_.nsecsElapsed()) / 1e9;
}

LineStamp RunRecord::stamp(const std::string& run) const {
  // An explicit run id wins over run_; with neither, the stamp carries no run.
  LineStamp stamp{seconds(), record_time(QDateTime::currentDateTimeUtc()).toStdString(),
                  std::nullopt};
  if (!run.empty()) {
    stamp.run = run;
  } else if (!run_.empty()) {
    stamp.run = run_;
  }
  return stamp;
}

std::string RunRecord::failure() const {
  const std::lock_guard lock(mutex_);
  return failure_;
}

bool RunRecord::takeSummaryTurn() const {
  const std::lock_guard lock(mutex_);
  return !std::exchange(summarySaid_, true);
}

void RunRecord::write(RecordLine line, const std::string& run) {
  // The stamp is taken before the lock, so lines from two threads can land in a slightly different
  // order than their times.
  write(StampedLine{std::move(line), stamp(run)});
}

void RunRecord::write(const StampedLine& stamped) {
  const std::lock_guard lock(mutex_);
  const bool toFile = file_.isOpen() && failure_.empty();
  if (!toFile && spool_ == nullptr) return;
  QByteArray line = QJsonDocument(to_json(stamped)).toJson(QJsonDocument::Compact);
  // The hub's copy goes on when the file has failed: its lines are the run's all the same.
  if (spool_ != nullptr) spool_->append(stream_, line);
  if (!toFile) return;
  line.append('\n');
  // Where this line begins in a file (not on a pipe or a terminal).
  const qint64 before = file_.isSequential() ? -1 : file_.size();
  // One write per event: a line is never split between two writes.
  qint64 done = 0;
  while (done < line.size()) {
    // A short write (a disk that fills) is followed by one that says why.
    const qint64 written = file_.write(line.constData() + done, line.size() - done);
    if (written <= 0) break;
    done += written;
  }
  if (done == line.size() && file_.flush()) return;
  failure_ = file_.errorString().toStdString();
  // An empty failure_ means a healthy file, so a failure without a usable text must still be given
  // one, or later calls would go on writing.
  if (failure_.empty() || failure_ == "Unknown error") failure_ = "the write was cut short";
  // The part of the line that went in is taken back (unless another writer has appended since):
  // the record keeps whole lines only, and the next run's start line begins a line of its own.
  if (done > 0 && before >= 0 && file_.size() == before + done) file_.resize(before);
  std::fprintf(stderr,
               "romwell-run: cannot write the record %s: %s; the run goes on, and ends with "
               "status 1\n",
               target_.c_str(), failure_.c_str());
  std::fflush(stderr);
}

std::string RunRecord::failureSummary(bool loaded) const {
  const std::lock_guard lock(mutex_);
  return "the record " + target_ + " is incomplete (" + failure_ + "): " +
         (loaded ? "the firmware went in, but the run fails for want of its record"
                 : "the run failed as well");
}

// Returns an empty string when the file cannot be opened or a read fails, so the digest of a
// partly read file never gets out.
QString file_sha256(const std::string& path) {
  OpenedFile opened = open_regular_file(path);
  if (!opened.file) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<char> chunk(kHashChunk);
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), opened.file.get());
    hash.addData(QByteArrayView(chunk.data(), static_cast<qsizetype>(got)));
    // A short read means end of file or an error, told apart by ferror below. A 600 KiB file takes
    // reads of 262144, 262144 and 90112 bytes; an exact multiple of the chunk ends with a read of
    // zero.
    if (got < chunk.size()) break;
  }
  if (std::ferror(opened.file.get())) return {};
  return QString::fromLatin1(hash.result().toHex());
}

QString host_name() {
  return QSysInfo::machineHostName();
}

}  // namespace romwell::run
