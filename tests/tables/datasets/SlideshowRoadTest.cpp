// The slideshow's road through the datasets: table "Data" opened through index "ixOrder" in
// the database "_DATA" of the default session, walked in order, its BLOBs read back whole.
#include "DatasetFixture.h"

#include <fstream>
#include <iterator>

#include "tables/DbBlobStream.h"

namespace {

std::string FixtureBytes(const char* relative)
{
  std::ifstream in(std::string(FIXTURES_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

enum { fOrder, fComment, fOptions, fImage, fMusic };

std::string SaveField(TDbTable& t, const char* name)
{
  TMemoryStream m;
  static_cast<TBlobField&>(t.FieldByName(name)).SaveToStream(m);
  return std::string(m.Bytes().begin(), m.Bytes().end());
}

// "Comment" as a string field and as a memo: both read as text, NULL as "".
class SlideshowRoad : public DatasetTest, public testing::WithParamInterface<TFieldType> {
protected:
  static constexpr int kSlides = 6;

  void SetUp() override
  {
    DatasetTest::SetUp();
    Jpeg = FixtureBytes("media/jpeg/FreshFlower.jpg");
    Music = FixtureBytes("media/audio/cbr.mp3");
    TFieldDefs fields;
    fields.Add("Order", ftInteger);
    fields.Add("Comment", GetParam(), GetParam() == ftString ? 60 : 0);
    fields.Add("Options", ftMemo);
    fields.Add("Image", ftBlob);
    fields.Add("Music", ftBlob);
    TIndexDefs indexes;
    indexes.Add("ixOrder", "Order", {});
    const int n = kSlides + 1;
    // Physical order differs from index order: record i holds Order (i * 3) % n + 1.
    MakeTable("Data", fields, indexes, n, [&](TRecordImage& r, int i) {
      const int order = OrderOf(i);
      r.Set<int32_t>(fOrder, order).NotNull(fOptions);
      if (order != 3) {
        if (GetParam() == ftString)
          r.Text(fComment, CommentOf(order));
        else
          r.NotNull(fComment);
      }
      if (order == 1)
        r.NotNull(fMusic);
      else
        r.NotNull(fImage);
    });
    std::vector<TRawBlobValue> values;
    for (int i = 1; i <= n; ++i) {
      const int order = OrderOf(i);
      values.push_back({i - 1, fOptions, OptionsOf(order)});
      if (order == 1)
        values.push_back({i - 1, fMusic, Music});
      else
        values.push_back({i - 1, fImage, Jpeg.substr(0, Jpeg.size() - static_cast<size_t>(order))});
      if (GetParam() == ftMemo && order != 3)
        values.push_back({i - 1, fComment, CommentOf(order)});
    }
    WriteRawBlobs(Manager(), "Data", values);
  }
  static int OrderOf(int physical) { return (physical * 3) % (kSlides + 1) + 1; }
  static std::string CommentOf(int order) { return Tagged("Slide caption ", order); }
  static std::string OptionsOf(int order)
  {
    return "<?xml version=\"1.0\"?><Options><MainOptions Transition=\"" + std::to_string(order) + "\"/></Options>";
  }

  std::string Jpeg, Music;
};

TEST_P(SlideshowRoad, WalksTheSlidesAndReadsEveryValue)
{
  TDbTable table(Database);
  table.SetDatabaseName("_DATA");
  table.SetTableName("Data");
  table.SetIndexName("ixOrder");
  table.Open();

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
    EXPECT_EQ(SaveField(table, "Image"), Jpeg.substr(0, Jpeg.size() - static_cast<size_t>(order)));
    EXPECT_EQ(table.FieldByName("Comment").AsString(), order == 3 ? "" : CommentOf(order));
    EXPECT_EQ(table.FieldByName("Comment").IsNull(), order == 3);
  }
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
  table.Next();  // slide with Order 2
  TDbBlobStream image(&table.FieldByName("Image"), bmRead);
  table.Next();
  table.Next();
  std::string bytes(static_cast<size_t>(image.Size()), '\0');
  image.SetPosition(0);
  image.ReadBuffer(bytes.data(), image.Size());
  EXPECT_EQ(bytes, Jpeg.substr(0, Jpeg.size() - 2));
  // Two read streams on one field in the browse state each read the value afresh.
  auto a = table.CreateBlobStream(&table.FieldByName("Options"), bmRead);
  auto b = table.CreateBlobStream(&table.FieldByName("Options"), bmRead);
  EXPECT_EQ(a->Size(), static_cast<int64_t>(OptionsOf(4).size()));
  EXPECT_EQ(b->Size(), a->Size());
}

INSTANTIATE_TEST_SUITE_P(CommentTypes, SlideshowRoad, testing::Values(ftString, ftMemo),
                         [](const testing::TestParamInfo<TFieldType>& info) {
                           return std::string(info.param == ftString ? "StringComment" : "MemoComment");
                         });

}  // namespace
