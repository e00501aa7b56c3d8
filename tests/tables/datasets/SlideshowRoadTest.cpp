// The slideshow's road through the datasets: table "Data" opened through index "ixOrder" in
// the database "_DATA" of the default session, walked in order, its BLOBs read back whole.
#include "DatasetFixture.h"

#include <fstream>
#include <iterator>

#include "tables/datasets/DbBlobStream.h"
#include "tables/writes/TableBuilder.h"

namespace {

// Reads a fixture file under FIXTURES_DIR whole, as raw bytes. A file that does not open is
// reported through EXPECT_TRUE, and the test carries on with whatever the failed stream yields.
std::string FixtureBytes(const char* relative)
{
  std::ifstream in(std::string(FIXTURES_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Copies the named field's whole value through SaveToStream into a memory stream, so the test
// compares complete BLOB bytes rather than a display text. The field must be a BLOB field, since
// it is cast to TBlobField.
std::string SaveField(TDbTable& t, const char* name)
{
  TMemoryStream m;
  static_cast<TBlobField&>(t.FieldByName(name)).SaveToStream(m);
  return std::string(m.Bytes().begin(), m.Bytes().end());
}

struct RoadCase {
  TFieldType CommentType;  // "Comment" as a string field or as a memo: both read as text
  TCompressionLevel Compression;
};

class SlideshowRoad : public DatasetTest, public testing::WithParamInterface<RoadCase> {
protected:
  // The table holds kSlides + 1 records, Order 1 to 7, so the walk runs over six slides after the
  // first.
  static constexpr int kSlides = 6;

  // "Data" made with the engine-level builder, records posted out of index order.
  void SetUp() override
  {
    DatasetTest::SetUp();
    Jpeg = FixtureBytes("media/jpeg/FreshFlower.jpg");
    Music = FixtureBytes("media/audio/cbr.mp3");
    const TFieldType commentType = GetParam().CommentType;
    TFieldDefs fields;
    fields.Add("Order", ftInteger);
    fields.Add("Comment", commentType, commentType == ftString ? 60 : 0);
    fields.Add("Options", ftMemo);
    fields.Add("Image", ftBlob);
    fields.Add("Music", ftBlob);
    TIndexDefs indexes;
    indexes.Add("ixOrder", "Order", {});
    TTableBuilderOptions options;
    options.Compression = GetParam().Compression;
    TTableBuilder data(*Manager(), "Data", fields, indexes, options);
    // OrderOf posts the Orders out of index order: i = 1..7 gives 4, 7, 3, 6, 2, 5, 1. Because 3
    // and 7 share no factor, each Order from 1 to 7 appears exactly once.
    for (int i = 1; i <= kSlides + 1; ++i) {
      const int order = OrderOf(i);
      data.SetInteger("Order", order);
      data.SetBlob("Options", OptionsOf(order));
      // Only Order 1 gets Music. Its Image stays unset, which is why the walk expects Image to be
      // NULL on the first record.
      if (order == 1)
        data.SetBlob("Music", Music);
      else
        data.SetBlob("Image", ImageOf(order));
      // Order 3 never gets a Comment, so in both comment types it must read back as NULL with an
      // empty text.
      if (order != 3) {
        if (commentType == ftString)
          data.SetString("Comment", CommentOf(order));
        else
          data.SetBlob("Comment", CommentOf(order));
      }
      data.Post();
    }
    data.Close();
  }
  static int OrderOf(int posted) { return (posted * 3) % (kSlides + 1) + 1; }
  static std::string CommentOf(int order) { return Tagged("Slide caption ", order); }
  static std::string OptionsOf(int order)
  {
    return "<?xml version=\"1.0\"?><Options><MainOptions Transition=\"" + std::to_string(order) + "\"/></Options>";
  }
  // Each image drops as many trailing bytes as its Order, so every slide's picture has its own
  // length. For example, Order 2 is the JPEG minus 2 bytes.
  std::string ImageOf(int order) const { return Jpeg.substr(0, Jpeg.size() - static_cast<size_t>(order)); }

  std::string Jpeg, Music;
};

TEST_P(SlideshowRoad, WalksTheSlidesAndReadsEveryValue)
{
  TDbTable table(Database);
  table.SetDatabaseName("_DATA");
  table.SetTableName("Data");
  table.SetIndexName("ixOrder");
  table.Open();

  // Through ixOrder the first record is Order 1, so RecNo and Order agree. The loop then expects
  // RecNo == order for every slide.
  table.First();
  EXPECT_EQ(table.FieldByName("Order").AsInteger(), 1);
  EXPECT_EQ(table.RecNo(), 1);
  EXPECT_EQ(SaveField(table, "Music"), Music);
  EXPECT_EQ(SaveField(table, "Options"), OptionsOf(1));
  EXPECT_TRUE(table.FieldByName("Image").IsNull());
  for (int order = 2; order <= kSlides + 1; ++order) {
    table.Next();
    SCOPED_TRACE(order);
    ASSERT_FALSE(table.Eof());
    EXPECT_EQ(table.RecNo(), order);
    EXPECT_EQ(table.FieldByName("Order").AsInteger(), order);
    EXPECT_EQ(SaveField(table, "Options"), OptionsOf(order));
    EXPECT_EQ(SaveField(table, "Image"), ImageOf(order));
    EXPECT_EQ(table.FieldByName("Comment").AsString(), order == 3 ? "" : CommentOf(order));
    EXPECT_EQ(table.FieldByName("Comment").IsNull(), order == 3);
  }
  // Next past the last record sets Eof, while the fields still show the last record, Order 7. A
  // Prior from there is expected to land on RecNo 6.
  table.Next();
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(table.FieldByName("Order").AsInteger(), kSlides + 1);
  table.Prior();
  EXPECT_FALSE(table.Eof());
  EXPECT_EQ(table.RecNo(), kSlides);
}

TEST_P(SlideshowRoad, AnImageStreamKeepsItsPictureAfterTheCursorMoves)
{
  TDbTable table(Database);
  table.SetDatabaseName("_DATA");
  table.SetTableName("Data");
  table.SetIndexName("ixOrder");
  table.Open();
  // Right after Open the cursor is on Order 1, so one Next reaches Order 2.
  table.Next();  // slide with Order 2
  TDbBlobStream image(&table.FieldByName("Image"), bmRead);
  // Two more moves bring the cursor to Order 4. The stream opened earlier must still give Order
  // 2's picture, not the current record's.
  table.Next();
  table.Next();
  std::string bytes(static_cast<size_t>(image.Size()), '\0');
  image.SetPosition(0);
  image.ReadBuffer(bytes.data(), image.Size());
  EXPECT_EQ(bytes, ImageOf(2));
  // Two read streams on one field in the browse state each read the value afresh.
  auto a = table.CreateBlobStream(&table.FieldByName("Options"), bmRead);
  auto b = table.CreateBlobStream(&table.FieldByName("Options"), bmRead);
  // The cursor is on Order 4 now, so both streams measure that record's Options text.
  EXPECT_EQ(a->Size(), static_cast<int64_t>(OptionsOf(4).size()));
  EXPECT_EQ(b->Size(), a->Size());
}

// Every comment type is paired with both compression levels, giving four instantiations of each
// test.
const RoadCase kRoadCases[] = {
    {ftString, clNone},
    {ftMemo, clNone},
    {ftString, clFastest},
    {ftMemo, clFastest},
};

// The suffix is taken from levels by the compression level's numeric value. Each case therefore
// gets a readable name built from its comment type and compression level.
std::string RoadCaseName(const testing::TestParamInfo<RoadCase>& info)
{
  static const char* const levels[] = {"Plain", "Fastest", "Default", "Max"};
  std::string name = info.param.CommentType == ftString ? "StringComment" : "MemoComment";
  name += levels[info.param.Compression];
  return name;
}

INSTANTIATE_TEST_SUITE_P(CommentTypesAndCompression, SlideshowRoad, testing::ValuesIn(kRoadCases), RoadCaseName);

}  // namespace
