// The table builder: values of every settable type survive a close and reopen, encrypted tables
// need their password, a failed post leaves records and BLOB records in step, and a close writes
// everything still pending.
#include <gtest/gtest.h>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/Exception.h"
#include "tables/writes/TableBuilder.h"
#include "WritesFixture.h"

namespace {

struct TShowLikeFields : TFieldDefs {
  TShowLikeFields()
  {
    Add("ID", ftAutoInc);
    Add("Order", ftInteger);
    Add("Options", ftBlob);
    Add("Comment", ftString, 8);
    Add("Wide", ftWideString, 4);
    Add("Big", ftLargeint);
    Add("When", ftDateTime);
    Add("Flag", ftBoolean);
    Add("Small", ftSmallint);
  }
};

std::string Text(const TDbDataManager& e, const uint8_t* r, const char* field)
{
  const TFieldHeader& f = e.FieldHeaders()[static_cast<size_t>(e.InternalGetFieldNo(field, true))];
  return std::string(reinterpret_cast<const char*>(r + f.Offset));
}

template <typename T>
T Value(const TDbDataManager& e, const uint8_t* r, const char* field)
{
  return GetLE<T>(r + e.FieldHeaders()[static_cast<size_t>(e.InternalGetFieldNo(field, true))].Offset);
}

bool Null(const TDbDataManager& e, const uint8_t* r, const char* field)
{
  return IsFieldNull(r, e.Geometry(), e.InternalGetFieldNo(field, true));
}

}  // namespace

class BuilderPasswordTest : public WritesTest, public testing::WithParamInterface<bool> {};

TEST_P(BuilderPasswordTest, ValuesSurviveCloseAndReopen)
{
  const bool encrypted = GetParam();
  TTableBuilderOptions options;
  options.Encrypted = encrypted;
  options.Password = encrypted ? "pw" : "";
  TIndexDefs indexes;
  indexes.Add("ixOrder", "Order", TIndexOptions{ixUnique});
  {
    // The builder lives in its own scope so that it is destroyed before the table is reopened
    // below.
    TTableBuilder b(*Manager, "Data", TShowLikeFields(), indexes, options);
    b.SetInteger("Order", 2);
    b.SetString("Comment", "a longer text than eight");  // cut to the field
    b.SetWideString("Wide", u"h\u00e9llo");               // cut to the field's two characters
    b.SetLargeint("Big", int64_t{1} << 40);
    // The DateTime field takes a double here, and the reopen check compares it exactly with
    // 6.3e13.
    b.SetFloat("When", 6.3e13);
    b.SetBoolean("Flag", true);
    b.SetInteger("Small", -7);
    b.SetBlob("Options", std::string("<xml/>"));
    // The first post takes ID 1. Each Post returns the ID of the record it wrote.
    EXPECT_EQ(b.Post(), 1);
    b.SetInteger("Order", 1);
    b.SetInteger("ID", 10);  // a chosen ID; the next one follows it
    EXPECT_EQ(b.Post(), 10);
    b.SetInteger("Order", 3);
    // After the chosen ID 10, the automatic ID goes on from it and gives 11.
    EXPECT_EQ(b.Post(), 11);
    b.Close();
  }
  // Reopen marks the dataset as encrypted only when this password is not empty, so the plain run
  // opens without a password.
  Dataset.Password = options.Password;
  TDbDataManager* e = Reopen("Data");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->TableHeader().RecordCount, 3);
  // LastRecordId is the highest ID handed out (11), not the record count (3).
  EXPECT_EQ(e->TableHeader().LastRecordId, 11);
  EXPECT_EQ(e->TableHeader().Encrypted, encrypted ? 1 : 0);
  std::vector<uint8_t> r0(e->GetRecordBuffer(0), e->GetRecordBuffer(0) + e->Geometry().RecordSize);
  EXPECT_EQ(Text(*e, r0.data(), "Comment"), "a longer");
  EXPECT_EQ(Value<uint16_t>(*e, r0.data(), "Wide"), u'h');
  EXPECT_EQ(Value<uint16_t>(*e, r0.data() + 2, "Wide"), u'\u00e9');
  EXPECT_EQ(Value<uint16_t>(*e, r0.data() + 4, "Wide"), 0);
  EXPECT_EQ(Value<int64_t>(*e, r0.data(), "Big"), int64_t{1} << 40);
  EXPECT_EQ(Value<double>(*e, r0.data(), "When"), 6.3e13);
  EXPECT_EQ(Value<uint16_t>(*e, r0.data(), "Flag"), 1);
  EXPECT_EQ(Value<int16_t>(*e, r0.data(), "Small"), -7);
  EXPECT_FALSE(Null(*e, r0.data(), "Options"));
  const uint8_t* r1 = e->GetRecordBuffer(1);
  // Record 1 set neither Comment nor Options, so both are null. A value set for one post does not
  // carry over into the next.
  EXPECT_TRUE(Null(*e, r1, "Comment"));
  EXPECT_TRUE(Null(*e, r1, "Options"));
  EXPECT_EQ(GetLE<int32_t>(r1 + e->Geometry().IdOffset()), 10);
  const int ix = e->FindIndex("ixOrder");
  ASSERT_GE(ix, 0);
  // The Order values 2, 1, 3 in records 0, 1, 2 sort as records 1, 0, 2. So position 0 holds 1 and
  // position 2 holds 2.
  EXPECT_EQ(e->IndexArray(ix)[0], 1);
  EXPECT_EQ(e->IndexArray(ix)[2], 2);
  EXPECT_EQ(ReadBlob(*e, e->InternalGetFieldNo("Options", true), 0), std::vector<uint8_t>({'<', 'x', 'm', 'l', '/', '>'}));
  Disconnect(e);
  // With a wrong password, Open returns nullptr and reports otInvalidPassword through code.
  if (encrypted) {
    TStubDataset wrong;
    wrong.Encrypted = true;
    wrong.Password = "nope";
    int code = otOk;
    EXPECT_EQ(Open("Data", wrong, &code), nullptr);
    EXPECT_EQ(code, otInvalidPassword);
  }
}

// Names the two instances after the parameter: true gives "Encrypted" and false gives "Plain".
INSTANTIATE_TEST_SUITE_P(Encryption, BuilderPasswordTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

TEST_F(WritesTest, BuilderRefusesWrongUse)
{
  TTableBuilderOptions noPassword;
  noPassword.Encrypted = true;
  // An encrypted table with an empty password is refused in the constructor.
  EXPECT_THROW(TTableBuilder(*Manager, "x", TShowLikeFields(), TIndexDefs(), noPassword), Exception);
  TTableBuilder b(*Manager, "Data", TShowLikeFields(), TIndexDefs());
  EXPECT_THROW(b.SetString("Order", "1"), Exception);
  EXPECT_THROW(b.SetBlob("Comment", std::string("x")), Exception);
  EXPECT_THROW(b.SetFloat("Options", 1.0), Exception);
  // 40000 is outside the Smallint range of -32768 to 32767.
  EXPECT_THROW(b.SetInteger("Small", 40000), Exception);
  EXPECT_THROW(b.SetInteger("Nothing", 1), Exception);
  // The autoinc ID field cannot be set to null.
  EXPECT_THROW(b.SetNull("ID"), Exception);
  b.Close();
  // Once Close has run, the builder refuses any further post.
  EXPECT_THROW(b.Post(), Exception);
}

TEST_F(WritesTest, AFailedPostLeavesRecordsAndBlobRecordsInStep)
{
  TIndexDefs indexes;
  indexes.Add("ixOrder", "Order", TIndexOptions{ixUnique});
  TTableBuilder b(*Manager, "Data", TShowLikeFields(), indexes);
  b.SetBlob("Options", std::string("one"));
  b.Post();
  TDbDataManager& e = b.Engine();
  // A BLOB value in a table whose password is gone fails after the BLOB record was added.
  e.TableHeader().Encrypted = 1;
  // Marks the table as encrypted but clears the engine's password, so the next BLOB write fails.
  e.SetPassword("");
  b.SetBlob("Options", std::string("two"));
  EXPECT_THROW(b.Post(), Exception);
  // Clears the encrypted flag again so that the later post and the close can succeed.
  e.TableHeader().Encrypted = 0;
  // All counts are back at 1: the BLOB record added for "two" is gone from both the map and the
  // BLOB file header, along with its data record.
  EXPECT_EQ(e.TableHeader().RecordCount, 1);
  EXPECT_EQ(e.BlobHeaders().BlobMap.Count(), 1);
  EXPECT_EQ(e.BlobHeaders().FileHeader.RecordCount, 1);
  // Auto flush is enabled again after the failed post.
  EXPECT_TRUE(e.AutoFlushEnabled());
  b.SetBlob("Options", std::string("three"));
  b.Post();
  // The next value becomes record 1 and reads back whole.
  EXPECT_EQ(ReadBlob(e, e.InternalGetFieldNo("Options", true), 1), std::vector<uint8_t>({'t', 'h', 'r', 'e', 'e'}));
  b.Close();
}

TEST_F(WritesTest, CloseWritesABlobValueChangedAfterTheLastFlush)
{
  {
    TTableBuilder b(*Manager, "Data", TShowLikeFields(), TIndexDefs());
    b.SetBlob("Options", std::string("old"));
    b.Post();
    TDbDataManager& e = b.Engine();
    // Writes "old" to disk first, so that the change below comes after the last flush.
    e.FlushBuffers();
    e.SuspendAutoFlush();  // the new value stays in the log until the close
    TMemoryStream s;
    s.WriteBuffer("new value", 9);
    // Replaces record 0's Options value with the 9 bytes of "new value".
    e.WriteBLOBValue(s, e.InternalGetFieldNo("Options", true), 0);
    // The value still has to reach disk through Close; the reopen below expects it to be there.
    e.ResumeAutoFlush(false);
    b.Close();
  }
  TDbDataManager* e = Reopen("Data");
  ASSERT_NE(e, nullptr);
  const std::vector<uint8_t> value = ReadBlob(*e, e->InternalGetFieldNo("Options", true), 0);
  EXPECT_EQ(std::string(value.begin(), value.end()), "new value");
  Disconnect(e);
}

// The show packer's road: a single-file database made for the purpose, one table with BLOBs.
TEST_F(WritesTest, BuildsATableInsideASingleFileDatabase)
{
  const std::string file = (Dir / "show.db").string();
  {
    TDbDatabaseManager single(file, fsmSingleFile);
    // The single-file database must exist before the builder creates its table inside it.
    single.CreateDatabase();
    TTableBuilder b(single, "Data", TShowLikeFields(), TIndexDefs());
    b.SetInteger("Order", 1);
    // 70000 bytes gives a BLOB value larger than a trivially small one.
    b.SetBlob("Options", std::vector<uint8_t>(70000, 'o'));
    b.Post();
    b.Close();
  }
  // No Data.dat appears in the directory, so the table was stored inside show.db.
  EXPECT_FALSE(fs::exists(Dir / "Data.dat"));
  TDbDatabaseManager single(file, fsmSingleFile);
  TDbDataManager* e = aaGetDataManager("Data", &single);
  ASSERT_EQ(e->ConnectDataset(&Dataset), otOk);
  EXPECT_EQ(e->TableHeader().RecordCount, 1);
  EXPECT_EQ(ReadBlob(*e, e->InternalGetFieldNo("Options", true), 0), std::vector<uint8_t>(70000, 'o'));
  e->DisconnectDataset(&Dataset);
}

namespace {

// A value made up as it is read, never held whole; it notes the largest read asked of it.
class TGeneratedStream : public TStream {
public:
  // The stream holds a reference to the caller's counter, so that counter must outlive the stream.
  TGeneratedStream(int64_t size, int64_t& largestRead) : LargestRead(largestRead), FSize(size) {}
  // The byte depends on the position. The p >> 12 term changes the pattern every 4096 bytes.
  // Example: p = 4096 gives 28672 + 1 = 28673, and 28673 & 0xFF = 1.
  static uint8_t ByteAt(int64_t p) { return static_cast<uint8_t>((p * 7 + (p >> 12)) & 0xFF); }
  int64_t Read(void* buffer, int64_t count) override
  {
    // Clamps the read to the bytes that remain, and to zero when a seek has moved past the end.
    count = std::max<int64_t>(0, std::min(count, FSize - FPosition));
    LargestRead = std::max(LargestRead, count);
    for (int64_t i = 0; i < count; ++i)
      static_cast<uint8_t*>(buffer)[i] = ByteAt(FPosition + i);
    FPosition += count;
    return count;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override
  {
    // The new position is the offset taken from the start, the current position or the size. It is
    // not bounded here; Read clamps it instead.
    FPosition = (origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPosition : FSize) + offset;
    return FPosition;
  }
  void SetSize(int64_t) override {}
  int64_t Size() override { return FSize; }
  int64_t& LargestRead;

private:
  int64_t FSize;
  int64_t FPosition = 0;
};

}  // namespace

// A value larger than memory need hold goes from its stream to the table in slices: stored
// tables read it a slice at a time, compressed ones whole; both read back byte for byte, and the
// record's second value keeps its own blocks.
TEST_F(WritesTest, StreamedValuesAreWrittenInSlicesWhenStoredAsTheyAre)
{
  TFieldDefs fields;
  fields.Add("Order", ftInteger);
  fields.Add("Image", ftBlob);
  fields.Add("Note", ftBlob);
  // 20 MiB + 12345 bytes, so the last slice is only partly filled.
  const int64_t size = (int64_t(20) << 20) + 12345;  // not a whole number of blocks
  for (TCompressionLevel level : {clNone, clFastest}) {
    SCOPED_TRACE(level);
    TTableBuilderOptions options;
    options.Compression = level;
    // Reset for each compression level. It must be declared outside the builder's scope because
    // the streams refer to it.
    int64_t largest = 0;
    {
      TTableBuilder b(*Manager, "Data", fields, TIndexDefs(), options);
      for (int order = 1; order <= 2; ++order) {
        b.SetInteger("Order", order);
        // Each record gets a fresh stream that starts at position 0.
        b.SetBlob("Image", std::make_unique<TGeneratedStream>(size, largest));
        b.SetBlob("Note", std::string("after the image"));
        b.Post();
      }
      b.Close();
    }
    // Stored values are read in slices of at most 1 MiB. Compression asks for the whole size in
    // one read.
    if (level == clNone)
      EXPECT_LE(largest, int64_t(1) << 20) << "read a slice at a time";
    else
      EXPECT_EQ(largest, size) << "compression takes the value whole";
    TDbDataManager* e = Reopen("Data");
    ASSERT_NE(e, nullptr);
    for (int32_t recNo = 0; recNo < 2; ++recNo) {
      const std::vector<uint8_t> value = ReadBlob(*e, e->InternalGetFieldNo("Image", true), recNo);
      ASSERT_EQ(static_cast<int64_t>(value.size()), size);
      // Counts the mismatched bytes instead of asserting each one, so a bad read gives one failure
      // rather than millions.
      int64_t wrong = 0;
      for (int64_t p = 0; p < size; ++p)
        wrong += value[static_cast<size_t>(p)] != TGeneratedStream::ByteAt(p);
      EXPECT_EQ(wrong, 0);
      // The second BLOB of the same record still reads back intact after the large one.
      const std::vector<uint8_t> note = ReadBlob(*e, e->InternalGetFieldNo("Note", true), recNo);
      EXPECT_EQ(std::string(note.begin(), note.end()), "after the image");
    }
    Disconnect(e);
  }
}
