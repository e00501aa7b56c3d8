// Tables built from other data: the import of a dataset (type mapping, skipped fields and
// indexes, record IDs, BLOBs and pictures) and the restructure that keeps a table's records.
#include "EditingFixture.h"

#include <gmock/gmock.h>

#include "platform/db/DataSource.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// A picture stream: the 8-byte graphic header, then a bitmap's "BM".
const std::string kPicture = std::string("\x01\x00\x00\x01\x10\x00\x00\x00", 8) + "BM-picture";

// Gives import tests a source table whose record IDs have a gap and whose Pic values carry the
// picture header.
class RebuildTest : public EditingTest {
protected:
  // "Src": ID, Name, Amount, Notes (memo), Pic (BLOB); records 1 and 3 (2 was deleted).
  std::unique_ptr<TEditTable> Source()
  {
    TFieldDefs f;
    f.Add("ID", ftAutoInc);
    f.Add("Name", ftString, 10);
    f.Add("Amount", ftFloat);
    f.Add("Notes", ftMemo);
    f.Add("Pic", ftBlob);
    TIndexDefs ix;
    ix.Add("ixName", "Name", TIndexOptions{ixUnique});
    auto t = Create("Src", f, ix);
    // Names n1, n2 and n3 satisfy the unique ixName. Each Pic value begins with kPicture, which
    // lets the import take the BLOB for a picture.
    for (int i = 1; i <= 3; ++i) {
      t->Insert();
      t->FieldByName("Name").SetAsString(Tagged("n", i));
      t->FieldByName("Amount").SetAsFloat(i * 1.5);
      t->FieldByName("Notes").SetAsString(Tagged("note ", i));
      t->FieldByName("Pic").SetAsString(kPicture + std::to_string(i));
      t->Post();
    }
    // First then Next lands on record 2 in insertion order; deleting it leaves IDs 1 and 3, so the
    // import can show that IDs are kept and not renumbered.
    t->First();
    t->Next();
    t->Delete();
    return t;
  }
};

TEST_F(RebuildTest, ImportMapsTypesAndCopiesRecords)
{
  auto src = Source();
  // Definitions the copy has no values for: a packed decimal and a type no table holds.
  src->FieldDefs().Add("Price", ftBCD);
  src->FieldDefs().Add("Odd", ftVarBytes, 4);
  TIndexDefs ix;
  // These definitions, not the source's own, are the indexes imported. ixOdd lists odd, which the
  // log ties to the skipped Odd field, so that index is skipped.
  ix.Add("ixName", "Name", TIndexOptions{ixUnique, ixExpression});
  ix.Add("ixOdd", "Name;odd", {});
  TDataSource ds;
  ds.SetDataSet(src.get());

  auto dst = Component("Dst");
  std::vector<double> progress;
  // With two records to copy, progress is reported at 0, 50 and 100 percent, always for the import
  // process.
  dst->OnProgress = [&](TDbDataset&, double percent, TaaProgressProcess process) {
    EXPECT_EQ(process, aappImport);
    progress.push_back(percent);
  };
  std::string log;
  // ImportFrom returns false here, where a field and an index were skipped, yet the records still
  // go in. The empty import below, with nothing skipped, returns true with an empty log.
  EXPECT_FALSE(dst->ImportFrom(&ds, &ix, log));
  EXPECT_EQ(progress, (std::vector<double>{0, 50, 100}));
  EXPECT_THAT(log, HasSubstr("Field type not supported! FieldName = Odd. Field skipped.\r\n"));
  EXPECT_THAT(log, HasSubstr("Index contains skipped field! IndexName = ixOdd. Index skipped.\r\n"));
  EXPECT_THAT(log, Not(HasSubstr("Insert records error")));

  dst->Open();
  // The BCD definition comes out as float, and Pic, defined as a BLOB, comes out as a graphic
  // field because the first record's value starts with the picture header.
  EXPECT_EQ(dst->FieldByName("Price").DataType(), ftFloat);
  EXPECT_EQ(dst->FieldByName("Pic").DataType(), ftGraphic) << "the first record's value is a picture";
  EXPECT_EQ(dst->FindField("Odd"), nullptr);
  EXPECT_GE(dst->IndexDefs().IndexOf("ixName"), 0);
  EXPECT_EQ(dst->IndexDefs().IndexOf("ixOdd"), -1);
  std::vector<std::string> rows;
  for (dst->First(); !dst->Eof(); dst->Next())
    rows.push_back(dst->FieldByName("ID").AsString() + " " + dst->FieldByName("Name").AsString() + " " +
                   dst->FieldByName("Amount").AsString() + " " + BlobText(*dst, "Notes") + " " +
                   BlobText(*dst, "Pic"));
  // Record IDs are kept; a picture is stored without its graphic header.
  EXPECT_EQ(rows, (std::vector<std::string>{"1 n1 1.5 note 1 BM-picture1", "3 n3 4.5 note 3 BM-picture3"}));
}

TEST_F(RebuildTest, ImportOfAnEmptySourceMakesAnEmptyTable)
{
  // Every record is deleted, so only the definitions are copied: five fields, no records and
  // nothing logged.
  auto src = Source();
  while (!src->IsEmpty())
    src->Delete();
  TDataSource ds;
  ds.SetDataSet(src.get());
  auto dst = Component("Dst");
  std::string log;
  EXPECT_TRUE(dst->ImportFrom(&ds, nullptr, log)) << log;
  EXPECT_TRUE(log.empty());
  dst->Open();
  EXPECT_EQ(dst->RecordCount(), 0);
  EXPECT_EQ(dst->FieldCount(), 5);
}

TEST_F(RebuildTest, ImportFailsWithoutSourceOrFields)
{
  auto dst = Component("Dst");
  std::string log;
  // A null data source and a data source without a dataset are each refused with their own message
  // before anything is built.
  EXPECT_THAT([&] { dst->ImportFrom(nullptr, nullptr, log); },
              testing::ThrowsMessage<Exception>(testing::StrEq("Error in TDbDataset.ImportTable - dataSource 0 pointer.")));
  TDataSource empty;
  EXPECT_THAT([&] { dst->ImportFrom(&empty, nullptr, log); },
              testing::ThrowsMessage<Exception>(testing::StrEq("Error in TDbDataset.ImportTable - dataSet 0 pointer.")));
  // An open source whose only definition is of a type no table holds.
  auto src = Source();
  TDataSource ds;
  ds.SetDataSet(src.get());
  // The definitions are cleared after the source is attached, leaving only the unsupported Odd.
  // The import logs that all fields were skipped, then throws, and the database use flags are back
  // to 0.
  src->FieldDefs().Clear();
  src->FieldDefs().Add("Odd", ftVarBytes, 4);
  EXPECT_THAT([&] { dst->ImportFrom(&ds, nullptr, log); },
              testing::ThrowsMessage<Exception>(testing::StrEq("Cannot create table without fields")));
  EXPECT_THAT(log, HasSubstr("All fields in table were skipped, so table is also skipped."));
  EXPECT_EQ(dst->DatabaseUseFlags(), 0);
}

// ---- restructure

class RestructureTest : public EditingTest {
protected:
  // "T": ID, Order, Name, Old (integer), Pic; Orders 1..3.
  std::unique_ptr<TEditTable> Table()
  {
    TFieldDefs f;
    f.Add("ID", ftAutoInc);
    f.Add("Order", ftInteger);
    f.Add("Name", ftString, 10);
    f.Add("Old", ftInteger);
    f.Add("Pic", ftBlob);
    TIndexDefs ix;
    ix.Add("ixOrder", "Order", TIndexOptions{ixUnique});
    auto t = Create("T", f, ix, "ixOrder");
    for (int i = 1; i <= 3; ++i) {
      t->Insert();
      t->FieldByName("Order").SetAsInteger(i);
      t->FieldByName("Name").SetAsString(Tagged("n", i));
      t->FieldByName("Old").SetAsInteger(i * 10);
      t->FieldByName("Pic").SetAsString(Tagged("pic", i));
      t->Post();
    }
    t->Close();
    return t;
  }
  // Joins the named fields of each record with spaces, writing - for a null, so cleared values can
  // be seen in the expected strings.
  static std::vector<std::string> Rows(TDbTable& t, const std::vector<const char*>& fields)
  {
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (const char* f : fields) {
        if (!row.empty())
          row += ' ';
        row += t.FieldByName(f).IsNull() ? std::string("-") : t.FieldByName(f).AsString();
      }
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(RestructureTest, RenamedFieldKeepsItsValuesRetypedOneLosesThem)
{
  auto t = Table();
  TFieldDefs& defs = t->OpenedFieldDefs();
  // Name renamed to Title keeps its type and place and so its values. Old, renamed and retyped to
  // a 5-character string, comes back null, as does the added Extra.
  defs[defs.IndexOf("Name")].Name = "Title";  // same type, same place
  TFieldDef& old = defs[defs.IndexOf("Old")];
  old.Name = "New";
  old.DataType = ftString;
  old.Size = 5;
  defs.Add("Extra", ftInteger);
  // The index the table opens on goes: the rebuilt table opens in its default order.
  t->OpenedIndexDefs().Clear();
  // 512 is the BLOB block size (0 fails, below) and clNone the BLOB compression. The rebuild goes
  // through a table named T_rebuild, which no longer exists afterwards.
  t->AlterStructure(false, "", 512, clNone);
  t->Open();
  EXPECT_EQ(Rows(*t, {"ID", "Order", "Title", "New", "Extra", "Pic"}),
            (std::vector<std::string>{"1 1 n1 - - pic1", "2 2 n2 - - pic2", "3 3 n3 - - pic3"}));
  EXPECT_EQ(t->FindField("Name"), nullptr);
  EXPECT_EQ(t->IndexDefs().IndexOf("ixOrder"), -1);
  t->Close();
  EXPECT_FALSE(Component("T_rebuild")->Exists());
}

TEST_F(RestructureTest, TakenBuildNameIsPassedOver)
{
  TFieldDefs f;
  f.Add("X", ftInteger);
  // A table named T_rebuild already exists, so the rebuild must pass it over. It stays, T_rebuild0
  // is not left behind, and the compression passed is taken up by the rebuilt table.
  Create("T_rebuild", f, {})->Close();
  auto t = Table();
  t->AlterStructure(false, "", 512, clFastest);
  EXPECT_TRUE(Component("T_rebuild")->Exists()) << "another table of that name stays";
  EXPECT_FALSE(Component("T_rebuild0")->Exists());
  t->Open();
  EXPECT_EQ(t->BLOBCompression(), clFastest);
  EXPECT_EQ(Rows(*t, {"Order", "Pic"}), (std::vector<std::string>{"1 pic1", "2 pic2", "3 pic3"}));
}

TEST_F(RestructureTest, FailureBringsTheOldTableBack)
{
  auto t = Table();
  // A block size of 0 makes creating the new table fail. The error is wrapped with the restructure
  // prefix, the table keeps its name and records, and no build table is left.
  EXPECT_THAT([&] { t->AlterStructure(false, "", 0, clNone); },
              testing::ThrowsMessage<Exception>(
                  testing::StrEq("Error in TDbDataset.RestructureTable - TDbDataSet.InternalCreateTable - BlobBlockSize must be > 0")));
  EXPECT_EQ(t->TableName(), "T");
  EXPECT_FALSE(Component("T_rebuild")->Exists());
  t->Open();
  EXPECT_EQ(Rows(*t, {"Order", "Name"}), (std::vector<std::string>{"1 n1", "2 n2", "3 n3"}));
}

TEST_F(RestructureTest, OpenOrBusyTableIsRefused)
{
  auto t = Table();
  auto other = Component("T");
  // other holds T open, so t, though closed itself, is refused as busy, while other, being open,
  // is refused as opened.
  other->Open();
  EXPECT_THAT([&] { t->AlterStructure(false, "", 512, clNone); },
              testing::ThrowsMessage<Exception>(HasSubstr("Table is busy, table T")));
  EXPECT_THAT([&] { other->AlterStructure(false, "", 512, clNone); },
              testing::ThrowsMessage<Exception>(
                  testing::StrEq("Error in TDbDataset.InternalRestructureTable - table is opened.")));
}

}  // namespace
