// The spool on its own: the items it keeps, their order, what an acknowledgement removes, a
// run's leftovers taken over by the next program, and the bound.
#include "spool/spool.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <string>
#include <vector>

namespace romwell::spool {
namespace {

constexpr char kOld[] = "20260101T080000Z-0000000a";
constexpr char kNew[] = "20260101T090000Z-0000000b";

QByteArray line(int n) {
  return QByteArray(R"({"event":"message","t":)") + QByteArray::number(n) +
         R"(,"text":"line )" + QByteArray::number(n) + R"("})";
}

struct Seen {
  std::vector<Notice> notices;
};

class SpoolTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString folder() const { return dir.path() + "/spool"; }
  std::unique_ptr<Spool> open(std::int64_t max = std::int64_t{64} << 20) {
    auto spool = std::make_unique<Spool>();
    spool->setNotify([this](Notice n) { seen.notices.push_back(std::move(n)); });
    std::string error;
    EXPECT_TRUE(spool->open(folder(), max, error)) << error;
    return spool;
  }
  // Every item of every batch the spool gives, acknowledged as it comes.
  std::vector<QJsonObject> sendAll(Spool& spool, int maxItems = 1000) {
    std::vector<QJsonObject> sent;
    while (auto batch = spool.nextBatch(maxItems, 1 << 20)) {
      for (const QByteArray& item : batch->body.split('\n')) {
        if (!item.isEmpty()) sent.push_back(QJsonDocument::fromJson(item).object());
      }
      spool.acknowledge(*batch);
    }
    return sent;
  }
  QStringList files() const { return QDir(folder()).entryList(QDir::Files); }
  Seen seen;
};

TEST_F(SpoolTest, itemsCarryTheirStreamASeqFromOneAndTheLineAsWritten) {
  auto spool = open();
  ASSERT_TRUE(spool->beginStream(kNew));
  for (int n = 1; n <= 3; ++n) spool->append(kNew, line(n));
  EXPECT_EQ(spool->pendingLines(), 3);
  const auto sent = sendAll(*spool);
  ASSERT_EQ(sent.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    const QJsonObject& item = sent[static_cast<std::size_t>(n - 1)];
    EXPECT_EQ(item.value("stream").toString(), kNew);
    EXPECT_EQ(item.value("seq").toInt(), n);
    EXPECT_EQ(QJsonDocument(item.value("line").toObject()).toJson(QJsonDocument::Compact),
              line(n));
  }
  EXPECT_EQ(spool->pendingLines(), 0);
  // A live run's file keeps nothing that is at the hub; its seq goes on.
  EXPECT_EQ(QFileInfo(folder() + "/" + kNew + ".ndjson").size(), 0);
  spool->append(kNew, line(4));
  const auto more = sendAll(*spool);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].value("seq").toInt(), 4);
  // Ended with everything sent: nothing of the run is left in the folder.
  spool->endStream(kNew);
  EXPECT_TRUE(files().isEmpty()) << files().join(' ').toStdString();
}

TEST_F(SpoolTest, aBatchTakesWholeItemsWithinItsLimits) {
  auto spool = open();
  ASSERT_TRUE(spool->beginStream(kNew));
  for (int n = 1; n <= 5; ++n) spool->append(kNew, line(n));
  auto batch = spool->nextBatch(2, 1 << 20);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->items, 2);
  EXPECT_EQ(batch->lastSeq, 2);
  EXPECT_TRUE(batch->body.endsWith("}\n"));
  // Not acknowledged: the same items again.
  auto again = spool->nextBatch(2, 1 << 20);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, batch->body);
  spool->acknowledge(*again);
  // A byte limit inside the second item: only the first of the rest.
  const qsizetype one = spool->nextBatch(1, 1 << 20)->body.size();
  auto small = spool->nextBatch(1000, one + 5);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->items, 1);
  EXPECT_EQ(small->lastSeq, 3);
}

TEST_F(SpoolTest, theNextProgramSendsWhatAnEndedRunLeftOldestFirstAndNothingAcknowledged) {
  {
    auto first = open();
    ASSERT_TRUE(first->beginStream(kOld));
    for (int n = 1; n <= 4; ++n) first->append(kOld, line(n));
    // Two acknowledged, then the program ends with the rest unsent.
    first->acknowledge(*first->nextBatch(2, 1 << 20));
    first->endAll();
  }
  // A crash cut the last write short: that part is no item.
  QFile data(folder() + "/" + kOld + ".ndjson");
  ASSERT_TRUE(data.open(QIODevice::Append));
  data.write(R"({"stream":"20260101T080000Z-0000000a","seq":5,"li)");
  data.close();

  auto next = open();
  EXPECT_EQ(next->pendingLines(), 2);
  ASSERT_TRUE(next->beginStream(kNew));
  next->append(kNew, line(100));
  const auto sent = sendAll(*next);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].value("stream").toString(), kOld);
  EXPECT_EQ(sent[0].value("seq").toInt(), 3);
  EXPECT_EQ(sent[1].value("seq").toInt(), 4);
  EXPECT_EQ(sent[2].value("stream").toString(), kNew);
  // The old run's files are gone once all of it is at the hub.
  EXPECT_FALSE(QFile::exists(folder() + "/" + kOld + ".ndjson"));
  EXPECT_FALSE(QFile::exists(folder() + "/" + kOld + ".ack"));
}

TEST_F(SpoolTest, aRunGoingOnInAnotherProgramIsLeftToItButCountsInTheBound) {
  auto other = open();
  ASSERT_TRUE(other->beginStream(kOld));
  other->append(kOld, line(1));
  auto mine = open();
  EXPECT_EQ(mine->pendingLines(), 0);
  EXPECT_FALSE(mine->nextBatch(1000, 1 << 20));
  EXPECT_EQ(mine->usedBytes(), other->usedBytes());
  // Once it has ended, the next look takes it over.
  other.reset();
  mine->rescan();
  EXPECT_EQ(mine->pendingLines(), 1);
}

TEST_F(SpoolTest, aFullSpoolLeavesLinesOutSaysSoOnceAndCountsThemWhenThereIsRoom) {
  const std::int64_t item = QByteArray(R"({"stream":"20260101T090000Z-0000000b","seq":1,"line":})").size() + line(1).size() + 1;
  auto spool = open(3 * item);
  ASSERT_TRUE(spool->beginStream(kNew));
  for (int n = 1; n <= 6; ++n) spool->append(kNew, line(n));
  EXPECT_EQ(spool->pendingLines(), 3);
  EXPECT_EQ(spool->droppedLines(), 3);
  ASSERT_EQ(seen.notices.size(), 1u);
  EXPECT_EQ(seen.notices[0].kind, Notice::Kind::SpoolFull);
  EXPECT_TRUE(seen.notices[0].loud());
  EXPECT_EQ(sendAll(*spool).size(), 3u);
  spool->append(kNew, line(7));
  ASSERT_EQ(seen.notices.size(), 2u);
  EXPECT_EQ(seen.notices[1].kind, Notice::Kind::SpoolRoom);
  EXPECT_NE(seen.notices[1].text.find("3 lines were left out"), std::string::npos)
      << seen.notices[1].text;
  // The lines left out keep their seq: the hub's copy shows the gap.
  const auto sent = sendAll(*spool);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("seq").toInt(), 7);
}

TEST_F(SpoolTest, refusedItemsGoAsideAndCountAsSent) {
  auto spool = open();
  ASSERT_TRUE(spool->beginStream(kNew));
  spool->append(kNew, line(1));
  spool->append(kNew, line(2));
  auto batch = spool->nextBatch(1, 1 << 20);
  std::string error;
  ASSERT_TRUE(spool->reject(*batch, error)) << error;
  QFile rejected(spool->rejectedPath());
  ASSERT_TRUE(rejected.open(QIODevice::ReadOnly));
  EXPECT_EQ(rejected.readAll(), batch->body);
  const auto sent = sendAll(*spool);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("seq").toInt(), 2);
}

TEST_F(SpoolTest, aFolderThatCannotBeMadeIsRefusedByName) {
  QFile plain(dir.path() + "/plain");
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  Spool spool;
  std::string error;
  EXPECT_FALSE(spool.open(dir.path() + "/plain/spool", 1 << 20, error));
  EXPECT_NE(error.find("plain/spool"), std::string::npos) << error;
}

}  // namespace
}  // namespace romwell::spool
