/*
 * Tests the conversion of tables stored in old formats. OldTable writes an old-layout data file
 * byte by byte, and Rows fills three records through a TRecordLayout built for that version.
 * Opening the table through the fixture converts it to the current format and rewrites its data
 * and index files. Tests then read the rewritten bytes at the current header offsets and reopen
 * the table to see that nothing changes. Other cases check that tables that cannot be converted
 * fail without touching the file.
 */
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "RecordImage.h"
#include "platform/runtime/Exception.h"
#include "tables/engine/IndexFile.h"

namespace {

class TableConversionTest : public EngineTest {
protected:
  // An old-layout T.dat (56-byte header, 32-byte field headers) holding the given records.
  static std::vector<uint8_t> OldTable(double version, const TRecordLayout& layout,
                                       const std::vector<std::vector<uint8_t>>& records, int32_t counter = 7)
  {
    const auto& fields = layout.Fields();
    std::vector<uint8_t> dat(56 + 32 * fields.size(), 0);
    // Record count at offsets 0 and 32, ID field name in a 24-byte slot at 4, field count at 28,
    // version as a double at 40.
    PutLE<int32_t>(&dat[0], static_cast<int32_t>(records.size()));
    PutNameField(&dat[4], 24, "RecId");
    PutLE<int32_t>(&dat[28], static_cast<int32_t>(fields.size()));
    PutLE<int32_t>(&dat[32], static_cast<int32_t>(records.size()));
    PutLE<double>(&dat[40], version);
    dat[48] = 0xF0;
    // Byte 51 takes the counter's low byte and bytes 52 to 55 take the whole counter; for
    // INT32_MAX these are 0xFF and 0x7FFFFFFF.
    dat[51] = static_cast<uint8_t>(counter & 0xFF);
    PutLE<int32_t>(&dat[52], counter);
    for (size_t i = 0; i < fields.size(); ++i)
      EncodeFieldHeader(fields[i], version, &dat[56 + 32 * i]);
    for (const auto& r : records)
      dat.insert(dat.end(), r.begin(), r.end());
    return dat;
  }

  static TRecordLayout LayoutOf(double version)
  {
    return TRecordLayout({MakeField("S", ftString, 6), MakeField("N", ftInteger, 4), MakeField("D", ftDate, 8)}, version);
  }

  // Row i gets ID 10 + i and the text b, A or c; row 1 leaves the integer NULL while rows 0 and 2
  // hold 0 and 200; the date is 700000 - i.
  std::vector<std::vector<uint8_t>> Rows(const TRecordLayout& Layout) const
  {
    std::vector<std::vector<uint8_t>> rows;
    const char* texts[] = {"b", "A", "c"};
    for (int32_t i = 0; i < 3; ++i) {
      auto r = Layout.Blank(10 + i);
      Layout.SetText(r, 0, texts[i]);
      if (i != 1)
        Layout.Set<int32_t>(r, 1, 100 * i);
      Layout.Set<int32_t>(r, 2, 700000 - i);
      rows.push_back(std::move(r));
    }
    return rows;
  }
};

// The conversion counts as a change: a counter at its largest value wraps to its smallest, as its
// stored 32-bit field does, and the table converted opens again with its indexes in step.
TEST_F(TableConversionTest, AChangeCounterAtItsLargestWraps)
{
  const TRecordLayout Layout = LayoutOf(2.15);
  WriteFileBytes(File("T.dat"), OldTable(2.15, Layout, Rows(Layout), INT32_MAX));
  WriteFileBytes(File("T.idx"), {});
  TStubDataset ds;
  TDbDataManager* engine = Open("T", ds);
  ASSERT_NE(engine, nullptr);
  // The conversion raises the counter by one: INT32_MAX + 1 wraps to INT32_MIN.
  EXPECT_EQ(engine->TableHeader().ChangeCounter, INT32_MIN);
  engine->DisconnectDataset(&ds);
  // 280 is the change counter's offset in the current 284-byte header; the index file keeps its
  // own copy at offset 0.
  EXPECT_EQ(GetLE<int32_t>(&ReadFileBytes(File("T.dat"))[280]), INT32_MIN);
  EXPECT_EQ(GetLE<int32_t>(&ReadFileBytes(File("T.idx"))[0]), INT32_MIN);
  TStubDataset again;
  engine = Open("T", again);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->TableHeader().ChangeCounter, INT32_MIN);
  // The counter is unchanged on reopening and index 0 still lists all 3 records.
  EXPECT_EQ(engine->IndexArray(0).Count(), 3);
  engine->DisconnectDataset(&again);
}

// 1.20 keeps an 8-byte NULL bitmap; below 2.099 the case-insensitive string indexes are added.
TEST_F(TableConversionTest, OldTableIsSavedInTheCurrentFormatWithItsRecords)
{
  for (double version : {1.2, 2.05, 2.15}) {
    SCOPED_TRACE(version);
    const TRecordLayout Layout = LayoutOf(version);
    WriteFileBytes(File("T.dat"), OldTable(version, Layout, Rows(Layout)));
    WriteFileBytes(File("T.idx"), {});
    TStubDataset ds;
    TDbDataManager* engine = Open("T", ds);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->TableHeader().Version, 4.5);
    // The case-insensitive "@@S" index exists only after converting a table below 2.099: 1.2 and
    // 2.05 get it, 2.15 does not.
    EXPECT_EQ(engine->FindIndex("@@S") >= 0, version < 2.099);
    EXPECT_EQ(engine->IndexHeader(0).Name, "@RecId");
    // Records read back in their new place, values, IDs and NULLs intact.
    const TRecordGeometry g = engine->Geometry();
    // A 284-byte header plus three 267-byte field headers gives 1085.
    EXPECT_EQ(g.RecordsOffset, 284 + 3 * 267);
    for (int32_t i = 0; i < 3; ++i) {
      const uint8_t* r = engine->GetRecordBuffer(i);
      EXPECT_EQ(GetLE<int32_t>(r + g.IdOffset()), 10 + i);
      EXPECT_EQ(IsFieldNull(r, g, 1), i == 1);
      // Field D follows S (6 bytes) and N (4 bytes), so it starts at byte 10.
      EXPECT_EQ(GetLE<int32_t>(r + 6 + 4), 700000 - i);
    }
    if (version < 2.099) {
      // Ignoring case, A sorts before b and c, so record 1 comes first.
      EXPECT_EQ(engine->IndexArray(engine->FindIndex("@@S"))[0], 1);  // "A" first without case
    }
    engine->DisconnectDataset(&ds);

    const auto dat = ReadFileBytes(File("T.dat"));
    // The file is exactly the header, the field headers and the three records, with nothing left
    // of the old layout.
    ASSERT_EQ(dat.size(), 284u + 3u * 267u + 3u * static_cast<size_t>(g.RecordSize));
    EXPECT_EQ(GetLE<double>(&dat[268]), 4.5);
    EXPECT_EQ(GetNameField(&dat[4], 256), "RecId");
    // The second field header starts at 284 + 267 = 551 and holds the name N.
    EXPECT_EQ(GetNameField(&dat[284 + 267], 256), "N");
    const auto idx = ReadFileBytes(File("T.idx"));
    EXPECT_EQ(GetLE<double>(&idx[8]), 4.5);
    EXPECT_EQ(GetNameField(&idx[16], 256), "@RecId");

    // Opened again it is a current table: nothing is converted or rewritten.
    TStubDataset again;
    engine = Open("T", again);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->TableHeader().Version, 4.5);
    engine->DisconnectDataset(&again);
    // Byte-identical files show that the second open neither converted nor rewrote anything.
    EXPECT_EQ(ReadFileBytes(File("T.dat")), dat);
    EXPECT_EQ(ReadFileBytes(File("T.idx")), idx);
  }
}

TEST_F(TableConversionTest, TablesThatCannotBeConvertedDoNotOpen)
{
  const struct {
    const char* Label;
    double Version;
    bool ReadOnly;
    bool Blob;
    const char* Message;
  } cases[] = {
      {"read-only", 2.1, true, false, "Error in TDbDataManager.ConvertToCurrentTable - table is in ReadOnly mode!"},
      {"BLOB field below 1.249", 1.2, false, true,
       "Error in TDbDataManager.ConvertToCurrentTable - this table format is not supported, version = 1.20\r\n"
       "Please, contact us - mailto:"},
  };
  // Each case must fail with a message beginning with the expected text, leave no dataset
  // connected and leave T.dat as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    std::vector<TFieldHeader> fields{MakeField("N", ftInteger, 4)};
    if (c.Blob)
      fields.push_back(MakeField("B", ftBlob, 0));
    const TRecordLayout layout(fields, c.Version);
    // A single blank record with ID 1 in the old layout.
    WriteFileBytes(File("T.dat"), OldTable(c.Version, layout, {layout.Blank(1)}));
    WriteFileBytes(File("T.idx"), {});
    if (c.Blob) {
      // Tables older than 1.249 keep the plain BLOB header image.
      std::vector<uint8_t> bif(24 + 32, 0);
      PutLE<int32_t>(&bif[0], 512);
      PutLE<int32_t>(&bif[8], 1);
      PutLE<int32_t>(&bif[12], 1);
      PutLE<double>(&bif[16], c.Version);
      WriteFileBytes(File("T.bif"), bif);
      WriteFileBytes(File("T.bdf"), {});
    }
    const auto before = ReadFileBytes(File("T.dat"));
    TStubDataset ds;
    ds.ReadOnlyFlag = c.ReadOnly;
    // Connected directly so the exception can be caught here; the engine is then deleted by hand
    // below.
    TDbDataManager* engine = aaGetDataManager("T", Manager);
    try {
      engine->ConnectDataset(&ds);
      ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
      // rfind starting at position 0 can only match at the start, so this checks a prefix.
      EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
    }
    EXPECT_EQ(engine->ConnectedDatasetCount(), 0);
    delete engine;
    EXPECT_EQ(ReadFileBytes(File("T.dat")), before);
  }
}

}  // namespace
