// A flush reaches the table's files as one: whichever of its writes a crash follows, the table
// opens, read-write or read-only, exactly as before the flush or exactly as after it. Each case
// stops the flush after every one of its writes and keeps a copy of the files as they stand then
// (what a crash at that moment leaves), and opens every copy.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "FlushFixture.h"

namespace {

class FlushAtomicityTest : public FlushTest {};

}  // namespace

TEST_F(FlushAtomicityTest, AnUpdateOfARecordAndItsBlobIsWholeOrAbsentAfterACrash)
{
  Build(6);
  Watch([](TDbDataManager& e) { Update(e, 2, 1, 2500); }, false);
}

TEST_F(FlushAtomicityTest, ADeleteThatMovesTheLastRecordIsWholeOrAbsentAfterACrash)
{
  Build(6);
  Watch([](TDbDataManager& e) { Delete(e, 1); }, false);
}

// The rewritten value takes the blocks another value gave up in the flush before.
TEST_F(FlushAtomicityTest, ABlobRewrittenIntoFreedBlocksIsWholeOrAbsentAfterACrash)
{
  Build(6);
  TDbDataManager* e = Reopen("Data");
  ASSERT_NE(e, nullptr);
  WriteBlob(*e, 4, "");
  e->FlushBuffers();
  const int32_t freeParts = e->BlobHeaders().FreeParts.Count();
  Disconnect(e);
  ASSERT_GT(freeParts, 0);
  Watch([](TDbDataManager& engine) { Update(engine, 1, 2, 1500); }, false);
}

// A large flush writes its new records and BLOB blocks before its journal, into space that no
// stored header names.
TEST_F(FlushAtomicityTest, ALargeFlushWithAppendsWrittenFirstIsWholeOrAbsentAfterACrash)
{
  Build(6);
  const size_t writtenFirst = Watch(
      [](TDbDataManager& e) {
        Update(e, 3, 1, 400000);
        Insert(e, 35);
        Delete(e, 0);
      },
      false);
  EXPECT_GT(writtenFirst, 0u);
}

TEST_F(FlushAtomicityTest, InsertsUpdatesAndDeletesOfOneFlushAreWholeOrAbsentAfterACrash)
{
  Build(8);
  Watch(
      [](TDbDataManager& e) {
        Insert(e, 15);
        Update(e, 0, 1, 100);
        Delete(e, 3);
        Insert(e, 5);
        Delete(e, 0);
        Update(e, 2, 3, 4000);
      },
      false);
}

// The close writes the index file with the data: both or neither.
TEST_F(FlushAtomicityTest, TheCloseWritesDataAndIndexFileAsOne)
{
  Build(5);
  Watch(
      [](TDbDataManager& e) {
        Insert(e, 25);
        Delete(e, 0);
        Update(e, 1, 1, 800);
      },
      true);
}

// A crash while the journal itself is written: the files were not touched, and the open drops
// what there is of the journal.
TEST_F(FlushAtomicityTest, AJournalWrittenOnlyInPartIsDropped)
{
  Build(4);
  TDbDataManager* e = Reopen("Data");
  ASSERT_NE(e, nullptr);
  const TTableState before = TableState(*e);
  e->SuspendAutoFlush();
  Update(*e, 0, 1, 3000);
  Delete(*e, 2);
  fs::path journalPoint;
  {
    TTableCrashPoints points(Dir, Dir / "points");
    e->FlushBuffers();
    SetFileWriteHook(nullptr);
    for (const auto& [what, dir] : points.Points)
      if (std::string(what) == "journal") {
        journalPoint = dir;
        break;
      }
  }
  Disconnect(e);
  ASSERT_FALSE(journalPoint.empty());
  const std::vector<uint8_t> journal = ReadFileBytes(journalPoint / "Data.jnl");
  ASSERT_GT(journal.size(), 40u);
  struct Damage {
    const char* name;
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> apply;
  };
  const Damage damages[] = {
      {"cut short", [](std::vector<uint8_t> j) { return std::vector<uint8_t>(j.begin(), j.end() - 5); }},
      {"only its start", [](std::vector<uint8_t> j) { return std::vector<uint8_t>(j.begin(), j.begin() + 12); }},
      {"empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>(); }},
      {"a byte changed", [](std::vector<uint8_t> j) { j[j.size() / 2] ^= 0x40; return j; }},
  };
  int n = 0;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const fs::path dir = Dir / ("torn" + std::to_string(n++));
    fs::create_directories(dir);
    for (const auto& [name, bytes] : TableFiles(journalPoint))
      WriteFileBytes(dir / name, bytes);
    WriteFileBytes(dir / "Data.jnl", damage.apply(journal));
    TTableState readOnly, readWrite;
    ASSERT_TRUE(OpenTableState(dir, "Data", true, readOnly));
    EXPECT_TRUE(fs::exists(dir / "Data.jnl")) << "a read-only open removed the journal";
    ASSERT_TRUE(OpenTableState(dir, "Data", false, readWrite));
    EXPECT_FALSE(fs::exists(dir / "Data.jnl"));
    EXPECT_EQ(readOnly, before);
    EXPECT_EQ(readWrite, before);
  }
}

// A table being created exists after a crash only once every file is whole; until then the open
// finds no table and removes what was made.
TEST_F(FlushAtomicityTest, ATableBeingCreatedIsWholeOrAbsentAfterACrash)
{
  TTableCrashPoints points(Dir, Dir / "points");
  {
    TTableBuilder b(*Manager, "Data", TKeyFields(), TKeyIndex());
    b.Close();
  }
  SetFileWriteHook(nullptr);
  ASSERT_GE(points.Points.size(), 3u);
  int absent = 0, whole = 0;
  for (size_t i = 0; i < points.Points.size(); ++i) {
    const auto& [what, dir] = points.Points[i];
    SCOPED_TRACE("crash after write " + std::to_string(i) + " (" + what + ")");
    TDbDatabaseManager manager(dir.string(), fsmDisk);
    TStubDataset dataset;
    TDbDataManager* e = aaGetDataManager("Data", &manager);
    const int code = e->ConnectDataset(&dataset);
    if (code == otNoDataFile) {
      delete e;
      ++absent;
      EXPECT_TRUE(TableFiles(dir).empty()) << "what the creation made is left behind";
      continue;
    }
    ASSERT_EQ(code, otOk);
    ++whole;
    EXPECT_EQ(e->TableHeader().RecordCount, 0);
    EXPECT_GE(e->FindIndex("ixK"), 0);
    EXPECT_EQ(e->FieldHeaders().size(), 3u);
    e->DisconnectDataset(&dataset);
    EXPECT_FALSE(fs::exists(dir / "Data.jnl"));
  }
  EXPECT_GT(absent, 0);
  EXPECT_GT(whole, 0);
}
