/*
 * Tests the plain file stores, first through their common interface and then each kind on its own.
 * StoreModeTest runs the same checks against every store built by StoreCases(). Each case's flags
 * (Mode, CaseInsensitive, ReopenGivesSameFile, ListKeepsExtension) decide which behaviour is
 * expected. The later suites cover directory, temporary and memory stores and locale lower-casing.
 * Small helpers build numbered byte patterns, read a whole file back, and capture an exception's
 * message.
 */
#include "storage/stores/PlainFileStores.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>

#include "StoreCases.h"
#include "TempDir.h"
#include "platform/runtime/Exception.h"
#include "platform/system/UserLocale.h"

namespace {

// Element i holds (i + 1) mod 256, because the uint8_t counter wraps. For example, element 4995 is
// 4996 mod 256 = 132.
std::vector<uint8_t> Pattern(size_t n)
{
  std::vector<uint8_t> data(n);
  std::iota(data.begin(), data.end(), uint8_t(1));
  return data;
}

// Sizes the buffer from GetSize and rewinds before reading. ReadBuffer throws if fewer bytes
// arrive, and the position is left at the end.
std::vector<uint8_t> ReadAll(TAbstractFile& file)
{
  std::vector<uint8_t> data(size_t(file.GetSize()));
  file.SetPosition(0);
  file.ReadBuffer(data.data(), int32_t(data.size()));
  return data;
}

// Returns the Exception's message, or "(no exception)" when none was thrown. Exceptions of other
// types pass through.
std::string MessageOf(const std::function<void()>& action)
{
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

class StoreModeTest : public ::testing::TestWithParam<TStoreCase> {
protected:
  // Each test and case gets a fresh temporary directory and a store built inside it.
  void SetUp() override { FStore = GetParam().Make(FDir.Path()); }
  TTempDir FDir;
  PPlainFileSystem FStore;
};

TEST_P(StoreModeTest, WritesReadsSeeksAndSizes)
{
  PAbstractFile f = FStore->OpenFile("Table.dat", true, false, false);
  ASSERT_TRUE(f->IsOpen());
  const auto data = Pattern(5000);
  f->WriteBuffer(data.data(), int32_t(data.size()));
  EXPECT_EQ(f->GetSize(), 5000);
  EXPECT_EQ(f->GetPosition(), 5000);   // GetSize keeps the position
  // Origin 2 counts from the end and origin 1 from the current position: 5000 - 10 = 4990, and
  // 4990 + 5 = 4995, which leaves 5 bytes to read.
  EXPECT_EQ(f->Seek(-10, 2), 4990);
  EXPECT_EQ(f->Seek(5, 1), 4995);
  uint8_t tail[10];
  EXPECT_EQ(f->Read(tail, 10), 5);     // short at the end
  EXPECT_EQ(tail[0], data[4995]);
  // At the end, Read returns a short count, but ReadBuffer throws EReadError.
  EXPECT_THROW(f->ReadBuffer(tail, 1), EReadError);
  // SetSize truncates the file, and ReadAll confirms that the first 100 bytes survive.
  f->SetSize(100);
  EXPECT_EQ(f->GetSize(), 100);
  EXPECT_EQ(ReadAll(*f), std::vector<uint8_t>(data.begin(), data.begin() + 100));
  EXPECT_EQ(FStore->StoreMode(), GetParam().Mode);
}

TEST_P(StoreModeTest, OpeningAnOpenNameAgain)
{
  PAbstractFile f = FStore->OpenFile("Table.dat", true, false, false);
  const auto data = Pattern(64);
  f->WriteBuffer(data.data(), 64);
  const std::string again = GetParam().CaseInsensitive ? "TABLE.DAT" : "Table.dat";
  // Stores that report ReopenGivesSameFile return the same object rewound. The others throw a
  // message containing "is already open.".
  if (GetParam().ReopenGivesSameFile) {
    PAbstractFile g = FStore->OpenFile(again, false, false, false);
    EXPECT_EQ(g, f);
    EXPECT_EQ(g->GetPosition(), 0);   // rewound
    EXPECT_EQ(g->GetSize(), 64);
    // Opening with create set empties the shared file.
    g = FStore->OpenFile(again, true, false, false);
    EXPECT_EQ(g->GetSize(), 0);       // emptied when created
  } else {
    EXPECT_NE(MessageOf([&] { FStore->OpenFile(again, false, false, false); }).find("is already open."),
              std::string::npos);
  }
  if (GetParam().CaseInsensitive)
    EXPECT_EQ(FStore->FindOpenFile("table.DAT"), f);
  else
    EXPECT_EQ(FStore->FindOpenFile("table.DAT"), nullptr);
}

TEST_P(StoreModeTest, ListsExistsDeletesAndRenames)
{
  // Each file gets one byte and is released with CloseFile before listing.
  for (const char* name : {"a.dat", "b.dat", "b.idx"}) {
    PAbstractFile f = FStore->OpenFile(name, true, false, false);
    f->WriteBuffer("x", 1);
    FStore->CloseFile(f);
  }
  // The list starts with "stale" and must end without it, so GetFileNames replaces the vector's
  // contents. The ".dat" filter leaves out b.idx.
  std::vector<std::string> names = {"stale"};
  FStore->GetFileNames(".dat", names);
  std::sort(names.begin(), names.end());
  if (GetParam().ListKeepsExtension)
    EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "b.dat"}));
  else
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

  EXPECT_TRUE(FStore->FileExists("a.dat"));
  EXPECT_FALSE(FStore->FileExists("c.dat"));
  const bool renamed = FStore->RenameFile("a.dat", "c.dat");
  EXPECT_FALSE(FStore->FileExists("a.dat"));
  if (GetParam().Mode == fsmTemporary) {
    // A temporary file is deleted when it is let go, so renaming it loses it and says so.
    EXPECT_FALSE(renamed);
    EXPECT_FALSE(FStore->FileExists("c.dat"));
    return;
  }
  EXPECT_TRUE(renamed);
  EXPECT_FALSE(FStore->RenameFile("c.dat", "b.dat"));   // never replaces another file
  EXPECT_TRUE(FStore->FileExists("c.dat"));
  EXPECT_TRUE(FStore->DeleteFile("c.dat"));
  EXPECT_FALSE(FStore->FileExists("c.dat"));
  // Deleting a name that is already gone reports false.
  EXPECT_FALSE(FStore->DeleteFile("c.dat"));
}

TEST_P(StoreModeTest, CopyFromWholeSourceOrFromItsPosition)
{
  PAbstractFile src = FStore->OpenFile("src.dat", true, false, false);
  const auto data = Pattern(130000);   // more than one copy buffer
  src->WriteBuffer(data.data(), int32_t(data.size()));
  PAbstractFile dst = FStore->OpenFile("dst.dat", true, false, false);
  // With a count of 0, CopyFrom copies the whole source from its start, whatever its position is.
  src->SetPosition(777);
  EXPECT_EQ(dst->CopyFrom(*src, 0), 130000);
  EXPECT_EQ(ReadAll(*dst), data);

  PAbstractFile part = FStore->OpenFile("part.dat", true, false, false);
  // A positive count copies from the source's current position: bytes 1000 to 1099 here.
  src->SetPosition(1000);
  EXPECT_EQ(part->CopyFrom(*src, 100), 100);
  EXPECT_EQ(ReadAll(*part), std::vector<uint8_t>(data.begin() + 1000, data.begin() + 1100));
  // Only 50 bytes remain after 129950, so asking for 100 throws.
  src->SetPosition(129950);
  EXPECT_THROW(part->CopyFrom(*src, 100), EReadError);
}

TEST_P(StoreModeTest, AFileHeldAfterItsStoreShutsDownIsClosedNotFreed)
{
  PAbstractFile f = FStore->OpenFile("held.dat", true, false, false);
  f->WriteBuffer("abc", 3);
  // After Shutdown, the shared handle keeps the object alive, but it is closed and has no owner.
  // Read, Write and Seek return -1, and the store refuses new opens.
  FStore->Shutdown();
  EXPECT_FALSE(f->IsOpen());
  EXPECT_EQ(f->Owner(), nullptr);
  char c;
  EXPECT_EQ(f->Read(&c, 1), -1);
  EXPECT_EQ(f->Write("x", 1), -1);
  EXPECT_EQ(f->Seek(0, 0), -1);
  EXPECT_THROW(FStore->OpenFile("other.dat", true, false, false), Exception);
}

TEST_P(StoreModeTest, BadOriginsAndCountsFailWithoutHarm)
{
  PAbstractFile f = FStore->OpenFile("t.dat", true, false, false);
  // 3 is not a valid origin.
  EXPECT_EQ(f->Seek(0, 3), -1);
  f->WriteBuffer("abcd", 4);
  EXPECT_EQ(f->Seek(-5, 2), -1);   // before the start: refused, the position stays
  EXPECT_EQ(f->Seek(-1, 0), -1);
  EXPECT_EQ(f->GetPosition(), 4);
  EXPECT_EQ(f->Seek(10, 0), 10);   // past the end is allowed; a write there fills with zeros
  f->WriteBuffer("z", 1);
  // Writing one byte at position 10 makes the size 11.
  EXPECT_EQ(f->GetSize(), 11);
  char c;
  // Negative counts return -1, while zero-length transfers with null buffers pass without error.
  EXPECT_EQ(f->Read(&c, -1), -1);
  EXPECT_EQ(f->Write(&c, -1), -1);
  f->ReadBuffer(nullptr, 0);
  f->WriteBuffer(nullptr, 0);
}

// Each case's Label becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(EveryMode, StoreModeTest, ::testing::ValuesIn(StoreCases()),
                         [](const auto& info) { return info.param.Label; });

// --- Directory stores --------------------------------------------------------------------------

TEST(DiskStore, RootGetsASeparatorAndNamesMustBeBare)
{
  TTempDir dir;
  TDiskPlainFileSystem store(dir.Path());
  // A non-empty root gets a trailing separator, and an empty root stays empty.
  EXPECT_EQ(store.RootDir(), dir.Path() + "/");
  EXPECT_EQ(TDiskPlainFileSystem("").RootDir(), "");
  // Only bare names are accepted: empty names, dot entries, parent references and either kind of
  // separator throw.
  for (const char* bad : {"", ".", "..", "../x.dat", "sub/x.dat", "a\\b"})
    EXPECT_THROW(store.OpenFile(bad, true, false, false), Exception) << bad;
  // The temporary directory does exist one level up, yet FileExists says false, so it too refuses
  // names that lead out of the root.
  EXPECT_FALSE(store.FileExists("../" + std::filesystem::path(dir.Path()).filename().string()));
}

TEST(DiskStore, WritingZeroBytesCutsTheFile)
{
  TTempDir dir;
  TDiskPlainFileSystem store(dir.Path());
  PAbstractFile f = store.OpenFile("t.dat", true, false, false);
  f->WriteBuffer("0123456789", 10);
  f->SetPosition(4);
  // On a directory store, a zero-byte write truncates the file at the current position, here from
  // 10 bytes to 4.
  EXPECT_EQ(f->Write(nullptr, 0), 0);
  EXPECT_EQ(f->GetSize(), 4);
}

TEST(DiskStore, OpenFailuresNameTheFullPath)
{
  TTempDir dir;
  TDiskPlainFileSystem store(dir.Path());
  // The message carries the full path whether or not the third flag is set.
  EXPECT_EQ(MessageOf([&] { store.OpenFile("missing.dat", false, false, false); }),
            "Cannot open file \"" + dir.File("missing.dat") + "\"");
  EXPECT_EQ(MessageOf([&] { store.OpenFile("missing.dat", false, true, false); }),
            "Cannot open file \"" + dir.File("missing.dat") + "\"");
  // When the root directory is missing, create mode fails with "Cannot create file".
  TDiskPlainFileSystem nowhere(dir.File("no/such/dir"));
  EXPECT_EQ(MessageOf([&] { nowhere.OpenFile("x.dat", true, false, false); }),
            "Cannot create file \"" + dir.File("no/such/dir") + "/x.dat\"");
  // Failed opens leave nothing in the store's file list.
  EXPECT_TRUE(store.Files().empty());
}

TEST(DiskStore, TheRunningExecutableOpensReadOnly)
{
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  TDiskPlainFileSystem store(self.parent_path().string());
  // The running executable, opened without create, comes back read-only, and a write to it returns
  // -1.
  PAbstractFile f = store.OpenFile(self.filename().string(), false, false, false);
  EXPECT_TRUE(f->ReadOnly());
  char magic[4];
  f->ReadBuffer(magic, 4);
  EXPECT_EQ(magic[1], 'E');
  EXPECT_EQ(f->Write("x", 1), -1);
}

TEST(DiskStore, AnUnwritableFileOpensReadOnly)
{
  TTempDir dir;
  std::ofstream(dir.File("ro.dat")) << "data";
  ::chmod(dir.File("ro.dat").c_str(), 0444);
  TDiskPlainFileSystem store(dir.Path());
  // Opened without create, a file with mode 0444 falls back to read-only.
  PAbstractFile f = store.OpenFile("ro.dat", false, false, false);
  EXPECT_TRUE(f->ReadOnly());
  EXPECT_EQ(f->GetSize(), 4);
}

TEST(DiskStore, ExclusiveOpensShutOthersOut)
{
  TTempDir dir;
  TDiskPlainFileSystem first(dir.Path());
  TDiskPlainFileSystem second(dir.Path());
  // The fourth argument opens the file exclusively, so another store on the same directory gets
  // EFOpenError.
  PAbstractFile f = first.OpenFile("t.dat", true, false, true);
  EXPECT_THROW(second.OpenFile("t.dat", false, false, false), EFOpenError);
  f->SetExclusive(false);   // reopens shared, keeping the position
  EXPECT_NO_THROW(second.OpenFile("t.dat", false, false, false));
}

TEST(DiskStore, SetReadOnlyReopensAtTheSamePosition)
{
  TTempDir dir;
  TDiskPlainFileSystem store(dir.Path());
  PAbstractFile f = store.OpenFile("t.dat", true, false, false);
  f->WriteBuffer("abcdef", 6);
  f->SetPosition(2);
  // SetReadOnly reopens the file but keeps position 2, so the next byte read is 'c'.
  f->SetReadOnly(true);
  EXPECT_EQ(f->GetPosition(), 2);
  EXPECT_EQ(f->Write("x", 1), -1);
  char c;
  f->ReadBuffer(&c, 1);
  EXPECT_EQ(c, 'c');
}

TEST(DiskStore, AnOpenFileIsNotDeletedUnderItsUsers)
{
  TTempDir dir;
  TDiskPlainFileSystem store(dir.Path());
  PAbstractFile f = store.OpenFile("t.dat", true, false, false);
  // An open file refuses deletion. CloseFile closes it, and after that the delete succeeds.
  EXPECT_FALSE(store.DeleteFile("t.dat"));
  store.CloseFile(f);
  EXPECT_FALSE(f->IsOpen());
  EXPECT_TRUE(store.DeleteFile("t.dat"));
}

// --- Temporary stores --------------------------------------------------------------------------

TEST(TemporaryStore, LivesInAPrivateDirectoryThatGoesWithIt)
{
  TTempDir dir;
  std::string root;
  {
    // The store creates its own subdirectory under the given path, with mode 0700, and removes it
    // when destroyed.
    TTemporaryPlainFileSystem store(dir.Path());
    root = store.RootDir();
    ASSERT_EQ(root.rfind(dir.Path() + "/", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    PAbstractFile f = store.OpenFile("t.dat", true, false, false);
    f->WriteBuffer("abc", 3);
    store.CloseFile(f);                 // stays open
    EXPECT_TRUE(f->IsOpen());
    EXPECT_TRUE(store.FileExists("t.dat"));
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(TemporaryStore, DeletingAnOpenFileClosesAndRemovesIt)
{
  TTempDir dir;
  TTemporaryPlainFileSystem store(dir.Path());
  PAbstractFile f = store.OpenFile("t.dat", true, false, false);
  // Closing removes it; the disk deletion of the now missing file reports False.
  EXPECT_FALSE(store.DeleteFile("t.dat"));
  EXPECT_FALSE(f->IsOpen());
  EXPECT_FALSE(std::filesystem::exists(store.FullName("t.dat")));
  EXPECT_TRUE(store.Files().empty());
}

TEST(TemporaryStore, NeverFollowsALinkPlantedInItsDirectory)
{
  TTempDir dir;
  TTemporaryPlainFileSystem store(dir.Path());
  std::ofstream(dir.File("victim")) << "keep";
  // Plants a symbolic link where t.dat would live, pointing to a file outside the store.
  ASSERT_EQ(::symlink(dir.File("victim").c_str(), store.FullName("t.dat").c_str()), 0);
  // Opening without create refuses the link. Creating writes a new file and leaves the target
  // untouched.
  EXPECT_THROW(store.OpenFile("t.dat", false, false, false), EFOpenError);
  PAbstractFile f = store.OpenFile("t.dat", true, false, false);
  f->WriteBuffer("overwritten", 11);
  std::string text;
  std::ifstream(dir.File("victim")) >> text;
  EXPECT_EQ(text, "keep");
  // A name that climbs out of the directory is rejected.
  EXPECT_THROW(store.OpenFile("../victim", true, false, false), Exception);
}

TEST(TemporaryStore, SetReadOnlyKeepsTheFile)
{
  TTempDir dir;
  TTemporaryPlainFileSystem store(dir.Path());
  PAbstractFile f = store.OpenFile("t.dat", true, false, false);
  f->WriteBuffer("abc", 3);
  f->SetReadOnly(true);   // reopening must not delete it
  EXPECT_TRUE(f->IsOpen());
  EXPECT_EQ(f->GetSize(), 3);
}

// --- Memory stores -----------------------------------------------------------------------------

TEST(MemoryStore, OnlyCreationOpensANewName)
{
  TMemoryPlainFileSystem store("mem");
  // A memory store can only create a name, and a failed open registers nothing.
  EXPECT_EQ(MessageOf([&] { store.OpenFile("x.dat", false, false, false); }),
            "TMemoryFile.Open - File cannot be open, only creation is available.");
  EXPECT_TRUE(store.Files().empty());
  PAbstractFile f = store.OpenFile("x.dat", true, false, false);
  // The lookup ignores the case of A to Z and returns the same object. The third flag makes that
  // shared object read-only.
  PAbstractFile g = store.OpenFile("X.DAT", false, true, false);
  EXPECT_EQ(f, g);
  EXPECT_TRUE(g->ReadOnly());
  // Letters beyond A-Z match by the code page's lower case too (in 1252: E acute).
  if (CodePageOf(UserLocaleName()) != 1252)
    return;
  PAbstractFile h = store.OpenFile("\xC9t\xE9.dat", true, false, false);
  EXPECT_EQ(store.FindOpenFile("\xE9T\xC9.DAT"), h);
  EXPECT_EQ(store.FindOpenFile("et\xE9.dat"), nullptr);
}

TEST(LocaleLowerCase, LowersTheCodePagesLettersOnly)
{
  // The expected strings assume code page 1252, so other locales skip the test.
  if (CodePageOf(UserLocaleName()) != 1252)
    GTEST_SKIP() << "the cases are written for code page 1252";
  EXPECT_EQ(LocaleLowerCase("AZaz09_\xC0\xDE\xD7\x8A"), "azaz09_\xE0\xFE\xD7\x9A");
  // AsciiLowerCase lowers only A to Z and leaves the byte above 127 unchanged.
  EXPECT_EQ(AsciiLowerCase("AZ\xC0"), "az\xC0");
}

}  // namespace
