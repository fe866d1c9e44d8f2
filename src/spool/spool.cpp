#include "spool/spool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <utility>
#include <vector>

namespace romwell::spool {

namespace {

constexpr char kDataSuffix[] = ".ndjson";
constexpr char kRejectedName[] = "rejected.ndjson";
// What the folder's test file is called while open() checks that it can write there.
constexpr char kProbeName[] = ".probe";

std::string mib(std::int64_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

std::string lines(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " line" : " lines");
}

// The seq of one item as the spool writes it ({"stream":"...","seq":N,...}); 0 when the line is
// not one (a damaged file): such a line is sent, and the hub refuses it if it must.
std::int64_t item_seq(QByteArrayView item) {
  static constexpr QByteArrayView kKey = "\"seq\":";
  const qsizetype at = item.indexOf(kKey);
  if (at < 0) return 0;
  std::int64_t seq = 0;
  for (qsizetype i = at + kKey.size(); i < item.size() && item[i] >= '0' && item[i] <= '9'; ++i) {
    seq = seq * 10 + (item[i] - '0');
    if (seq > (std::int64_t{1} << 53)) return 0;
  }
  return seq;
}

// The last acknowledged seq a file's ack holds; 0 when there is none.
std::int64_t read_acked_seq(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  bool ok = false;
  const std::int64_t seq = file.read(32).trimmed().toLongLong(&ok);
  return ok && seq > 0 ? seq : 0;
}

// Written whole or not at all (a crash leaves the last one): what was acknowledged is never
// lost, at worst sent again.
bool write_acked_seq(const QString& path, std::int64_t seq) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QByteArray::number(static_cast<qlonglong>(seq)) + '\n');
  return file.commit();
}

std::unique_ptr<QLockFile> take_lock(const QString& path) {
  auto lock = std::make_unique<QLockFile>(path);
  // Only a lock whose process is gone is stale: a shift is hours long.
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) return nullptr;
  return lock;
}

}  // namespace

struct Spool::File {
  QString data;  // <stream>.ndjson
  QString ack;   // <stream>.ack
  std::unique_ptr<QFile> out;  // a live stream of this program's
  std::unique_ptr<QLockFile> lock;
  std::int64_t size = 0;     // bytes of whole items
  std::int64_t acked = 0;    // bytes [0, acked) are at the hub
  std::int64_t pending = 0;  // items after acked
  std::int64_t seq = 0;      // a live stream's last seq given
  bool live = false;
};

bool is_stream_name(const QString& name) {
  static const QRegularExpression kForm(QStringLiteral("^\\d{8}T\\d{6}Z-[0-9a-f]{8}$"));
  return kForm.match(name).hasMatch();
}

Spool::Spool() = default;

Spool::~Spool() = default;

bool Spool::open(const QString& folder, std::int64_t maxBytes, std::string& error) {
  const QString absolute = QDir(folder).absolutePath();
  if (!QDir().mkpath(absolute) || !QFileInfo(absolute).isDir()) {
    error = "the hub's spool folder " + folder.toStdString() + " cannot be made";
    return false;
  }
  QFile probe(absolute + '/' + kProbeName);
  if (!probe.open(QIODevice::WriteOnly)) {
    error = "the hub's spool folder " + folder.toStdString() + " cannot be written: " +
            probe.errorString().toStdString();
    return false;
  }
  probe.close();
  probe.remove();
  folder_ = absolute;
  max_ = maxBytes;
  rejectedBytes_ = QFileInfo(rejectedPath()).size();
  rescan();
  return true;
}

QString Spool::rejectedPath() const {
  return folder_ + '/' + kRejectedName;
}

std::string Spool::inFolder(const std::string& what) const {
  return what + " in the spool " + folder_.toStdString();
}

void Spool::setNotify(std::function<void(Notice)> notify) {
  const std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

void Spool::setWake(std::function<void()> wake) {
  const std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void Spool::say(Notice::Kind kind, std::string text) {
  std::function<void(Notice)> notify;
  {
    const std::lock_guard lock(mutex_);
    notify = notify_;
  }
  if (notify) notify(Notice{kind, std::move(text)});
}

std::int64_t Spool::usedLocked() const {
  std::int64_t used = foreignBytes_ + rejectedBytes_;
  for (const auto& [stream, file] : files_) used += file->size;
  return used;
}

bool Spool::beginStream(const std::string& stream) {
  std::string why;
  {
    const std::lock_guard lock(mutex_);
    if (files_.count(stream) != 0) return true;
    const QString base = folder_ + '/' + QString::fromStdString(stream);
    auto file = std::make_unique<File>();
    file->data = base + kDataSuffix;
    file->ack = base + ".ack";
    file->lock = take_lock(base + ".lock");
    file->out = std::make_unique<QFile>(file->data);
    if (!file->lock) {
      why = "its lock cannot be taken";
    } else if (!file->out->open(QIODevice::WriteOnly | QIODevice::Append |
                                QIODevice::Unbuffered)) {
      why = file->out->errorString().toStdString();
    } else {
      file->size = file->out->size();
      file->live = true;
      files_.emplace(stream, std::move(file));
      return true;
    }
  }
  say(Notice::Kind::SpoolFailed, "hub: cannot write " + inFolder(stream + kDataSuffix) + " (" +
                                     why + "): this run's lines reach only its record");
  return false;
}

void Spool::append(const std::string& stream, QByteArrayView line) {
  std::function<void()> wake;
  std::optional<Notice> notice;
  {
    const std::lock_guard lock(mutex_);
    const auto found = files_.find(stream);
    if (found == files_.end() || !found->second->out) return;
    File& file = *found->second;
    const std::int64_t seq = ++file.seq;
    QByteArray item;
    item.reserve(line.size() + 64);
    item.append("{\"stream\":\"").append(stream).append("\",\"seq\":");
    item.append(QByteArray::number(static_cast<qlonglong>(seq))).append(",\"line\":");
    item.append(line).append("}\n");
    if (usedLocked() + item.size() > max_) {
      ++dropped_;
      if (!std::exchange(full_, true)) {
        notice = Notice{Notice::Kind::SpoolFull,
                        "hub: WARNING: the spool " + folder_.toStdString() + " is full (" +
                            mib(max_) +
                            "): new lines are not kept for the hub until there is room; "
                            "loading goes on and the record is complete"};
      }
    } else {
      if (std::exchange(full_, false)) {
        notice = Notice{Notice::Kind::SpoolRoom,
                        "hub: the spool has room again; " + lines(dropped_) +
                            " were left out of the hub's copy"};
        dropped_ = 0;
      }
      // One write per item, unbuffered: a line is never split between two writes.
      const qint64 written = file.out->write(item);
      if (written == item.size()) {
        file.size += written;
        ++file.pending;
        if (std::exchange(wakeArmed_, false)) wake = wake_;
      } else {
        // Whole items only: a part written is taken back.
        const std::string why = file.out->errorString().toStdString();
        file.out->resize(file.size);
        file.out.reset();
        notice = Notice{Notice::Kind::SpoolFailed,
                        "hub: cannot write " + inFolder(stream + kDataSuffix) + " (" + why +
                            "): the hub's copy misses this run's lines from here on; loading "
                            "goes on and the record is complete"};
      }
    }
  }
  if (notice) say(notice->kind, std::move(notice->text));
  if (wake) wake();
}

void Spool::endStream(const std::string& stream) {
  // Not while the sender writes the stream's ack: no ack is left behind without its file.
  const std::lock_guard io(ioMutex_);
  std::unique_ptr<QLockFile> lock;
  {
    const std::lock_guard guard(mutex_);
    const auto found = files_.find(stream);
    if (found == files_.end() || !found->second->live) return;
    File& file = *found->second;
    file.live = false;
    file.out.reset();
    if (file.pending > 0) return;
    lock = std::move(file.lock);
    files_.erase(found);
  }
  removeFiles(stream, std::move(lock));
}

void Spool::endAll() {
  std::vector<std::string> live;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [stream, file] : files_) {
      if (file->live) live.push_back(stream);
    }
  }
  for (const auto& stream : live) endStream(stream);
}

void Spool::removeFiles(const std::string& stream, std::unique_ptr<QLockFile> lock) {
  const QString base = folder_ + '/' + QString::fromStdString(stream);
  QFile::remove(base + kDataSuffix);
  QFile::remove(base + ".ack");
  // Unlocking removes the lock file: last, so no one takes over a file half removed.
  lock.reset();
}

Spool::File* Spool::oldestPending() {
  for (auto& [stream, file] : files_) {
    if (file->size > file->acked) return file.get();
  }
  return nullptr;
}

std::optional<Spool::Batch> Spool::nextBatch(int maxItems, std::int64_t maxBytes) {
  for (;;) {
    Batch batch;
    QString path;
    {
      const std::lock_guard lock(mutex_);
      File* file = oldestPending();
      if (file == nullptr) return std::nullopt;
      for (const auto& [stream, each] : files_) {
        if (each.get() == file) batch.stream = stream;
      }
      path = file->data;
      batch.from = file->acked;
      batch.to = file->size;
    }
    // Read outside the lock: the writers go on appending behind `to`.
    QFile in(path);
    QByteArray chunk;
    if (in.open(QIODevice::ReadOnly) && in.seek(batch.from)) {
      chunk = in.read(std::min(batch.to - batch.from, maxBytes));
    }
    if (chunk.isEmpty()) {
      // The file went away under the spool (removed by hand): nothing of it can be sent.
      std::unique_ptr<QLockFile> lock;
      {
        const std::lock_guard guard(mutex_);
        const auto found = files_.find(batch.stream);
        if (found == files_.end()) continue;
        File& file = *found->second;
        file.acked = file.size;
        file.pending = 0;
        if (file.live) continue;
        lock = std::move(file.lock);
        files_.erase(found);
      }
      removeFiles(batch.stream, std::move(lock));
      continue;
    }
    qsizetype end = 0;
    while (batch.items < maxItems) {
      const qsizetype newline = chunk.indexOf('\n', end);
      if (newline < 0) break;
      const QByteArrayView item = QByteArrayView(chunk).sliced(end, newline - end);
      batch.lastSeq = std::max(batch.lastSeq, item_seq(item));
      end = newline + 1;
      ++batch.items;
    }
    if (batch.items == 0) {
      // One item larger than a request may be: the hub would refuse it whole.
      QByteArray item = chunk;
      while (!item.endsWith('\n')) {
        const QByteArray more = in.read(1 << 20);
        if (more.isEmpty()) break;
        item += more;
        const qsizetype newline = item.indexOf('\n', item.size() - more.size());
        if (newline >= 0) item.truncate(newline + 1);
      }
      batch.body = item;
      batch.items = 1;
      batch.to = batch.from + item.size();
      batch.lastSeq = item_seq(item);
      std::string error;
      if (!reject(batch, error)) return std::nullopt;
      say(Notice::Kind::Rejected, "hub: an item of " + std::to_string(item.size()) +
                                      " bytes is larger than a request may be; it is kept aside "
                                      "in " + rejectedPath().toStdString());
      continue;
    }
    chunk.truncate(end);
    batch.to = batch.from + end;
    batch.body = std::move(chunk);
    return batch;
  }
}

void Spool::acknowledge(const Batch& batch) {
  const std::lock_guard io(ioMutex_);
  std::unique_ptr<QLockFile> lock;
  QString ackPath;
  {
    const std::lock_guard guard(mutex_);
    const auto found = files_.find(batch.stream);
    if (found == files_.end()) return;
    File& file = *found->second;
    if (batch.to <= file.acked) return;
    file.acked = batch.to;
    file.pending = std::max<std::int64_t>(0, file.pending - batch.items);
    if (file.acked >= file.size) {
      if (!file.live) {
        lock = std::move(file.lock);
        files_.erase(found);
      } else if (file.out && file.out->resize(0)) {
        // All of a live run's file is at the hub: the file starts again from nothing, so a
        // shift's spool holds what is unsent, not the whole shift. The ack keeps the seq, not
        // the place, so a crash between the two writes sends nothing twice and loses nothing.
        file.size = 0;
        file.acked = 0;
        file.pending = 0;
      }
    }
    ackPath = lock ? QString() : file.ack;
  }
  if (lock) {
    removeFiles(batch.stream, std::move(lock));
  } else if (batch.lastSeq > 0) {
    // A failed write here only means the acknowledged items may be sent again.
    write_acked_seq(ackPath, batch.lastSeq);
  }
}

bool Spool::reject(const Batch& batch, std::string& error) {
  QFile rejected(rejectedPath());
  if (!rejected.open(QIODevice::WriteOnly | QIODevice::Append) ||
      rejected.write(batch.body) != batch.body.size() || !rejected.flush()) {
    error = rejected.errorString().toStdString();
    return false;
  }
  {
    const std::lock_guard guard(mutex_);
    rejectedBytes_ += batch.body.size();
  }
  acknowledge(batch);
  return true;
}

void Spool::armWake() {
  const std::lock_guard lock(mutex_);
  wakeArmed_ = true;
}

void Spool::rescan() {
  const QDir dir(folder_);
  std::int64_t foreign = 0;
  const QStringList names =
      dir.entryList({QStringLiteral("*") + kDataSuffix}, QDir::Files, QDir::Name);
  for (const QString& name : names) {
    const QString stream = name.chopped(static_cast<qsizetype>(sizeof(kDataSuffix) - 1));
    if (!is_stream_name(stream)) continue;
    {
      const std::lock_guard lock(mutex_);
      if (files_.count(stream.toStdString()) != 0) continue;
    }
    const QString base = folder_ + '/' + stream;
    auto lock = take_lock(base + ".lock");
    if (!lock) {
      // Another program's run goes on: it sends its own lines, and they count in the bound.
      foreign += QFileInfo(base + kDataSuffix).size();
      continue;
    }
    adopt(stream, std::move(lock));
  }
  const std::lock_guard lock(mutex_);
  foreignBytes_ = foreign;
}

void Spool::adopt(const QString& stream, std::unique_ptr<QLockFile> lock) {
  const QString base = folder_ + '/' + stream;
  auto file = std::make_unique<File>();
  file->data = base + kDataSuffix;
  file->ack = base + ".ack";
  file->lock = std::move(lock);
  const std::int64_t ackedSeq = read_acked_seq(file->ack);
  QFile in(file->data);
  if (in.open(QIODevice::ReadOnly)) {
    std::int64_t offset = 0;
    bool found = false;
    for (;;) {
      const QByteArray item = in.readLine();
      // A last line without its line feed is a write a crash cut short: never sent.
      if (item.isEmpty() || !item.endsWith('\n')) break;
      if (!found) {
        const std::int64_t seq = item_seq(item);
        if (seq == 0 || seq > ackedSeq) {
          found = true;
          file->acked = offset;
        }
      }
      if (found) ++file->pending;
      offset += item.size();
    }
    file->size = offset;
    if (!found) file->acked = offset;
  }
  const std::string name = stream.toStdString();
  if (file->pending == 0) {
    removeFiles(name, std::move(file->lock));
    return;
  }
  const std::lock_guard guard(mutex_);
  files_.emplace(name, std::move(file));
}

std::int64_t Spool::pendingLines() const {
  const std::lock_guard lock(mutex_);
  std::int64_t pending = 0;
  for (const auto& [stream, file] : files_) pending += file->pending;
  return pending;
}

std::int64_t Spool::usedBytes() const {
  const std::lock_guard lock(mutex_);
  return usedLocked();
}

std::int64_t Spool::droppedLines() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace romwell::spool
