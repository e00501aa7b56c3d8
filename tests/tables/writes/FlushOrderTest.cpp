// The engine's flush and close: entries still in the write-behind log reach the files even when
// no record changed, and records and BLOB blocks are written before the headers that name them.
#include <gtest/gtest.h>

#include <string>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/Exception.h"
#include "tables/writes/TableBuilder.h"
#include "WritesFixture.h"

namespace {

struct TBlobFields : TFieldDefs {
  TBlobFields()
  {
    Add("ID", ftAutoInc);
    Add("Order", ftInteger);
    Add("Options", ftBlob);
  }
};

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Swallows the close's message box while a test makes the close fail on purpose.
struct TQuietMessageBox {
  TQuietMessageBox() { SetEngineMessageBox([](const std::string&) {}); }
  ~TQuietMessageBox() { SetEngineMessageBox(nullptr); }
};

class FlushOrderTest : public WritesTest {
protected:
  // A table "Data" on disk with one record whose BLOB holds "old".
  void BuildOneRecord()
  {
    TTableBuilder b(*Manager, "Data", TBlobFields(), TIndexDefs());
    b.SetInteger("Order", 1);
    b.SetBlob("Options", std::string("old"));
    b.Post();
    b.Close();
  }
};

}  // namespace

// The value is written with the auto-flush held off, so only the log holds it and the change
// counter does not move; neither an explicit flush nor the engine's own close may skip it.
TEST_F(FlushOrderTest, ABlobOnlyChangeAfterTheLastFlushSurvivesCloseAndReopen)
{
  BuildOneRecord();
  for (const bool flushFirst : {false, true}) {
    SCOPED_TRACE(flushFirst ? "flush, then close" : "close only");
    const std::string value = flushFirst ? "flushed value" : "closed value";
    TDbDataManager* e = Reopen("Data");
    ASSERT_NE(e, nullptr);
    const int32_t counter = e->TableHeader().ChangeCounter;
    e->SuspendAutoFlush();
    TMemoryStream s;
    s.WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
    e->WriteBLOBValue(s, e->InternalGetFieldNo("Options", true), 0);
    e->ResumeAutoFlush(false);
    ASSERT_GT(e->Log()->Count(), 0);
    EXPECT_EQ(e->TableHeader().ChangeCounter, counter);
    if (flushFirst) {
      e->FlushBuffers();
      EXPECT_EQ(e->Log()->Count(), 0);
    }
    Disconnect(e);

    e = Reopen("Data");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(AsText(ReadBlob(*e, e->InternalGetFieldNo("Options", true), 0)), value);
    Disconnect(e);
  }
}

// A flush that fails while writing the log (here: the BLOB data file is gone) must leave the
// table's headers as they were, naming only the record and blocks already on disk; the table
// then reopens with its old contents intact.
TEST_F(FlushOrderTest, AFailedLogWriteLeavesTheHeadersNamingOnlyWrittenData)
{
  std::vector<uint8_t> datBefore, bifBefore;
  {
    TTableBuilder b(*Manager, "Data", TBlobFields(), TIndexDefs());
    TDbDataManager& e = b.Engine();
    b.SetInteger("Order", 1);
    b.SetBlob("Options", std::string("old"));
    b.Post();
    e.FlushBuffers();
    datBefore = ReadFileBytes(File("Data.dat"));
    bifBefore = ReadFileBytes(File("Data.bif"));
    b.SetInteger("Order", 2);
    b.SetBlob("Options", std::string("second"));
    b.Post();
    ASSERT_GT(e.Log()->Count(), 0) << "the new record must still wait in the log";
    e.BlobDataFile()->Close();
    EXPECT_THROW(e.FlushBuffers(), Exception);
    EXPECT_EQ(ReadFileBytes(File("Data.dat")), datBefore);
    EXPECT_EQ(ReadFileBytes(File("Data.bif")), bifBefore);
    TQuietMessageBox quiet;
    EXPECT_THROW(b.Close(), Exception);
  }
  EXPECT_EQ(ReadFileBytes(File("Data.dat")), datBefore);
  EXPECT_EQ(ReadFileBytes(File("Data.bif")), bifBefore);
  TDbDataManager* e = Reopen("Data");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->TableHeader().RecordCount, 1);
  EXPECT_EQ(AsText(ReadBlob(*e, e->InternalGetFieldNo("Options", true), 0)), "old");
  Disconnect(e);
}
