// The BLOB stream cache and the BLOB stream, in the ways that need no stored value.
#include "DatasetFixture.h"

#include "tables/datasets/DbBlobStream.h"

namespace {

// Fixture whose table Pics has three records, Name set to p1, p2 and p3 and the BLOB field Image
// left empty.
class BlobStreams : public DatasetTest {
protected:
  void SetUp() override
  {
    DatasetTest::SetUp();
    TFieldDefs fields;
    fields.Add("Name", ftString, 10);
    fields.Add("Image", ftBlob);
    MakeTable("Pics", fields, TIndexDefs(), 3, [](TRecordImage& r, int i) { r.Text(0, Tagged("p", i)); });
  }
  std::unique_ptr<TDbTable> OpenPics(bool readOnly)
  {
    auto t = NewTable("Pics");
    t->SetReadOnly(readOnly);
    t->Open();
    return t;
  }
  // Rewinds to 0 before reading, so the result is the whole value wherever the last write left the
  // position.
  static std::string Content(TStream& s)
  {
    std::string text(static_cast<size_t>(s.Size()), '\0');
    s.SetPosition(0);
    s.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
  }
};

// Both ways of making a stream, the dataset's factory and the stream's constructor, must refuse
// bmWrite and bmReadWrite on a read-only table, each with its own message.
TEST_F(BlobStreams, ReadOnlyDatasetRefusesWriteModesTwice)
{
  auto t = OpenPics(true);
  TField& image = t->FieldByName("Image");
  for (TBlobStreamMode mode : {bmWrite, bmReadWrite}) {
    try {
      t->CreateBlobStream(&image, mode);
      // Reached only when no exception was thrown.
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Error in TDbDataset.CreateBlobStream - Dataset is read only!");
    }
    try {
      TDbBlobStream s(&image, mode);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Error in TDbBlobStream.Create - Dataset is read only!");
    }
  }
}

TEST_F(BlobStreams, WrittenValueMarksTheFieldAndClearsItsNullBit)
{
  auto t = OpenPics(false);
  TField& image = t->FieldByName("Image");
  EXPECT_TRUE(image.IsNull());
  {
    // The checks after this block run once the stream has been destroyed at the closing brace.
    std::unique_ptr<TStream> s = t->CreateBlobStream(&image, bmWrite);
    EXPECT_EQ(s->Size(), 0) << "a write stream starts empty";
    s->WriteBuffer("abc", 3);
  }
  EXPECT_TRUE(image.Modified);
  EXPECT_FALSE(image.IsNull()) << "the record buffer follows the stream's size";
  {
    // A write stream closed with nothing written stores an empty value.
    std::unique_ptr<TStream> s = t->CreateBlobStream(&image, bmWrite);
  }
  EXPECT_TRUE(image.IsNull()) << "an empty value sets the NULL bit again";
}

TEST_F(BlobStreams, AStreamOutlivesTheCursorMove)
{
  auto t = OpenPics(false);
  TField& image = t->FieldByName("Image");
  // The stream is held past Next, so it must keep its own copy of what it wrote.
  std::unique_ptr<TStream> s = t->CreateBlobStream(&image, bmWrite);
  s->WriteBuffer("first record", 12);
  t->Next();  // drops the dataset's cached streams
  EXPECT_EQ(Content(*s), "first record") << "the holder keeps the value it wrote";
  s->WriteBuffer("!", 1);
  EXPECT_EQ(s->Size(), 13);
  // Record 2 is current now: its Image stays NULL and its Name reads p2, so the close wrote
  // nothing into it.
  s.reset();  // closing it must not touch the record the cursor moved to
  EXPECT_TRUE(image.IsNull());
  EXPECT_EQ(t->FieldByName("Name").AsString(), "p2");
}

TEST_F(BlobStreams, ValuesReadBackWholeAndDamageIsReported)
{
  TFieldDefs fields;
  fields.Add("Name", ftString, 10);
  fields.Add("Data", ftBlob);
  // Record 1 holds a value over several blocks, record 2 one whose header has no parts (its
  // NULL bit clear), record 3 one whose stored bytes get damaged.
  MakeTable("Values", fields, TIndexDefs(), 3, [](TRecordImage& r, int) { r.NotNull(1); });
  // 1500 bytes of i * 7 wrapped to a byte, e.g. byte 40 holds 280 - 256 = 24, so a misplaced block
  // shows in the comparison.
  std::string big(1500, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7);
  WriteRawBlobs(Manager(), "Values", {{0, 1, big}, {2, 1, "damaged soon"}});
  {
    PAbstractFile bdf = Manager()->OpenFile("Values.bdf", fsmDefault, false, false, false);
    // Overwrites the byte 512 bytes before the end of the BLOB file, inside the last value
    // written, record 3's, so reading that value must fail its check.
    const int64_t lastBlock = bdf->GetSize() - 512;
    bdf->Seek(lastBlock, 0);
    ASSERT_EQ(bdf->Write("D", 1), 1);
    Manager()->CloseFile(bdf);
  }
  auto t = NewTable("Values");
  t->Open();
  TBlobField& data = static_cast<TBlobField&>(t->FieldByName("Data"));
  EXPECT_EQ(data.AsString(), big);
  EXPECT_EQ(data.BlobSize(), 1500);
  t->Next();
  // Record 2's NULL bit is clear, so IsNull is false although its header holds no parts.
  EXPECT_FALSE(data.IsNull());
  EXPECT_EQ(data.AsString(), "");
  EXPECT_TRUE(data.IsNull()) << "closing a stream on an empty value sets the NULL bit";
  t->Next();
  // Record 3: the damaged byte must surface as an exception, not as wrong content.
  try {
    data.AsString();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error in TDbDataManager.aaReadBLOBValue - crc error");
  }
}

TEST_F(BlobStreams, MemoSearchTextIsKeptBesideTheBuffer)
{
  TFieldDefs fields;
  fields.Add("Notes", ftMemo);
  MakeTable("Memos", fields, TIndexDefs(), 1, [](TRecordImage&, int) {});
  auto t = NewTable("Memos");
  t->Open();
  // PrepareValueBuffer allocates the buffer; MemoSearchValue then finds the full memo text by
  // buffer address and field number.
  TRecordBuffer buffer = nullptr;
  uint8_t op = soLike;
  const std::string text(4000, 'm');  // far longer than the record buffer
  t->PrepareValueBuffer(0, op, buffer, text);
  ASSERT_NE(t->MemoSearchValue(buffer, 0), nullptr);
  EXPECT_EQ(*t->MemoSearchValue(buffer, 0), text);
  const uint8_t* freed = buffer;  // compared as an address only
  t->FreeValueBuffer(buffer);
  EXPECT_EQ(t->MemoSearchValue(freed, 0), nullptr) << "the text goes with its buffer";
}

TEST_F(BlobStreams, AStreamOutlivesItsDataset)
{
  // kept is written on record 1 and must outlive both Next and the dataset; afterClose is written
  // on record 2 and read after Close but before the dataset is destroyed.
  std::unique_ptr<TStream> kept;
  std::unique_ptr<TStream> afterClose;
  {
    auto t = OpenPics(false);
    TField& image = t->FieldByName("Image");
    kept = t->CreateBlobStream(&image, bmWrite);
    kept->WriteBuffer("kept", 4);
    t->Next();
    afterClose = t->CreateBlobStream(&image, bmWrite);
    afterClose->WriteBuffer("x", 1);
    t->Close();  // the default fields go
    EXPECT_EQ(Content(*afterClose), "x");
    afterClose.reset();
  }  // and now the dataset
  // The dataset is gone here, yet the stream still returns what was written to it.
  EXPECT_EQ(Content(*kept), "kept");
  kept.reset();
}

TEST_F(BlobStreams, ReadModeStreamRefusesWrites)
{
  TFieldDefs fields;
  fields.Add("Image", ftBlob);
  MakeTable("NoPics", fields, TIndexDefs(), 0, [](TRecordImage&, int) {});
  auto t = NewTable("NoPics");
  t->Open();  // no record: the stream opens on nothing and reads nothing
  TField& image = t->FieldByName("Image");
  // bmRead is accepted on a writable table; it is the stream itself that refuses writes.
  TDbBlobStream s(&image, bmRead);
  try {
    s.Write("x", 1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error in TDbBlobStream.Write - blob stream is read only!");
  }
  char c;
  // With no record the stream is empty: Read returns 0 bytes and Size is 0.
  EXPECT_EQ(s.Read(&c, 1), 0);
  EXPECT_EQ(s.Size(), 0);
}

}  // namespace
