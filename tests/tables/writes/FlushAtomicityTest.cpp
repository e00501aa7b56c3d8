// A flush reaches the table's files as one: whichever of its writes a crash follows, the table
// opens, read-write or read-only, exactly as before the flush or exactly as after it. Each case
// stops the flush after every one of its writes and keeps a copy of the files as they stand then
// (what a crash at that moment leaves), and opens every copy.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "../../storage/container/CrashPoints.h"
#include "storage/stores/JournaledFile.h"
#include "tables/writes/TableBuilder.h"
#include "TableState.h"
#include "WritesFixture.h"

namespace {

// The files of table "Data" in a folder, by name.
std::map<std::string, std::vector<uint8_t>> TableFiles(const fs::path& dir)
{
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().stem() == "Data")
      files[entry.path().filename().string()] = ReadFileBytes(entry.path());
  return files;
}

// Copies of the table's files taken after each write of the flush under watch.
struct TTableCrashPoints : TCrashPoints {
  TTableCrashPoints(const fs::path& from, fs::path to)
    : TCrashPoints(std::move(to), [from](const fs::path& into) {
        for (const auto& [name, bytes] : TableFiles(from))
          WriteFileBytes(into / name, bytes);
      })
  {
  }
};

class FlushAtomicityTest : public WritesTest {
protected:
  // "Data" with `count` records, keys 10, 20, ..., each with a BLOB of a few blocks.
  void Build(int count)
  {
    TTableBuilder b(*Manager, "Data", TKeyFields(), TKeyIndex());
    for (int i = 1; i <= count; ++i) {
      b.SetInteger("K", i * 10);
      b.SetString("S", Tagged('s', i * 10, 'v', 0));
      b.SetBlob("B", PatternValue(i * 10, 0, 700 + 300 * static_cast<size_t>(i)));
      b.Post();
    }
    b.Close();
  }

  // Every copy taken opens, read-only without a change to any byte and read-write without a
  // journal left: as `before` until the journal is whole on disk, as `after` from then on.
  // Returns how many writes came before the journal.
  size_t CheckPoints(const TCrashPoints& points, const TTableState& before, const TTableState& after)
  {
    EXPECT_GE(points.Points.size(), 3u);
    bool journal = false;
    size_t first = 0;
    for (size_t i = 0; i < points.Points.size(); ++i) {
      const auto& [what, dir] = points.Points[i];
      SCOPED_TRACE("crash after write " + std::to_string(i) + " (" + what + ")");
      journal = journal || what == "journal";
      first += journal ? 0 : 1;
      const auto files = TableFiles(dir);
      TTableState readOnly, readWrite;
      EXPECT_TRUE(OpenTableState(dir, "Data", true, readOnly));
      EXPECT_EQ(TableFiles(dir), files) << "a read-only open changed the files";
      EXPECT_TRUE(OpenTableState(dir, "Data", false, readWrite));
      EXPECT_FALSE(fs::exists(dir / "Data.jnl"));
      EXPECT_EQ(readOnly, readWrite);
      EXPECT_EQ(readWrite, journal ? after : before);
    }
    EXPECT_TRUE(journal);
    return first;
  }

  // Runs `change` on "Data" with the auto-flush held off, then watches a flush (or the close)
  // write it, and checks every crash point against the table before and after.
  // Returns how many writes of it came before its journal.
  size_t Watch(const std::function<void(TDbDataManager&)>& change, bool close)
  {
    TDbDataManager* e = Reopen("Data");
    EXPECT_NE(e, nullptr);
    if (!e)
      return 0;
    const TTableState before = TableState(*e);
    e->SuspendAutoFlush();
    change(*e);
    EXPECT_GT(e->Log()->Count(), 0);
    TTableCrashPoints points(Dir, Dir / "points");
    if (close)
      Disconnect(e);
    else
      e->FlushBuffers();
    SetFileWriteHook(nullptr);
    TTableState after;
    if (!close) {
      after = TableState(*e);
      Disconnect(e);
    }
    e = Reopen("Data");
    EXPECT_NE(e, nullptr);
    if (!e)
      return 0;
    if (close)
      after = TableState(*e);
    EXPECT_EQ(TableState(*e), after);
    Disconnect(e);
    EXPECT_NE(after, before);
    return CheckPoints(points, before, after);
  }

  static void WriteBlob(TDbDataManager& e, int32_t recNo, const std::string& value)
  {
    TMemoryStream s;
    s.WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
    e.WriteBLOBValue(s, e.InternalGetFieldNo("B", true), recNo);
  }
  static void Update(TDbDataManager& e, int32_t recNo, int version, size_t blobSize)
  {
    const auto& field = e.FieldHeaders()[static_cast<size_t>(e.InternalGetFieldNo("S", true))];
    std::vector<uint8_t> image(e.GetRecordBuffer(recNo), e.GetRecordBuffer(recNo) + e.Geometry().RecordSize);
    const int32_t key = GetLE<int32_t>(image.data() + e.FieldHeaders()[static_cast<size_t>(e.InternalGetFieldNo("K", true))].Offset);
    const std::string text = Tagged('s', key, 'v', version);
    std::fill_n(image.begin() + field.Offset, field.Size, 0);
    std::copy(text.begin(), text.end(), image.begin() + field.Offset);
    e.aaUpdateRecord(image.data(), e.FindIndex("ixK"), recNo);
    WriteBlob(e, recNo, PatternValue(key, version, blobSize));
  }
  static void Delete(TDbDataManager& e, int32_t recNo)
  {
    e.DeleteBLOBRecord(recNo);
    e.aaDeleteRecord(e.FindIndex("ixK"), recNo);
  }
  static void Insert(TDbDataManager& e, int key)
  {
    TImage image(e);
    image.SetId(e.TableHeader().LastRecordId + 1);
    image.Set<int32_t>(e.InternalGetFieldNo("K", true), key);
    image.SetText(e.InternalGetFieldNo("S", true), Tagged('s', key, 'v', 0));
    e.aaAddBLOBRecord();
    WriteBlob(e, e.TableHeader().RecordCount, PatternValue(key, 0, 900));
    e.aaInsertRecord(image.Bytes.data(), e.FindIndex("ixK"));
  }
};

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
