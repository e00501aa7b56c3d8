/*
 * Checks table creation and upkeep in the engine, byte by byte and through an opened table. Each
 * test builds field and index definitions, calls the fixture's Create, then either reads the raw
 * .dat, .idx and .bif files with ReadFileBytes and GetLE, or opens the table with Open on a stub
 * dataset, which it disconnects at the end. It covers the header layout, record geometry by field
 * count, and the checks that refuse bad definitions before any file exists. It also covers adding,
 * deleting and refusing indexes, and renaming and deleting whole tables.
 */
#include "tables/engine/TableStructure.h"

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "RecordImage.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Random.h"
#include "platform/runtime/Stream.h"
#include "storage/compression/Compression.h"
#include "storage/base/EngineException.h"
#include "tables/engine/IndexFile.h"

namespace {

using TableStructureTest = EngineTest;

// Reads a length-prefixed name: the byte at offset is the length and the characters follow it, so
// "RecNo" at offset 4 is the byte 5 at 4 and the letters at 5 to 9.
std::string Name(const std::vector<uint8_t>& bytes, size_t offset)
{
  return std::string(reinterpret_cast<const char*>(&bytes[offset + 1]), bytes[offset]);
}

// The first auto-increment field, RecNo, takes the header's name slot at offset 4, so only the
// other five fields get their own entries.
TEST_F(TableStructureTest, NewTableFilesHaveTheCurrentLayoutByteForByte)
{
  TFieldDefs fields;
  fields.Add("RecNo", ftAutoInc);
  fields.Add("Name", ftString, 20, true);
  fields.Add("Age", ftInteger);
  fields.Add("Photo", ftBlob);
  fields.Add("Title", ftWideString, 10);
  fields.Add("Second", ftAutoInc);
  Create("People", fields);

  const auto dat = ReadFileBytes(File("People.dat"));
  // 284 + 267 * 5 = 1619 bytes: a 284-byte header plus one 267-byte entry for each of the five
  // remaining fields.
  ASSERT_EQ(dat.size(), 284u + 267u * 5u);  // no records: headers only
  EXPECT_EQ(GetLE<int32_t>(&dat[0]), 0);
  EXPECT_EQ(Name(dat, 4), "RecNo");
  // The 5 here matches the five field entries that follow the header, and the double at 268 is the
  // same 4.5 that the index and BLOB headers carry.
  EXPECT_EQ(GetLE<int32_t>(&dat[260]), 5);
  EXPECT_EQ(GetLE<int32_t>(&dat[264]), 0);
  EXPECT_EQ(GetLE<double>(&dat[268]), 4.5);
  EXPECT_EQ(dat[276], 0xF0);  // the first auto-increment field is the shown record ID
  EXPECT_EQ(dat[278], 0);

  struct Expected {
    const char* Name;
    uint8_t Type;
    int32_t Size;
    uint8_t Required;
  };
  // Stored sizes are not the declared ones: a 20-character string is kept as 21 and a 10-character
  // wide string as 12. The BLOB stores 0, and only Name is required because only its Add call
  // passed true.
  const Expected expected[] = {{"Name", ftString, 21, 1},
                               {"Age", ftInteger, 4, 0},
                               {"Photo", ftBlob, 0, 0},
                               {"Title", ftWideString, 12, 0},
                               {"Second", ftInteger, 4, 0}};  // a second auto-increment is an integer
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(expected[i].Name);
    // Entry i starts at 284 + 267 * i, so Title (i = 3) starts at 1085. Inside an entry the name
    // slot is at 0, the type byte at 256, the size at 259 and the required flag at 263.
    const size_t at = 284 + 267 * i;
    EXPECT_EQ(Name(dat, at), expected[i].Name);
    EXPECT_EQ(dat[at + 256], expected[i].Type);
    EXPECT_EQ(GetLE<int32_t>(&dat[at + 259]), expected[i].Size);
    EXPECT_EQ(dat[at + 263], expected[i].Required);
  }

  // Index file: header {counter, 1 index, 4.5}, then "@RecNo" on the record ID, unique.
  const auto idx = ReadFileBytes(File("People.idx"));
  // The bound equals the exact size checked at 134 (285 bytes), so the reads at offsets up to 284
  // stay inside the buffer before the size itself is compared.
  ASSERT_GE(idx.size(), 16u + 256u + 4u + 4u + 1u + 1u + 3u);
  EXPECT_EQ(GetLE<int32_t>(&idx[4]), 1);
  EXPECT_EQ(GetLE<double>(&idx[8]), 4.5);
  EXPECT_EQ(Name(idx, 16), "@RecNo");
  EXPECT_EQ(GetLE<int32_t>(&idx[16 + 256]), 1);
  // The key field number -1 stands for the record ID, as the Mixed index's KeyFields also show for
  // its auto-increment Key.
  EXPECT_EQ(GetLE<int32_t>(&idx[16 + 260]), -1);
  EXPECT_EQ(idx[16 + 264], 1);  // ascending
  EXPECT_EQ(idx[16 + 268], ixoUnique);
  EXPECT_EQ(idx.size(), 16u + 256u + 4u + 4u + 1u + 1u + 3u);

  // BLOB headers: a plain size of 24 and the compressed empty header; empty data file.
  const auto bif = ReadFileBytes(File("People.bif"));
  ASSERT_GT(bif.size(), 4u);
  // The .bif file begins with the plain size, 24, followed by the compressed header. plainSize
  // goes in as the expected size and is checked again after decompression at clFastest.
  EXPECT_EQ(GetLE<int32_t>(&bif[0]), 24);
  void* plain = nullptr;
  int plainSize = 24;
  ASSERT_TRUE(aaDecompressBuffer(bif.data() + 4, static_cast<int>(bif.size() - 4), plain, clFastest, plainSize));
  ASSERT_EQ(plainSize, 24);
  const auto* p = static_cast<const uint8_t*>(plain);
  EXPECT_EQ(GetLE<int32_t>(p + 0), 512);
  EXPECT_EQ(GetLE<int32_t>(p + 8), 1);  // one BLOB field per record
  EXPECT_EQ(GetLE<int32_t>(p + 12), 0);
  EXPECT_EQ(GetLE<double>(p + 16), 4.5);
  // The buffer filled by aaDecompressBuffer is released with the library's aaFreeBuffer.
  aaFreeBuffer(plain);
  EXPECT_EQ(fs::file_size(File("People.bdf")), 0u);
}

// BitmapSize is one bit per field, rounded up: 121 fields give 16 bytes and 200 give 25. Every
// trailer here equals max(32, BitmapSize + 17), so 121 fields give 33 and 200 give 42.
TEST_F(TableStructureTest, RecordTrailerOfCreatedTablesByFieldCount)
{
  const struct {
    int Fields;
    int Trailer;
  } cases[] = {{1, 32}, {9, 32}, {120, 32}, {121, 33}, {200, 42}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fields);
    TFieldDefs fields;
    for (int i = 0; i < c.Fields; ++i)
      fields.Add(std::string("F").append(std::to_string(i)), ftSmallint);
    const std::string table = std::string("G").append(std::to_string(c.Fields));
    Create(table, fields);
    // These tables have no auto-increment field, so the hidden record ID takes the header slot and
    // each of the N fields gets a 267-byte entry.
    EXPECT_EQ(fs::file_size(File(table + ".dat")), 284u + 267u * static_cast<unsigned>(c.Fields));
    TStubDataset ds;
    TDbDataManager* engine = Open(table, ds);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->Geometry().BitmapSize, (c.Fields + 7) / 8);
    EXPECT_EQ(engine->Geometry().TrailerSize, c.Trailer);
    // Each smallint takes 2 bytes, so 121 fields make 242 + 33 = 275.
    EXPECT_EQ(engine->Geometry().RecordSize, 2 * c.Fields + c.Trailer);
    engine->DisconnectDataset(&ds);
  }
}

// Without BLOB fields no .bif or .bdf file is made. The record ID is hidden (marker 0xFC) and has
// a generated name that starts with "id" and is longer than that prefix.
TEST_F(TableStructureTest, TableWithoutBlobsHasOnlyDataAndIndexFiles)
{
  TFieldDefs fields;
  fields.Add("Name", ftString, 10);
  Create("Plain", fields);
  EXPECT_TRUE(fs::exists(File("Plain.dat")));
  EXPECT_TRUE(fs::exists(File("Plain.idx")));
  EXPECT_FALSE(fs::exists(File("Plain.bif")));
  EXPECT_FALSE(fs::exists(File("Plain.bdf")));
  const auto dat = ReadFileBytes(File("Plain.dat"));
  EXPECT_EQ(dat[276], 0xFC);  // hidden record ID
  const std::string idName = Name(dat, 4);
  EXPECT_EQ(idName.rfind("id", 0), 0u);
  EXPECT_GT(idName.size(), 2u);
}

// Resetting RandSeed at 200 makes the engine's own draws replay first and second. Because fields
// already hold both names, the stored ID name can only differ if the engine checks each draw
// against the definitions and draws again.
TEST_F(TableStructureTest, GeneratedIdNameAvoidsDefinitionNames)
{
  // The names Random draws next are taken by fields: the engine draws again.
  const uint32_t seed = 4242;
  RandSeed = seed;
  const std::string first = MakeRandomName("id");
  const std::string second = MakeRandomName("id");
  RandSeed = seed;
  TFieldDefs fields;
  fields.Add(first, ftInteger);
  fields.Add(second, ftInteger);
  Create("T", fields);
  const auto dat = ReadFileBytes(File("T.dat"));
  EXPECT_NE(Name(dat, 4), first);
  EXPECT_NE(Name(dat, 4), second);
}

// Each case must throw before any file is written. Bad.dat is checked after every case, so a case
// that left files behind fails even when its message matched.
TEST_F(TableStructureTest, CreateChecksRunBeforeAnythingIsWritten)
{
  struct Case {
    const char* Label;
    std::function<void(TFieldDefs&, TIndexDefs&)> Build;
    const char* Message;
  };
  const std::string long254(254, 'f');
  // long254 is one character past the 253 that IsValidFieldName accepts at 261.
  const Case cases[] = {
      {"field name too long", [&](TFieldDefs& f, TIndexDefs&) { f.Add(long254, ftInteger); },
       "Field name must have <= 253 chars. Please shorten field name \""},
      {"index name too long", [&](TFieldDefs& f, TIndexDefs& i) { f.Add("A", ftInteger); i.Add(long254, "A", {}); },
       "Index name must have <= 253 chars. Please shorten index name \""},
      {"index name empty", [](TFieldDefs& f, TIndexDefs& i) { f.Add("A", ftInteger); i.Add("", "A", {}); },
       "Index name cannot be not blank. Please set non-blank index name."},
      {"field name with period", [](TFieldDefs& f, TIndexDefs&) { f.Add("a.b", ftInteger); },
       "Invalid field name \"a.b\". Make sure that the name doen't contain a period (.),bracket ([]) leading or "
       "trailing space, or non-printable character such as a carriage return"},
      {"field name with leading blank", [](TFieldDefs& f, TIndexDefs&) { f.Add(" a", ftInteger); }, "Invalid field name"},
      {"field name with trailing return", [](TFieldDefs& f, TIndexDefs&) { f.Add("a\r", ftInteger); }, "Invalid field name"},
      {"index name with bracket", [](TFieldDefs& f, TIndexDefs& i) { f.Add("A", ftInteger); i.Add("x[1]", "A", {}); },
       "Invalid index name \"x[1]\""},
      {"field given twice", [](TFieldDefs& f, TIndexDefs&) { f.Add("Name", ftInteger); f.Add("NAME", ftString, 5); },
       "TDbDataManager.CreateTable - duplicate field name \"NAME\""},
      {"empty field name", [](TFieldDefs& f, TIndexDefs&) { f.Add("", ftInteger); },
       "TDbDataManager.CreateTable - field name is empty."},
      {"bytes of size 0", [](TFieldDefs& f, TIndexDefs&) { f.Add("B", ftBytes, 0); },
       "Error in TDbDataManager.CreateTable - illegal ftBytes size !"},
      {"negative string size", [](TFieldDefs& f, TIndexDefs&) { f.Add("S", ftString, -2); },
       "Error in TDbDataManager.CreateTable - illegal string size !"},
      {"unsupported type", [](TFieldDefs& f, TIndexDefs&) { f.Add("V", ftVarBytes, 4); },
       "Error in TDbDataManager.CreateTable - Unsupported DB type!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TFieldDefs fields;
    TIndexDefs indexes;
    c.Build(fields, indexes);
    try {
      Create("Bad", fields, indexes);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // rfind(message, 0) is 0 only when e.what() starts with message, so a case may give just the
      // start of a longer text.
      EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
    }
    EXPECT_FALSE(fs::exists(File("Bad.dat")));
  }
}

// The duplicate case above ("Name" and "NAME") shows that field names are compared without regard
// to case.
TEST_F(TableStructureTest, NameRulesAndTypePredicates)
{
  EXPECT_TRUE(IsValidFieldName("First Name"));
  EXPECT_TRUE(IsValidFieldName(std::string(253, 'x')));
  EXPECT_FALSE(IsValidFieldName("Name "));
  EXPECT_FALSE(IsValidFieldName("]"));
  for (uint8_t t : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 24, 25})
    EXPECT_TRUE(IsIndexableFieldType(t)) << int(t);
  // Type codes are checked only as numbers: 1 to 11, 24 and 25 can be indexed, while 0, 12 to 18,
  // 23 and 26 cannot.
  for (uint8_t t : {0, 12, 13, 14, 15, 16, 17, 18, 23, 26})
    EXPECT_FALSE(IsIndexableFieldType(t)) << int(t);
  EXPECT_TRUE(IsBLOBFieldType(ftGraphic));
  EXPECT_FALSE(IsBLOBFieldType(ftBytes));
  // SplitFieldList splits on both ";" and ",", trims blanks and drops empty items.
  EXPECT_EQ(SplitFieldList(" a ;, b;;c ,"), (std::vector<std::string>{"a", "b", "c"}));

  TMemoryStream graphic;
  const uint8_t head[10] = {1, 0, 0, 1, 9, 9, 9, 9, 'B', 'M'};
  graphic.WriteBuffer(head, 9);
  EXPECT_FALSE(IsStreamGraphic(graphic));  // 9 bytes
  // IsStreamGraphic leaves the position at 0 (checked at 279), so without this Seek the tenth byte
  // would overwrite the first rather than be appended.
  graphic.Seek(0, TSeekOrigin::soEnd);
  graphic.WriteBuffer(head + 9, 1);
  EXPECT_TRUE(IsStreamGraphic(graphic));
  EXPECT_EQ(graphic.Position(), 0);
}

// The true argument asks for automatic indexes in field order. The record ID gets "@id", and the
// string gets two: "@@Name", which ignores case, and "@Name", which does not. The integer gets
// "@Age", while the BLOB and the bytes field get none.
TEST_F(TableStructureTest, AutoIndexesInFieldOrder)
{
  TFieldDefs fields;
  fields.Add("id", ftAutoInc);
  fields.Add("Name", ftString, 20);
  fields.Add("Age", ftInteger);
  fields.Add("Photo", ftBlob);
  fields.Add("Raw", ftBytes, 4);
  Create("Auto", fields, TIndexDefs(), true);
  TStubDataset ds;
  TDbDataManager* engine = Open("Auto", ds);
  ASSERT_NE(engine, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < engine->IndexCount(); ++i)
    names.push_back(engine->IndexHeader(i).Name);
  EXPECT_EQ(names, (std::vector<std::string>{"@id", "@@Name", "@Name", "@Age"}));
  EXPECT_EQ(engine->IndexHeader(1).AllCaseInsensitive, 1);
  EXPECT_TRUE(engine->IndexHeader(1).IsCaseInsensitive(0));
  EXPECT_FALSE(engine->IndexHeader(2).IsCaseInsensitive(0));
  engine->DisconnectDataset(&ds);
}

// A definition whose name starts with "@" is not created, and FindIndex matches names without
// regard to case.
TEST_F(TableStructureTest, IndexDefinitionsAndTheirMarkers)
{
  TFieldDefs fields;
  fields.Add("Key", ftAutoInc);
  fields.Add("Name", ftString, 20);
  fields.Add("Age", ftInteger);
  fields.Add("Memo", ftMemo);
  TIndexDefs indexes;
  indexes.Add("@skipped", "Name", {});
  indexes.Add("ByAgeDesc", "Age;Name", {ixDescending});
  auto& mixed = indexes.Add("Mixed", "Name, Age ; Key", {});
  mixed.DescFields = "age;key";
  mixed.CaseInsFields = "NAME,Age,Key";
  Create("Ix", fields, indexes);

  TStubDataset ds;
  TDbDataManager* engine = Open("Ix", ds);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->FindIndex("@skipped"), -1);
  const IndexHeaderType& desc = engine->IndexHeader(engine->FindIndex("byagedesc"));
  EXPECT_EQ(desc.AllDescending, 1);
  EXPECT_EQ(desc.Ascending[0], 0);
  EXPECT_EQ(desc.Options, ixoDescending);
  const IndexHeaderType& m = engine->IndexHeader(engine->FindIndex("Mixed"));
  // Field numbers leave out the auto-increment record ID, so Name is 0 and Age is 1, while Key is
  // stored as -1. The field list's blanks and mixed separators are accepted.
  EXPECT_EQ(m.KeyFields, (std::vector<int32_t>{0, 1, -1}));
  EXPECT_TRUE(m.IsAscending(0));
  EXPECT_FALSE(m.IsAscending(1));
  EXPECT_TRUE(m.IsAscending(2));         // the record ID stays ascending
  EXPECT_TRUE(m.IsCaseInsensitive(0));   // a string key takes the marker
  EXPECT_FALSE(m.IsCaseInsensitive(1));  // an integer key does not
  EXPECT_FALSE(m.IsCaseInsensitive(2));

  // Adding and deleting indexes on the open table.
  EXPECT_THROW(engine->AddIndexByFieldNames("MIXED", "Age", 0, "", "", false), Exception);
  try {
    engine->AddIndexByFieldNames("Nope", "Age;Missing", 0, "", "", false);
    ADD_FAILURE();
  } catch (const ETblException& e) {
    EXPECT_EQ(e.ErrorCode, 1067);
  }
  EXPECT_THROW(engine->AddIndexByFieldNames("OnMemo", "Memo", 0, "", "", false), Exception);
  const int before = engine->IndexCount();
  // The three are the record-ID index, ByAgeDesc and Mixed; "@skipped" never became one.
  EXPECT_EQ(before, 3);
  std::string temp;
  engine->AddTemporaryIndex("Age", "", "", temp);
  EXPECT_EQ(temp.rfind("$_IDX_", 0), 0u);
  EXPECT_TRUE(engine->IndexExists(temp));
  engine->SaveIndexFile();
  auto idx = ReadFileBytes(File("Ix.idx"));
  EXPECT_EQ(GetLE<int32_t>(&idx[4]), before);  // the temporary index is never stored

  EXPECT_EQ(engine->DeleteIndex("bYaGeDeSc", false), 1);
  // Deleting the second index moves the temporary one from position 3 to 2, and the stored count
  // drops without another SaveIndexFile call.
  EXPECT_EQ(engine->FindIndex(temp), 2);
  idx = ReadFileBytes(File("Ix.idx"));
  EXPECT_EQ(GetLE<int32_t>(&idx[4]), before - 1);
  engine->DisconnectDataset(&ds);
}

TEST_F(TableStructureTest, IndexDeletionsThatWouldBreakTheTableAreRefused)
{
  TFieldDefs fields;
  fields.Add("ID", ftAutoInc);
  fields.Add("N", ftInteger);
  Create("D", fields);
  {
    // aaGetDataManager hands back a manager that was never opened, and the test deletes it itself.
    TDbDataManager* closed = aaGetDataManager("D", Manager);
    try {
      closed->DeleteIndex("@ID", false);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Error in TDbDataManager.DeleteIndex - table is not opened.");
    }
    delete closed;
  }
  TStubDataset ds;
  TDbDataManager* engine = Open("D", ds);
  ASSERT_NE(engine, nullptr);
  const struct {
    const char* Name;
    const char* Message;
  } cases[] = {
      {"", "Error in TDbDataManager.DeleteIndex - name is empty."},
      {"Nope", "Error in TDbDataManager.DeleteIndex - index \"Nope\" doesn't exist!"},
      {"@ID", "TDbDataManager.DeleteIndex - the record ID index cannot be deleted!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      engine->DeleteIndex(c.Name, false);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
    EXPECT_EQ(engine->IndexCount(), 1);
  }
  // A table whose only index is not the record-ID one (an old file) keeps it too.
  engine->IndexHeader(0).Name = "Only";
  try {
    engine->DeleteIndex("Only", false);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TDbDataManager.DeleteIndex - last index deleted!");
  }
  EXPECT_EQ(engine->IndexCount(), 1);
  engine->DisconnectDataset(&ds);
}

TEST_F(TableStructureTest, IndexNameLimitDependsOnTableVersion)
{
  TFieldDefs fields;
  fields.Add("N", ftInteger);
  Create("V", fields);
  TStubDataset ds;
  TDbDataManager* engine = Open("V", ds);
  ASSERT_NE(engine, nullptr);
  // At version 4.5 a 21-character name is accepted, but at 4.49 the same length is refused. The
  // version is set back to 4.5 before disconnecting.
  engine->AddIndexByFieldNames(std::string(21, 'x'), "N", 0, "", "", true);
  engine->TableHeader().Version = 4.49;
  try {
    engine->AddIndexByFieldNames(std::string(21, 'y'), "N", 0, "", "", true);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Error in TDbDataManager.InternalAddIndex - name length > .253");
  }
  engine->TableHeader().Version = 4.5;
  engine->DisconnectDataset(&ds);
}

TEST_F(TableStructureTest, RenameAndDeleteTable)
{
  TFieldDefs fields;
  fields.Add("N", ftInteger);
  fields.Add("B", ftBlob);
  Create("Old", fields);
  Create("Taken", fields);

  TDbDataManager* engine = aaGetDataManager("Old", Manager);
  // Renaming onto an existing table's name replaces all four of its files.
  engine->RenameTable("Taken");  // overwrites the other table's files
  EXPECT_EQ(engine->TableName(), "Taken");
  for (const char* ext : {".dat", ".idx", ".bif", ".bdf"}) {
    EXPECT_FALSE(fs::exists(File(std::string("Old") + ext)));
    EXPECT_TRUE(fs::exists(File(std::string("Taken") + ext)));
  }
  // In a directory store, a name in other letter case is another file.
  engine->RenameTable("taken");
  EXPECT_TRUE(fs::exists(File("taken.dat")));
  EXPECT_FALSE(fs::exists(File("Taken.dat")));
  engine->DeleteTable();
  for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
    EXPECT_FALSE(fs::exists(File(std::string("taken") + ext)));
  // A second DeleteTable after the files are gone does not throw, and the manager is freed by the
  // test.
  engine->DeleteTable();  // missing files are passed over
  delete engine;
}

}  // namespace
