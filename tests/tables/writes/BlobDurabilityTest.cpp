// BLOB changes and crashes: the blocks that T.bif on disk names stay untouched until a flush has
// written a T.bif that no longer names them, and every BLOB change, even one that moves no change
// counter, reaches the files at the next flush or close.
//
// A crash is simulated by copying the table's four files, as they stand on disk at that moment,
// into a second database root and opening the copy there.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/Exception.h"
#include "tables/writes/TableBuilder.h"
#include "WritesFixture.h"

namespace {

struct TTwoBlobFields : TFieldDefs {
  TTwoBlobFields()
  {
    Add("ID", ftAutoInc);
    Add("Data", ftBlob);
    Add("Note", ftBlob);
  }
};

// Two 512-byte blocks' worth, stored plain.
std::vector<uint8_t> Value(uint32_t seed)
{
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(1000);
  for (auto& b : v)
    b = static_cast<uint8_t>(rng());
  return v;
}

void Write(TDbDataManager& e, int field, int32_t recNo, const std::vector<uint8_t>& value)
{
  TMemoryStream s;
  s.WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
  e.WriteBLOBValue(s, field, recNo);
}

int32_t FreeBlocks(TDbDataManager& e)
{
  int32_t blocks = 0;
  const TaaBLOBPartsArray& free = e.BlobHeaders().FreeParts;
  for (int32_t i = 0; i < free.Count(); ++i)
    blocks += free[i].BlockCount;
  return blocks;
}

class BlobDurabilityTest : public WritesTest {
protected:
  // Table "Data" with one record whose "Data" holds Value(1) and whose "Note" is empty.
  void BuildOneRecord()
  {
    TTableBuilder b(*Manager, "Data", TTwoBlobFields(), TIndexDefs());
    b.SetBlob("Data", Value(1));
    b.Post();
    b.Close();
  }
};

}  // namespace

// A value is replaced or deleted and another value is written straight after; the log then
// reaches T.bdf but the crash comes before T.bif is written. The value that the old T.bif names
// must still read back intact, so the second write may not have taken its blocks. Once a flush
// has written the new T.bif, the blocks are free again (and recorded as such on disk).
TEST_F(BlobDurabilityTest, BlocksNamedByTheHeadersOnDiskAreNotReusedBeforeTheNextHeaderWrite)
{
  struct Case {
    const char* name;
    std::function<void(TDbDataManager&, int data)> change;
    std::vector<uint8_t> named;  // the "Data" value that T.bif on disk names at the crash
    std::vector<uint8_t> final;  // the "Data" value after the flush
  };
  const Case cases[] = {
      {"rewrite", [](TDbDataManager& e, int data) { Write(e, data, 0, Value(2)); }, Value(1), Value(2)},
      {"delete", [](TDbDataManager& e, int data) { e.DeleteBLOBValue(data, 0); }, Value(1), {}},
      {"empty stream", [](TDbDataManager& e, int data) { Write(e, data, 0, {}); }, Value(1), {}},
      // A read writes T.bif when the log holds entries, so the value written before it is the
      // one on disk: its blocks are held like those of a value from an earlier session.
      {"rewrite after a read wrote the headers",
       [](TDbDataManager& e, int data) {
         Write(e, data, 0, Value(3));
         TMemoryStream s;
         e.ReadBLOBValue(s, data, 0);
         Write(e, data, 0, Value(2));
       },
       Value(3), Value(2)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildOneRecord();
    TDbDataManager* e = Reopen("Data");
    ASSERT_NE(e, nullptr);
    const int data = e->InternalGetFieldNo("Data", true), note = e->InternalGetFieldNo("Note", true);
    e->SuspendAutoFlush();
    c.change(*e, data);
    Write(*e, note, 0, Value(4));  // as many blocks as the value it follows
    e->Log()->FlushBuffers();      // the blocks reach T.bdf; T.bif is not written
    {
      TCrashCopy crash(Dir, Dir / ("crash" + std::to_string(n++)));
      ASSERT_NE(crash.Engine, nullptr) << "open failed with " << crash.Code;
      EXPECT_EQ(crash.Read("Data"), c.named);
    }

    e->FlushBuffers();
    EXPECT_EQ(ReadBlob(*e, data, 0), c.final);
    EXPECT_EQ(ReadBlob(*e, note, 0), Value(4));
    const int32_t freeInMemory = FreeBlocks(*e);
    EXPECT_GT(freeInMemory, 0) << "the replaced value's blocks are free after the flush";
    Disconnect(e);

    e = Reopen("Data");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(FreeBlocks(*e), freeInMemory) << "T.bif on disk records the released blocks";
    EXPECT_EQ(ReadBlob(*e, data, 0), c.final);
    EXPECT_EQ(ReadBlob(*e, note, 0), Value(4));
    Disconnect(e);
    fs::remove(File("Data.dat"));
    fs::remove(File("Data.idx"));
    fs::remove(File("Data.bif"));
    fs::remove(File("Data.bdf"));
  }
}

// An auto-flush goes through the same ordered write as a flush: after it, T.bif on disk names the
// new value and the replaced value's blocks are free.
TEST_F(BlobDurabilityTest, AnAutoFlushWritesTheHeadersAndFreesTheReplacedBlocks)
{
  BuildOneRecord();
  TDbDataManager* e = Reopen("Data");
  ASSERT_NE(e, nullptr);
  const int data = e->InternalGetFieldNo("Data", true);
  e->Log()->MaxEntries = 1;  // due at the first entry
  Write(*e, data, 0, Value(2));
  EXPECT_EQ(e->Log()->Count(), 0);
  EXPECT_EQ(FreeBlocks(*e), 2);
  {
    TCrashCopy crash(Dir, Dir / "crash");
    ASSERT_NE(crash.Engine, nullptr) << "open failed with " << crash.Code;
    EXPECT_EQ(crash.Read("Data"), Value(2));
    EXPECT_EQ(FreeBlocks(*crash.Engine), 2);
  }
  Disconnect(e);
}

// A delete called straight on the engine adds nothing to the log and moves no change counter;
// the next flush, or the close, still writes it.
TEST_F(BlobDurabilityTest, ALoneDeleteIsWrittenByTheNextFlushAndByTheClose)
{
  BuildOneRecord();
  for (const bool crashAfterFlush : {true, false}) {
    SCOPED_TRACE(crashAfterFlush ? "flush, then crash" : "close");
    TDbDataManager* e = Reopen("Data");
    ASSERT_NE(e, nullptr);
    const int data = e->InternalGetFieldNo("Data", true);
    Write(*e, data, 0, Value(1));
    e->FlushBuffers();
    const int32_t counter = e->TableHeader().ChangeCounter;
    e->DeleteBLOBValue(data, 0);
    EXPECT_EQ(e->Log()->Count(), 0);
    EXPECT_EQ(e->TableHeader().ChangeCounter, counter);
    if (crashAfterFlush) {
      e->FlushBuffers();
      TCrashCopy crash(Dir, Dir / "crash");
      ASSERT_NE(crash.Engine, nullptr) << "open failed with " << crash.Code;
      EXPECT_TRUE(crash.Read("Data").empty());
    }
    Disconnect(e);
    e = Reopen("Data");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(ReadBlob(*e, data, 0).empty());
    Disconnect(e);
  }
}

// Deleting the last record cuts T.bdf when T.bif is written: the blocks held from its values are
// gone with the file and must not come back as free parts past its end.
TEST_F(BlobDurabilityTest, HeldBlocksOfTheLastRecordDoNotOutliveTheCutDataFile)
{
  BuildOneRecord();
  TDbDataManager* e = Reopen("Data");
  ASSERT_NE(e, nullptr);
  e->DeleteBLOBRecord(0);
  e->aaDeleteRecord(-1, 0);
  Disconnect(e);
  EXPECT_EQ(fs::file_size(File("Data.bdf")), 0u);
  e = Reopen("Data");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->TableHeader().RecordCount, 0);
  EXPECT_EQ(e->BlobHeaders().FreeParts.Count(), 0);
  Disconnect(e);
}
