// Two writes of T.bif outside the flush: the one a read makes when the log still holds entries,
// and the one that cuts T.bdf once no BLOB record is left. Either way the files on disk must agree
// with each other at every moment, so a crash leaves a table that opens with what was written.
//
// A crash is simulated by copying the table's four files, as they stand on disk, into a second
// database root and opening the copy there.
#include <gtest/gtest.h>

#include <memory>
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
    Add("Options", ftBlob);
  }
};

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Swallows the close's message box while a test makes the close fail on purpose.
struct TQuietMessageBox {
  TQuietMessageBox() { SetEngineMessageBox([](const std::string&) {}); }
  ~TQuietMessageBox() { SetEngineMessageBox(nullptr); }
};

class BlobHeaderOrderTest : public WritesTest {};

}  // namespace

// A record and its value wait in the log; reading the value writes them out and, with them, the
// BLOB headers. The table header must go out in the same write: headers that disagree on the
// number of records make the next open drop the new record's value although it is on disk.
TEST_F(BlobHeaderOrderTest, AReadThatWritesTheLogLeavesHeadersThatAgree)
{
  TTableBuilder b(*Manager, "Data", TBlobFields(), TIndexDefs());
  TDbDataManager& e = b.Engine();
  const int options = e.InternalGetFieldNo("Options", true);
  b.SetBlob("Options", std::string("first"));
  b.Post();
  e.FlushBuffers();
  b.SetBlob("Options", std::string("second"));
  b.Post();
  ASSERT_GT(e.Log()->Count(), 0) << "the new record must still wait in the log";
  EXPECT_EQ(AsText(ReadBlob(e, options, 1)), "second");
  EXPECT_EQ(e.Log()->Count(), 0);
  {
    TCrashCopy crash(Dir, Dir / "crash");
    ASSERT_NE(crash.Engine, nullptr) << "open failed with " << crash.Code;
    EXPECT_EQ(crash.Engine->TableHeader().RecordCount, 2);
    TMemoryStream s;
    crash.Engine->ReadBLOBValue(s, options, 1);
    EXPECT_EQ(AsText(s.Bytes()), "second");
  }
  b.Close();
}

// The last record goes; T.bdf is cut only once a T.bif naming none of its blocks is on disk. Here
// the T.bif write fails (its file is closed under the engine): T.bdf must still hold the blocks
// that the T.bif on disk names, and the table opens.
TEST_F(BlobHeaderOrderTest, TheDataFileIsNotCutBeforeTheHeadersStopNamingItsBlocks)
{
  {
    TTableBuilder b(*Manager, "Data", TBlobFields(), TIndexDefs());
    b.SetBlob("Options", std::string(3000, 'v'));
    b.Post();
    b.Close();
  }
  const auto bdfSize = fs::file_size(File("Data.bdf"));
  ASSERT_GT(bdfSize, 0u);
  TDbDataManager* e = Reopen("Data");
  ASSERT_NE(e, nullptr);
  e->DeleteBLOBRecord(0);
  e->aaDeleteRecord(-1, 0);
  e->BlobHeaderFile()->Close();
  EXPECT_THROW(e->FlushBuffers(), Exception);
  EXPECT_EQ(fs::file_size(File("Data.bdf")), bdfSize);
  {
    TCrashCopy crash(Dir, Dir / "crash");
    EXPECT_NE(crash.Engine, nullptr) << "open failed with " << crash.Code;
  }
  {
    TQuietMessageBox quiet;
    Disconnect(e);
  }

  // The flush that failed left nothing of itself: the record is still there, whole. With T.bif
  // writable the same change completes: no record, no block, an empty T.bdf.
  e = Reopen("Data");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->TableHeader().RecordCount, 1);
  EXPECT_EQ(ReadBlob(*e, e->InternalGetFieldNo("Options", true), 0), std::vector<uint8_t>(3000, 'v'));
  e->DeleteBLOBRecord(0);
  e->aaDeleteRecord(-1, 0);
  Disconnect(e);
  e = Reopen("Data");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->TableHeader().RecordCount, 0);
  Disconnect(e);
  EXPECT_EQ(fs::file_size(File("Data.bdf")), 0u);
  e = Reopen("Data");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->BlobHeaders().FreeParts.Count(), 0);
  Disconnect(e);
}
