#pragma once
// The flush tests' table "Data" (TKeyFields, index "ixK"), the changes they make to it, and
// copies of its files taken after each write of a flush (what a crash at that moment leaves).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "../../storage/container/CrashPoints.h"
#include "tables/writes/TableBuilder.h"
#include "TableState.h"
#include "WritesFixture.h"


// The files of table "Data" in a folder, by name.
inline std::map<std::string, std::vector<uint8_t>> TableFiles(const fs::path& dir)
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

class FlushTest : public WritesTest {
protected:
  // "Data" with `count` records, keys 10, 20, ..., each with a BLOB of a few blocks (in the
  // folder database unless another is given).
  void Build(int count, TDbDatabaseManager* manager = nullptr)
  {
    TTableBuilder b(manager ? *manager : *Manager, "Data", TKeyFields(), TKeyIndex());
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

