// The spool: every record line of a program run, on disk, before anything is sent to the hub.
//
// A folder holds one file per program run, "<stream>.ndjson", whose lines are the items the hub
// takes ({"stream":..., "seq":N, "line":{...}}), each written with one write, unbuffered, as the
// record's lines are; "<stream>.ack" holds the last seq the hub acknowledged and
// "<stream>.lock" (QLockFile) says the run is still going on. The sender takes the items of the
// oldest file first, in order, and acknowledges what the hub stored: the acknowledged part of a
// live run's file is cut away, and a file is deleted once all of it is acknowledged and its run
// has ended. A file whose run ended with items unsent (its lock released, or its process gone) is
// taken over by the next program that opens the folder, and its items go first; a run going on
// in another program is left to that program. Items the hub refused (400, 413) go to
// "rejected.ndjson", kept for a person to look at.
//
// The folder is bounded: when the next item would make its files larger than the bound, the item
// is not kept (its seq is used all the same, so the hub's copy shows the gap), and that is said
// once, with how many were left out once there is room again. The local record never depends on
// the spool: a full or broken spool loses lines only from the hub's copy.
//
// Writers (the record, from any thread) call append; the sender (one thread) calls nextBatch,
// acknowledge and reject. A writer never waits on the network, and never on a sync to disk.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "spool/hub_notice.h"

class QFile;
class QLockFile;

namespace romwell::spool {

class Spool {
 public:
  Spool();
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Makes the folder when missing and takes over the files of ended runs in it. False with
  // `error` set when the folder cannot be made or written.
  bool open(const QString& folder, std::int64_t maxBytes, std::string& error);
  const QString& folder() const { return folder_; }
  std::int64_t maxBytes() const { return max_; }
  QString rejectedPath() const;

  // Where notices go (any thread calls it, never under the spool's lock), and what a writer
  // calls after its item when the sender asked to be woken (armWake).
  void setNotify(std::function<void(Notice)> notify);
  void setWake(std::function<void()> wake);

  // A program run's stream: its file is made and locked. False when it cannot be (said as a
  // notice: its lines then reach only the record).
  bool beginStream(const std::string& stream);
  // The next record line of `stream` (compact JSON, without its line feed), as its next seq.
  void append(const std::string& stream, QByteArrayView line);
  // The run of `stream` has ended (no more append); every live stream for endAll.
  void endStream(const std::string& stream);
  void endAll();

  // The next items to send, oldest first: at most `maxItems` whole items of at most `maxBytes`
  // in all, from one file. Nothing when every item has been sent. An item larger than
  // `maxBytes` alone is put aside into the rejected file (the hub would refuse it).
  struct Batch {
    std::string stream;
    std::int64_t from = 0;  // the file's bytes [from, to)
    std::int64_t to = 0;
    std::int64_t lastSeq = 0;
    int items = 0;
    QByteArray body;
  };
  std::optional<Batch> nextBatch(int maxItems, std::int64_t maxBytes);
  // The hub stored `batch` (the last one nextBatch gave).
  void acknowledge(const Batch& batch);
  // The hub refused `batch`: its items go into the rejected file, then count as sent. False when
  // the rejected file cannot be written (the items stay to be sent again).
  bool reject(const Batch& batch, std::string& error);

  // The next append calls the wake function (once).
  void armWake();
  // Takes over the files of runs that have ended since (another program's, on this folder).
  void rescan();

  // Items not yet acknowledged, in every file this spool sends.
  std::int64_t pendingLines() const;
  // Bytes the folder's files hold, as the bound counts them.
  std::int64_t usedBytes() const;
  // Lines not kept since the spool was last full.
  std::int64_t droppedLines() const;

 private:
  struct File;
  File* oldestPending();
  std::int64_t usedLocked() const;
  void adopt(const QString& stream, std::unique_ptr<QLockFile> lock);
  void removeFiles(const std::string& stream, std::unique_ptr<QLockFile> lock);
  void say(Notice::Kind kind, std::string text);
  std::string inFolder(const std::string& what) const;

  std::mutex ioMutex_;        // an ack written, or a stream's files removed: one at a time
  mutable std::mutex mutex_;  // guards everything below
  QString folder_;
  std::int64_t max_ = 0;
  std::map<std::string, std::unique_ptr<File>> files_;  // by stream: oldest first
  std::int64_t foreignBytes_ = 0;  // files of runs going on in other programs
  std::int64_t rejectedBytes_ = 0;
  bool full_ = false;
  std::int64_t dropped_ = 0;
  bool wakeArmed_ = false;
  std::function<void(Notice)> notify_;
  std::function<void()> wake_;
};

// True for a stream's name as the record makes it: yyyyMMddTHHmmssZ-xxxxxxxx.
bool is_stream_name(const QString& name);

}  // namespace romwell::spool
