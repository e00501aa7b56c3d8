/*
 * Exercises TDbDataManager through the EngineTest fixture: tables are created, raw record images
 * are appended to their files, files are damaged byte by byte, and the engine is then opened for
 * stub datasets to check result codes, messages, index order and which files get rewritten.
 * CreatePeople, PeopleLayout and RandomPeople build matching tables and rows, and
 * ExpectIndexesSorted checks each built index as a sorted permutation of record numbers. Each test
 * pairs an open (Open or aaGetDataManager) with DisconnectDataset or delete, and several check
 * that RegisteredDataManagers is empty afterwards.
 */
#include "tables/engine/DataManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <unistd.h>

#include "EngineFixture.h"
#include "RecordImage.h"
#include "platform/cipher/Cipher.h"
#include "platform/runtime/Exception.h"
#include "storage/base/Collation.h"
#include "storage/compression/Compression.h"
#include "tables/engine/IndexFile.h"

namespace {

class DataManagerTest : public EngineTest {
protected:
  // Table "T": string Name(10), integer Age, date-time When, BLOB Photo; AutoIndexes.
  void CreatePeople(const std::string& table = "T")
  {
    // The ID field is not one of the stored record fields: PeopleLayout has no column for it and
    // InternalGetFieldNo gives -1 for "id", so Name is field 0 and Age field 1.
    TFieldDefs fields;
    fields.Add("ID", ftAutoInc);
    fields.Add("Name", ftString, 10);
    fields.Add("Age", ftInteger);
    fields.Add("When", ftDateTime);
    fields.Add("Photo", ftBlob);
    // The final true asks for automatic indexes; the stale-index test counts five of them: @ID,
    // @@Name, @Name, @Age and @When, with none for the BLOB.
    Create(table, fields, TIndexDefs(), true);
  }
  TRecordLayout PeopleLayout() const
  {
    // Must list the fields in the same order and sizes as CreatePeople. Name takes 11 bytes for 10
    // characters, and the BLOB takes no bytes in the record.
    return TRecordLayout({MakeField("Name", ftString, 11), MakeField("Age", ftInteger, 4),
                          MakeField("When", ftDateTime, 8), MakeField("Photo", ftBlob, 0)});
  }
  // Row i gets ID i + 1. The generator is seeded, so a seed always gives the same rows. Each field
  // is left blank with some chance (one in four for Name and Age, one in three for When). Names
  // include case variants and an empty string, ages run from -3 to 3 and When takes five values,
  // so every index meets many duplicates and NULLs.
  std::vector<std::vector<uint8_t>> RandomPeople(int count, unsigned seed)
  {
    const TRecordLayout layout = PeopleLayout();
    std::mt19937 rng(seed);
    const char* names[] = {"ann", "Ann", "bob", "", "zed", "Bob"};
    std::vector<std::vector<uint8_t>> rows;
    for (int i = 0; i < count; ++i) {
      auto r = layout.Blank(i + 1);
      if (rng() % 4)
        layout.SetText(r, 0, names[rng() % 6]);
      if (rng() % 4)
        layout.Set<int32_t>(r, 1, static_cast<int32_t>(rng() % 7) - 3);
      if (rng() % 3)
        layout.Set<double>(r, 2, 693594.0 * 86400000.0 + double(rng() % 5) * 1000.0);
      rows.push_back(std::move(r));
    }
    return rows;
  }
  enum class ReadOnlyBy { Request, Store, FileMode };
  void OpenReadOnlyAndCompare(ReadOnlyBy how);
  // Checks every index. Its list must have one entry per record, and each entry must be a distinct
  // record number in [0, count), which makes the list a permutation. Then each pair of neighbours
  // must not make KeyCompare over all the index's key fields give -1.
  void ExpectIndexesSorted(TDbDataManager& engine)
  {
    const int32_t count = engine.TableHeader().RecordCount;
    for (int ix = 0; ix < engine.IndexCount(); ++ix) {
      SCOPED_TRACE(engine.IndexHeader(ix).Name);
      ASSERT_TRUE(engine.IndexBuilt(ix));
      TIndexList& array = engine.IndexArray(ix);
      ASSERT_EQ(array.Count(), count);
      // Marks each record number as it is met, so a number listed twice fails the check.
      std::vector<bool> seen(static_cast<size_t>(count));
      for (int32_t k = 0; k < count; ++k) {
        ASSERT_GE(array[k], 0);
        ASSERT_LT(array[k], count);
        ASSERT_FALSE(seen[static_cast<size_t>(array[k])]);
        seen[static_cast<size_t>(array[k])] = true;
      }
      for (int32_t k = 1; k < count; ++k) {
        std::vector<uint8_t> prev(engine.GetRecordBuffer(array[k - 1]),
                                  engine.GetRecordBuffer(array[k - 1]) + engine.Geometry().RecordSize);
        ASSERT_NE(engine.KeyCompare(prev.data(), engine.GetRecordBuffer(array[k]), ix, engine.IndexHeader(ix).KeyCount(), 0), -1)
            << "at " << k;
      }
    }
  }
};

// The Open helper deletes the engine when ConnectDataset fails, so a failed open must leave
// nothing registered.
TEST_F(DataManagerTest, MissingDataFileGivesCodeMinusOneAndNoConnection)
{
  TStubDataset ds;
  int code = 0;
  EXPECT_EQ(Open("Nothing", ds, &code), nullptr);
  EXPECT_EQ(code, otNoDataFile);
  EXPECT_TRUE(RegisteredDataManagers().empty());
}

// A T.bif with one BLOB record whose one value has one part (T.bdf holds one 512-byte block in
// the tests below).
std::vector<uint8_t> OneBlobValue(int32_t firstBlock, int32_t blockCount, int32_t storedSize)
{
  // The .bif file is a 4-byte little-endian plain size followed by the compressed header image.
  // One field per record and one BlobMap entry for header 0 give one value with a single part of
  // blockCount blocks starting at firstBlock. With the 512-byte T.bdf, (0, 1, 512) fits, (3, 1,
  // 100) starts outside the file and (0, 1, 513) needs more than its one block.
  TBlobHeaders blobs;
  blobs.FileHeader.FieldsPerRecord = 1;
  blobs.Headers.SetCount(1);
  blobs.BlobMap.SetCount(1);
  blobs.BlobMap[0] = 0;
  blobs.Headers.Header(0).StoredSize = storedSize;
  blobs.Headers.Header(0).PlainSize = storedSize;
  blobs.Headers.PartList(0) = {{firstBlock, blockCount}};
  const std::vector<uint8_t> image = EncodeBlobImage(blobs);
  void* out = nullptr;
  int outSize = 0;
  // aaCompressBuffer allocates out, which is released with aaFreeBuffer once it has been copied
  // behind the size prefix.
  EXPECT_TRUE(aaCompressBuffer(image.data(), static_cast<int>(image.size()), out, clFastest, outSize));
  std::vector<uint8_t> file(4 + static_cast<size_t>(outSize));
  PutLE<int32_t>(file.data(), static_cast<int32_t>(image.size()));
  std::memcpy(file.data() + 4, out, static_cast<size_t>(outSize));
  aaFreeBuffer(out);
  return file;
}

// Each case recreates T with a zeroed 512-byte T.bdf, applies one damage and expects the open to
// fail with its code and to leave no engine registered. A missing .bif gives otOpenFailed, while
// an empty or unreadable one gives otBlobHeadersFailed.
TEST_F(DataManagerTest, OpenCodesForDamagedFiles)
{
  struct Case {
    const char* Label;
    std::function<void(const fs::path&)> Damage;  // given the directory
    int Code;
  };
  // Overwrites bytes of T.dat in place at a fixed offset and keeps the file length, so only the
  // header value named by the case label changes.
  auto patchDat = [](const fs::path& dir, size_t offset, const std::vector<uint8_t>& bytes) {
    auto dat = ReadFileBytes(dir / "T.dat");
    std::copy(bytes.begin(), bytes.end(), dat.begin() + static_cast<long>(offset));
    WriteFileBytes(dir / "T.dat", dat);
  };
  auto doubleBytes = [](double v) {
    std::vector<uint8_t> b(8);
    PutLE<double>(b.data(), v);
    return b;
  };
  auto intBytes = [](int32_t v) {
    std::vector<uint8_t> b(4);
    PutLE<int32_t>(b.data(), v);
    return b;
  };
  const Case cases[] = {
      {"empty data file", [](const fs::path& d) { WriteFileBytes(d / "T.dat", {}); }, otOpenFailed},
      {"data file of 30 bytes", [](const fs::path& d) { WriteFileBytes(d / "T.dat", std::vector<uint8_t>(30, 0)); }, otOpenFailed},
      {"version 4.6", [&](const fs::path& d) { patchDat(d, 268, doubleBytes(4.6)); }, otOpenFailed},
      {"negative field count", [&](const fs::path& d) { patchDat(d, 260, intBytes(-1)); }, otOpenFailed},
      {"field count beyond the file", [&](const fs::path& d) { patchDat(d, 260, intBytes(1000)); }, otOpenFailed},
      {"record count beyond the file", [&](const fs::path& d) { patchDat(d, 264, intBytes(5)); }, otOpenFailed},
      {"negative record count", [&](const fs::path& d) { patchDat(d, 264, intBytes(-5)); }, otOpenFailed},
      {"huge field size", [&](const fs::path& d) { patchDat(d, 284 + 259, intBytes(0x7FFFFFFF)); }, otOpenFailed},
      {"integer field of one byte", [&](const fs::path& d) { patchDat(d, 284 + 267 + 259, intBytes(1)); }, otOpenFailed},
      {"blob headers not compressed", [](const fs::path& d) { WriteFileBytes(d / "T.bif", {24, 0, 0, 0, 1, 2, 3}); }, otBlobHeadersFailed},
      {"blob headers empty", [](const fs::path& d) { WriteFileBytes(d / "T.bif", {}); }, otBlobHeadersFailed},
      {"blob headers missing", [](const fs::path& d) { fs::remove(d / "T.bif"); }, otOpenFailed},
      {"blob part beyond the data file", [](const fs::path& d) { WriteFileBytes(d / "T.bif", OneBlobValue(3, 1, 100)); }, otBlobHeadersFailed},
      {"stored size beyond its blocks", [](const fs::path& d) { WriteFileBytes(d / "T.bif", OneBlobValue(0, 1, 513)); }, otBlobHeadersFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    CreatePeople();
    WriteFileBytes(File("T.bdf"), std::vector<uint8_t>(512, 0));
    c.Damage(Dir);
    TStubDataset ds;
    int code = 0;
    EXPECT_EQ(Open("T", ds, &code), nullptr);
    EXPECT_EQ(code, c.Code);
    EXPECT_TRUE(RegisteredDataManagers().empty());
  }
  // The same value inside the data file opens.
  CreatePeople();
  WriteFileBytes(File("T.bdf"), std::vector<uint8_t>(512, 0));
  WriteFileBytes(File("T.bif"), OneBlobValue(0, 1, 512));
  TStubDataset ds;
  TDbDataManager* engine = Open("T", ds);
  ASSERT_NE(engine, nullptr);
  // Disconnecting the only dataset ends the engine's use; this test deletes nothing itself.
  engine->DisconnectDataset(&ds);
}

// A header of 120 bytes is read by the old layout, with the version at byte 40. A version above
// the current 4.50 and one far below it give two different messages.
TEST_F(DataManagerTest, VersionMessagesOfAnOldLayoutHeader)
{
  CreatePeople();
  const struct {
    double Version;
    const char* Message;
  } cases[] = {
      {4.6, "Error in TDbDataManager.OpenTable - Invalid db engine version in file T.dat (version = 4.60, "
            "internalCurrentVersion = 4.50) !"},
      {0.5, "Error opening table - invalid version = 0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Version);
    std::vector<uint8_t> old(120, 0);  // too short for the current header's version offset
    PutLE<double>(&old[40], c.Version);
    WriteFileBytes(File("T.dat"), old);
    // The engine is made directly and OpenFiles is called without a dataset, so the exception text
    // can be compared. Because no dataset owns the engine, the test must call CloseFiles and
    // delete it itself.
    TDbDataManager* engine = aaGetDataManager("T", Manager);
    try {
      engine->OpenFiles(false);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
    engine->CloseFiles();
    delete engine;
  }
}

TEST_F(DataManagerTest, OldLayoutTableOpensWithItsGeometry)
{
  // Version 2.2: a 56-byte header, 32-byte field headers, one integer field, two records.
  std::vector<uint8_t> dat(56 + 32, 0);
  PutLE<int32_t>(&dat[0], 2);
  dat[4] = 0;  // empty ID-field name reads as "id"
  PutLE<int32_t>(&dat[28], 1);
  PutLE<int32_t>(&dat[32], 2);
  PutLE<double>(&dat[40], 2.2);
  dat[48] = 0xF0;
  dat[56] = 1;
  dat[57] = 'N';
  dat[56 + 21] = ftInteger;
  PutLE<int32_t>(&dat[56 + 24], 4);
  // The layout is built for version 2.2, so Blank and Set give record images in the old geometry
  // the engine must find.
  const TRecordLayout layout({MakeField("N", ftInteger, 4)}, 2.2);
  // The records are written with ID 9 first and ID 4 second, so the @ID index must list record 1
  // before record 0.
  for (int32_t v : {9, 4}) {
    auto r = layout.Blank(v);
    layout.Set<int32_t>(r, 0, v);
    dat.insert(dat.end(), r.begin(), r.end());
  }
  WriteFileBytes(File("Old.dat"), dat);
  // An empty index file makes the engine build its automatic indexes from the header alone; this
  // table has only the ID index.
  WriteFileBytes(File("Old.idx"), {});
  TStubDataset ds;
  TDbDataManager* engine = Open("Old", ds);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->TableHeader().IdFieldName, "id");
  // RecordsOffset 88 is the 56-byte header plus one 32-byte field header, and RecordSize is the
  // 4-byte integer plus 32 more bytes per record.
  EXPECT_EQ(engine->Geometry().RecordsOffset, 88);
  EXPECT_EQ(engine->Geometry().RecordSize, 4 + 32);
  ASSERT_EQ(engine->IndexCount(), 1);
  EXPECT_EQ(engine->IndexArray(0)[0], 1);  // ID 4 before ID 9
  engine->DisconnectDataset(&ds);
}

// AppendRecords moves the change counter past the one stored in T.idx. The first open therefore
// rebuilds every index, and the close writes a new file whose first int32 is the table's counter.
// On the second open the counters match, the stored arrays are used, and the file is written back
// byte for byte.
TEST_F(DataManagerTest, StaleIndexFileIsRebuiltAndRewrittenOnClose)
{
  CreatePeople();
  AppendRecords("T", RandomPeople(300, 7));
  const auto staleIdx = ReadFileBytes(File("T.idx"));
  TStubDataset ds;
  TDbDataManager* engine = Open("T", ds);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->IndexCount(), 5);  // @ID, @@Name, @Name, @Age, @When (no Photo)
  ExpectIndexesSorted(*engine);
  const int32_t counter = engine->TableHeader().ChangeCounter;
  engine->DisconnectDataset(&ds);
  const auto idx = ReadFileBytes(File("T.idx"));
  EXPECT_NE(idx, staleIdx);
  EXPECT_EQ(GetLE<int32_t>(&idx[0]), counter);

  // Opened again with a matching counter, the arrays are taken from the file as they are.
  TStubDataset again;
  engine = Open("T", again);
  ASSERT_NE(engine, nullptr);
  ExpectIndexesSorted(*engine);
  engine->DisconnectDataset(&again);
  EXPECT_EQ(ReadFileBytes(File("T.idx")), idx);
}

// Random rows with duplicates and NULLs: every kind of index is a sorted permutation.
TEST_F(DataManagerTest, EveryIndexKindIsASortedPermutationOfTheRecords)
{
  // Three seeds of 500 rows each. The extra indexes combine descending order, several key fields,
  // and ID as a trailing key, and a temporary index is added as well.
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    CreatePeople();
    AppendRecords("T", RandomPeople(500, seed));
    TStubDataset ds;
    TDbDataManager* engine = Open("T", ds);
    ASSERT_NE(engine, nullptr);
    engine->AddIndexByFieldNames("NameAgeDesc", "Name;Age", ixoDescending, "", "", true);
    engine->AddIndexByFieldNames("Mixed", "Age;Name;When", 0, "Name", "Name", true);
    engine->AddIndexByFieldNames("WhenThenId", "When;ID", 0, "When", "", true);
    std::string temp;
    engine->AddTemporaryIndex("Name;When", "When", "Name", temp);
    ExpectIndexesSorted(*engine);
    engine->RebuildAllIndexes();
    ExpectIndexesSorted(*engine);
    // A table beyond the sort's memory budget is sorted through the record cache.
    SetIndexSortMemoryBudget(0);
    engine->RebuildAllIndexes();
    SetIndexSortMemoryBudget(int64_t(256) << 20);
    ExpectIndexesSorted(*engine);
    engine->DisconnectDataset(&ds);
  }
}

// Progress calls are counted on the stub dataset. The open rebuild gives one finish and no start.
// The "Quiet" index adds nothing while reports are suppressed, since the sum stays at 1. "Loud"
// adds a start and a finish, and RebuildAllIndexes adds only a finish, making 1 start and 3
// finishes.
TEST_F(DataManagerTest, BuildProgressReachesDatasetsOnlyWhenAllowed)
{
  CreatePeople();
  AppendRecords("T", RandomPeople(20, 4));
  TStubDataset ds;
  TDbDataManager* engine = Open("T", ds);
  ASSERT_NE(engine, nullptr);
  // The stale index file was rebuilt at open: one finish report for the whole rebuild, no start.
  EXPECT_EQ(ds.Starts, 0);
  EXPECT_EQ(ds.Finishes, 1);
  engine->AddIndexByFieldNames("Quiet", "Age", 0, "", "", true);
  EXPECT_EQ(ds.Starts + ds.Finishes, 1);
  engine->SetSuppressBuildProgress(false);
  engine->AddIndexByFieldNames("Loud", "Age", 0, "", "", true);
  EXPECT_EQ(ds.Starts, 1);
  EXPECT_EQ(ds.Finishes, 2);
  engine->RebuildAllIndexes();
  EXPECT_EQ(ds.Starts, 1);
  EXPECT_EQ(ds.Finishes, 3);
  engine->DisconnectDataset(&ds);
}

// Damage found while the headers are read leaves only the @ID index. Damage found later, such as
// an index count past the end of the file or bad record numbers in the arrays, brings back all
// five automatic indexes. Either way the lists must come out sorted.
TEST_F(DataManagerTest, UnusableIndexFilesAreRebuiltWithAutomaticIndexes)
{
  struct Case {
    const char* Label;
    std::function<void(std::vector<uint8_t>&)> Damage;
    int ExpectedIndexes;  // the automatic ones come back only when the file named more than one
  };
  const Case cases[] = {
      {"15 bytes", [](std::vector<uint8_t>& b) { b.resize(15); }, 1},
      {"index count 0", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[4], 0); }, 1},
      {"empty first name", [](std::vector<uint8_t>& b) { b[16] = 0; }, 1},
      {"key count 0", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[16 + 256], 0); }, 1},
      {"key count huge", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[16 + 256], 0x7FFFFFFF); }, 1},
      {"key field out of range", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[16 + 260], 99); }, 1},
      {"index count beyond the file", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[4], 1000); }, 5},
      {"record number out of range", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[b.size() - 4], 12345); }, 5},
      {"negative record number", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[b.size() - 4], -1); }, 5},
      {"record number twice", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[b.size() - 4], GetLE<int32_t>(&b[b.size() - 8])); }, 5},
      {"arrays cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 2); }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    CreatePeople();
    AppendRecords("T", RandomPeople(40, 3));
    {
      TStubDataset ds;  // writes a good index file with arrays
      TDbDataManager* engine = Open("T", ds);
      ASSERT_NE(engine, nullptr);
      engine->DisconnectDataset(&ds);
    }
    auto idx = ReadFileBytes(File("T.idx"));
    c.Damage(idx);
    WriteFileBytes(File("T.idx"), idx);
    TStubDataset ds;
    TDbDataManager* engine = Open("T", ds);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->IndexCount(), c.ExpectedIndexes);
    EXPECT_EQ(engine->IndexHeader(0).Name, "@ID");
    ExpectIndexesSorted(*engine);
    engine->DisconnectDataset(&ds);
    // The rewritten file must be longer than the 15 bytes of the shortest damaged case.
    EXPECT_GT(fs::file_size(File("T.idx")), 15u);
  }
}

// Index headers are read from the start of the file and the lists after them; a file whose
// headers alone run to tens of kilobytes must still give back every stored list as it is.
TEST_F(DataManagerTest, StoredListsBehindManyIndexHeadersAreUsedAsStored)
{
  CreatePeople();
  AppendRecords("T", RandomPeople(40, 5));
  std::vector<std::vector<int32_t>> lists;
  {
    TStubDataset ds;
    TDbDataManager* engine = Open("T", ds);
    ASSERT_NE(engine, nullptr);
    // Adds 80 indexes to the five automatic ones, giving 85 stored lists of 40 entries each.
    for (int i = 0; i < 80; ++i)
      engine->AddIndexByFieldNames("Ix" + std::to_string(i), i % 2 ? "Age;Name" : "When;ID", 0,
                                   i % 3 ? "" : "Name", "", true);
    // Saves the lists with the current counter, so the next open takes them from the file.
    engine->SaveIndexFile();
    for (int i = 0; i < engine->IndexCount(); ++i)
      lists.emplace_back(engine->IndexArray(i).Items(), engine->IndexArray(i).Items() + 40);
    engine->DisconnectDataset(&ds);
  }
  // Ensures the headers alone exceed 20000 bytes: for 85 lists, 40 * 4 * 85 = 13600 bytes of
  // arrays, so the file must be over 33600 bytes.
  ASSERT_GT(fs::file_size(File("T.idx")), 20000u + 40u * 4u * lists.size());
  TStubDataset ds;
  TDbDataManager* engine = Open("T", ds);
  ASSERT_NE(engine, nullptr);
  // Any rebuild would report a finish to the dataset, so zero finishes shows the stored lists were
  // used.
  EXPECT_EQ(ds.Finishes, 0) << "the stored lists were rebuilt";
  ASSERT_EQ(engine->IndexCount(), static_cast<int>(lists.size()));
  for (int i = 0; i < engine->IndexCount(); ++i)
    EXPECT_EQ(std::vector<int32_t>(engine->IndexArray(i).Items(), engine->IndexArray(i).Items() + 40),
              lists[static_cast<size_t>(i)]) << "index " << i;
  engine->DisconnectDataset(&ds);
}

TEST_F(DataManagerTest, StrayBytesAfterTheLastRecordAreCut)
{
  CreatePeople();
  AppendRecords("T", RandomPeople(3, 1));
  const auto good = ReadFileBytes(File("T.dat"));
  auto longer = good;
  longer.insert(longer.end(), 17, 0xEE);
  WriteFileBytes(File("T.dat"), longer);
  TStubDataset ds;
  TDbDataManager* engine = Open("T", ds);
  ASSERT_NE(engine, nullptr);
  // A writable open truncates T.dat back to the header and records, dropping the 17 stray bytes.
  EXPECT_EQ(fs::file_size(File("T.dat")), good.size());
  engine->DisconnectDataset(&ds);
}

// Prepares a table that a writable open would change in two ways, records all four files, then
// opens it read-only in one of three ways. After both datasets disconnect, every file must be
// unchanged byte for byte.
void DataManagerTest::OpenReadOnlyAndCompare(ReadOnlyBy how)
{
  {
    CreatePeople();
    AppendRecords("T", RandomPeople(50, 9));  // the index file is now stale
    auto dat = ReadFileBytes(File("T.dat"));
    dat.insert(dat.end(), 5, 0xAB);  // and there are stray bytes
    WriteFileBytes(File("T.dat"), dat);
    // Both the stale index file and the stray bytes would be rewritten by a writable open.
    std::map<std::string, std::vector<uint8_t>> before;
    for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
      before[ext] = ReadFileBytes(File(std::string("T") + ext));
    TStubDataset first, second;
    if (how == ReadOnlyBy::FileMode) {
      for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
        fs::permissions(File(std::string("T") + ext), fs::perms::owner_read);
      // If the data file is still writable, the process ignores file modes and the case cannot be
      // tested, so it is skipped.
      if (::access(File("T.dat").c_str(), W_OK) == 0)
        GTEST_SKIP() << "running with privileges that ignore file modes";
    } else if (how == ReadOnlyBy::Store) {
      Manager->ReadOnly = true;  // as for the running executable's own database
    } else {
      first.ReadOnlyFlag = true;
    }
    TDbDataManager* engine = Open("T", first);
    ASSERT_NE(engine, nullptr);
    // In every mode the first dataset ends up read-only: either it asked, or the engine set it
    // through EngineSetReadOnly.
    EXPECT_TRUE(first.ReadOnlyFlag);
    EXPECT_TRUE(engine->ReadOnly());
    ExpectIndexesSorted(*engine);
    EXPECT_EQ(engine->ConnectDataset(&second), otOk);
    // Files that opened read-only make every dataset read-only; a request does not.
    EXPECT_EQ(second.ReadOnlyFlag, how != ReadOnlyBy::Request);
    engine->DisconnectDataset(&second);
    engine->DisconnectDataset(&first);
    for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
      EXPECT_EQ(ReadFileBytes(File(std::string("T") + ext)), before.at(ext)) << ext;
  }
}

TEST_F(DataManagerTest, TableOpenedReadOnlyByRequestIsNeverModified)
{
  OpenReadOnlyAndCompare(ReadOnlyBy::Request);
}

TEST_F(DataManagerTest, TableInReadOnlyStoreIsNeverModified)
{
  OpenReadOnlyAndCompare(ReadOnlyBy::Store);
}

TEST_F(DataManagerTest, TableInReadOnlyFilesIsNeverModified)
{
  OpenReadOnlyAndCompare(ReadOnlyBy::FileMode);
}

TEST_F(DataManagerTest, RegistryMatchesNamesAsTheStoreFindsThem)
{
  CreatePeople("Data");
  CreatePeople("data");
  TDbDataManager* upper = aaGetDataManager("Data", Manager);
  // A second request for the same name and manager returns the registered engine rather than a new
  // one.
  EXPECT_EQ(aaGetDataManager("Data", Manager), upper);
  // A directory store holds Data.dat and data.dat as two files: two engines.
  TDbDataManager* lower = aaGetDataManager("data", Manager);
  EXPECT_NE(lower, upper);

  // The memory store finds names whatever their case: one engine.
  TDbDatabaseManager memory("MEMORY", fsmMemory);
  TDbDataManager* m1 = aaGetDataManager("Data", &memory);
  EXPECT_EQ(aaGetDataManager("DATA", &memory), m1);
  EXPECT_NE(m1, upper);
  // A null manager is refused with an exception.
  EXPECT_THROW(aaGetDataManager("Data", nullptr), Exception);
  // None of these engines has a dataset, so the test deletes each one.
  delete m1;
  delete lower;
  delete upper;
}

// A second dataset must agree with the open table on the InMemory and Temporary modes and on the
// password. Each mismatch throws, and the first dataset stays the only one connected.
TEST_F(DataManagerTest, SecondDatasetMustMatchTheStoreMode)
{
  CreatePeople();
  TStubDataset plain, inMemory, temporary;
  inMemory.InMemory = true;
  temporary.Temporary = true;
  TDbDataManager* engine = Open("T", plain);
  ASSERT_NE(engine, nullptr);
  try {
    engine->ConnectDataset(&inMemory);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TDbDataManager.ConnectDataset - Cannot open dataset in both InMemory and other modes.");
  }
  EXPECT_THROW(engine->ConnectDataset(&temporary), Exception);
  TStubDataset otherPassword;
  otherPassword.Encrypted = true;
  otherPassword.Password = "x";
  try {
    engine->ConnectDataset(&otherPassword);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TDbDataManager.ConnectDataset - Inavlid password for table \"T\"");
  }
  EXPECT_EQ(engine->ConnectedDatasetCount(), 1);
  engine->DisconnectDataset(&plain);
}

TEST_F(DataManagerTest, EncryptedTablePasswordCheck)
{
  TFieldDefs fields;
  fields.Add("Name", ftString, 10);
  {
    // EncryptedSetting must be set before CreateTable so the table is created encrypted.
    TDbDataManager* engine = aaGetDataManager("Secret", Manager);
    engine->EncryptedSetting = true;
    engine->CreateTable(fields, TIndexDefs(), 1000, false);
    delete engine;
  }
  // No records yet: any non-empty password is valid, an empty one never.
  TStubDataset empty;
  int code = 0;
  EXPECT_EQ(Open("Secret", empty, &code), nullptr);
  EXPECT_EQ(code, otInvalidPassword);
  TStubDataset any;
  any.Password = "whatever";
  TDbDataManager* engine = Open("Secret", any, &code);
  ASSERT_NE(engine, nullptr);
  engine->DisconnectDataset(&any);

  // One enciphered record with its CRC text.
  const TRecordLayout layout({MakeField("Name", ftString, 11)});
  auto record = layout.Blank(1);
  layout.SetText(record, 0, "hidden");
  // The CRC of the 11 name bytes is stored at CrcOffset, and then the name bytes are enciphered
  // with "right". The open checks a password against this record, so "wrong" fails with
  // otInvalidPassword and "right" reads back "hidden".
  CountBufferCrc(record.data(), 11, record.data() + layout.Geometry().CrcOffset());
  ASSERT_TRUE(PageEncrypt(record.data(), 11, "right"));
  AppendRecords("Secret", {record});

  TStubDataset wrong;
  wrong.Password = "wrong";
  EXPECT_EQ(Open("Secret", wrong, &code), nullptr);
  EXPECT_EQ(code, otInvalidPassword);
  TStubDataset right;
  right.Password = "right";
  engine = Open("Secret", right, &code);
  ASSERT_NE(engine, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(engine->GetRecordBuffer(0)), "hidden");
  engine->DisconnectDataset(&right);
}

TEST_F(DataManagerTest, BlobRecordsFollowTheRecordCount)
{
  CreatePeople();
  AppendRecords("T", RandomPeople(4, 5));
  TStubDataset ds;
  TDbDataManager* engine = Open("T", ds);
  ASSERT_NE(engine, nullptr);
  // AppendRecords wrote no BLOB headers. The open grows the BLOB map to the record count of 4, and
  // the close stores 24 + 4 * 32 = 152 plain bytes.
  EXPECT_EQ(engine->BlobHeaders().BlobMap.Count(), 4);
  engine->DisconnectDataset(&ds);
  // The BLOB header file now holds four empty BLOB records: 24 + 4 * 32 plain bytes.
  const auto bif = ReadFileBytes(File("T.bif"));
  EXPECT_EQ(GetLE<int32_t>(&bif[0]), 24 + 4 * 32);
}

TEST_F(DataManagerTest, LongestIdFieldNameStillGetsItsIndex)
{
  CreatePeople();
  auto dat = ReadFileBytes(File("T.dat"));
  // The ID field name fills all 255 bytes, so "@" plus the name would be 256 characters. The index
  // name keeps only 254 of them, and its key field -1 is the ID field, as InternalGetFieldNo gives
  // -1 for "id".
  dat[4] = 255;  // the whole name field: "@" + name no longer fits an index name
  std::fill(dat.begin() + 5, dat.begin() + 260, 'k');
  WriteFileBytes(File("T.dat"), dat);
  WriteFileBytes(File("T.idx"), {});
  TStubDataset ds;
  TDbDataManager* engine = Open("T", ds);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->IndexHeader(0).Name, "@" + std::string(254, 'k'));
  EXPECT_EQ(engine->IndexHeader(0).KeyFields, std::vector<int32_t>{-1});
  engine->DisconnectDataset(&ds);
}

// These are globals because the message callback is a lambda without captures, so it records
// through them.
int gMessages = 0;
std::string gLastMessage;

TEST_F(DataManagerTest, CloseWhoseFlushFailsShowsOneMessageAndStillFreesTheTable)
{
  CreatePeople();
  TStubDataset ds;
  TDbDataManager* engine = Open("T", ds);
  ASSERT_NE(engine, nullptr);
  // Raising the counter gives the close something to flush, and closing the data file makes that
  // flush fail. The disconnect must show exactly one message and still unregister the engine.
  ++engine->TableHeader().ChangeCounter;  // something to write back
  engine->DataFile()->Close();             // and a file that can no longer be written
  gMessages = 0;
  SetEngineMessageBox([](const std::string& text) {
    ++gMessages;
    gLastMessage = text;
  });
  engine->DisconnectDataset(&ds);
  // Resets the callback so later tests do not count into these globals.
  SetEngineMessageBox(nullptr);
  EXPECT_EQ(gMessages, 1);
  EXPECT_EQ(gLastMessage, "TDbDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other application.");
  EXPECT_TRUE(RegisteredDataManagers().empty());
}

TEST_F(DataManagerTest, FieldNumbersByName)
{
  CreatePeople();
  TStubDataset ds;
  TDbDataManager* engine = Open("T", ds);
  ASSERT_NE(engine, nullptr);
  // Names match regardless of case, as "AGE" gives 1. The ID field gives -1, and an unknown name
  // gives -2, or throws when the second argument is true.
  EXPECT_EQ(engine->InternalGetFieldNo("id", false), -1);
  EXPECT_EQ(engine->InternalGetFieldNo("AGE", false), 1);
  EXPECT_EQ(engine->InternalGetFieldNo("nope", false), -2);
  try {
    engine->InternalGetFieldNo("nope", true);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Error in TDbDataManager.InternalGetFieldNo - field \"nope\" not found!");
  }
  engine->DisconnectDataset(&ds);
}

}  // namespace

// A table records the collation that ordered its indexes: a new one the user's, and one that has
// none gets the one its indexes are rebuilt by. One that records none, read where text is in a
// double-byte code page, was sorted by the order those code pages had before they compared by
// characters: it is sorted again at open.
TEST_F(DataManagerTest, ATableRecordsTheCollationOfItsIndexes)
{
  // The destructor puts the en_US collation back even when an assertion ends the test early, so
  // later tests do not run under Japanese.
  struct TRestore {
    ~TRestore() { InitCollationForLocale("en_US"); }
  } restore;
  InitCollationForLocale("en_US");
  CreatePeople();
  const TRecordLayout layout = PeopleLayout();
  std::vector<std::vector<uint8_t>> rows;
  // 0xB1 is a plus-minus sign in code page 1252 (before the letters), a half-width katakana in
  // 932 (after them).
  for (const char* name : {"z", "\xB1", "a", "\xB1" "a", "Z", "\x83\x41"}) {
    rows.push_back(layout.Blank(static_cast<int32_t>(rows.size()) + 1));
    layout.SetText(rows.back(), 0, name);
  }
  AppendRecords("T", rows);
  {
    TStubDataset ds;
    TDbDataManager* engine = Open("T", ds);
    ASSERT_NE(engine, nullptr);
    // A new table records the current collation, en_US with code page 1252, when it is first
    // opened.
    EXPECT_EQ(engine->TableHeader().Collation, "en_US/1252");
    engine->SaveIndexFile();
    engine->DisconnectDataset(&ds);
  }
  std::vector<uint8_t> dat = ReadFileBytes(File("T.dat"));
  // The recorded name is checked in the raw file, starting 5 bytes into the collation slot.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dat[TableFormat::kOffCollation + 5]), 10), "en_US/1252");
  // Read under Japanese, the table keeps its own order.
  InitCollationForLocale("ja_JP", true, 932);
  {
    TStubDataset ds;
    TDbDataManager* engine = Open("T", ds);
    ASSERT_NE(engine, nullptr);
    // Under ja_JP the engine keeps the collation recorded in the file, so the stored lists stay
    // valid and nothing is rebuilt.
    EXPECT_EQ(&engine->Collation(), &CollationFor("en_US", 1252));
    EXPECT_EQ(ds.Finishes, 0) << "the stored lists were rebuilt";
    ExpectIndexesSorted(*engine);
    engine->DisconnectDataset(&ds);
  }
  // Without its record (as an older program wrote it) it is sorted again by the user's order.
  std::fill(&dat[TableFormat::kOffCollation], &dat[TableFormat::kOffCollation + TableFormat::kCollationSlotSize], 0);
  WriteFileBytes(File("T.dat"), dat);
  TStubDataset ds;
  TDbDataManager* engine = Open("T", ds);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->TableHeader().Collation, "ja_JP/932");
  EXPECT_EQ(&engine->Collation(), &CurrentCollation());
  ExpectIndexesSorted(*engine);
  engine->DisconnectDataset(&ds);
}
