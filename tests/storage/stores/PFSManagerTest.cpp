/*
 * Tests a registry that hands out shared plain-file-system stores, keyed by root and store mode.
 * GetPFSHandle reuses a registered store for the same root and mode, and opens or creates one
 * otherwise. It returns nil, registering nothing, for modes with no store kind and for single-file
 * paths that are not a database. CreateDatabaseFile writes a database file and keeps it registered
 * only when asked to hold it in memory. ClosePFS drops a registration and closes every file still
 * held from that store, and the tests also cover passwords, falling back to read-only, and
 * concurrent requests.
 */
#include "storage/stores/PFSManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "TempDir.h"
#include "storage/stores/PlainFileStores.h"
#include "storage/stores/SingleFileStore.h"

namespace {

TEST(PFSManager, ModesWithoutAStoreGiveNil)
{
  TPFSManager manager;
  bool readOnly = false;
  // Each of these mode values must give nil, and the empty registry checked afterwards shows that
  // a failed request adds no entry.
  for (int mode : {0, 5, 255})
    EXPECT_EQ(manager.GetPFSHandle("root", "", dfmNormal, false, readOnly, TFileStoreMode(mode)), nullptr) << mode;
  EXPECT_TRUE(manager.Stores().empty());
}

TEST(PFSManager, OneStorePerRootAndMode)
{
  TTempDir dir;
  TPFSManager manager;
  bool readOnly = false;
  struct Case {
    TFileStoreMode mode;
    std::string root, sameRoot, otherRoot;
  };
  // Directory roots are case-sensitive paths; other roots ignore the case of A to Z only.
  const Case cases[] = {
    {fsmDisk, dir.Path(), dir.Path(), dir.Path() + "/SUB"},
    {fsmMemory, "Mem\xC9", "mEM\xC9", "mem\xE9"},
    {fsmTemporary, dir.Path(), dir.Path(), ""},
  };
  // For each mode, a request with sameRoot must return the very pointer the first request got, and
  // FindPFS must find it. A request with otherRoot must yield a different store.
  for (const Case& c : cases) {
    PPlainFileSystem a = manager.GetPFSHandle(c.root, "", dfmNormal, false, readOnly, c.mode);
    ASSERT_NE(a, nullptr) << int(c.mode);
    EXPECT_EQ(a->StoreMode(), c.mode);
    EXPECT_EQ(manager.GetPFSHandle(c.sameRoot, "", dfmNormal, false, readOnly, c.mode), a) << int(c.mode);
    EXPECT_NE(manager.GetPFSHandle(c.otherRoot, "", dfmNormal, false, readOnly, c.mode), a) << int(c.mode);
    EXPECT_EQ(manager.FindPFS(c.sameRoot, c.mode), a);
  }
  // A memory store is not a directory store of the same name.
  EXPECT_EQ(manager.FindPFS(dir.Path(), fsmMemory), nullptr);
}

TEST(PFSManager, AMissingDatabaseFileGivesNilAndRegistersNothing)
{
  TTempDir dir;
  TPFSManager manager;
  bool readOnly = false;
  // A path that does not exist, a directory, and a file holding text that is no database are three
  // separate ways to fail. None of them may leave a registration behind.
  EXPECT_EQ(manager.GetPFSHandle(dir.File("none.db"), "", dfmNormal, false, readOnly, fsmSingleFile), nullptr);
  EXPECT_EQ(manager.GetPFSHandle(dir.Path(), "", dfmNormal, false, readOnly, fsmSingleFile), nullptr);
  std::ofstream(dir.File("junk.db")) << "not a database";
  EXPECT_EQ(manager.GetPFSHandle(dir.File("junk.db"), "", dfmNormal, false, readOnly, fsmSingleFile), nullptr);
  EXPECT_TRUE(manager.Stores().empty());
}

TEST(PFSManager, CreatesOpensAndClosesADatabase)
{
  TTempDir dir;
  TPFSManager manager;
  const std::string db = dir.File("show.db");
  // With the last argument false, the database is only written to disk and is not registered, so
  // the next GetPFSHandle has to open it from the file.
  ASSERT_TRUE(manager.CreateDatabaseFile(db, "", dfmCompact, false));
  EXPECT_TRUE(manager.Stores().empty());   // only the file on disk remains
  bool readOnly = false;
  PPlainFileSystem store = manager.GetPFSHandle(db, "", dfmNormal, false, readOnly, fsmSingleFile);
  ASSERT_NE(store, nullptr);
  // readOnly is an out parameter that GetPFSHandle fills in. A writable file leaves it false.
  EXPECT_FALSE(readOnly);
  PAbstractFile f = store->OpenFile("Data.dat", true, false, false);
  f->WriteBuffer("hello", 5);
  // A second request for the same path returns the registered store and does not reopen the file.
  EXPECT_EQ(manager.GetPFSHandle(db, "", dfmNormal, false, readOnly, fsmSingleFile), store);

  // Closing the store leaves the held file a closed object.
  manager.ClosePFS(db);
  EXPECT_TRUE(manager.Stores().empty());
  // Read on the closed file returns -1 and does not throw.
  EXPECT_FALSE(f->IsOpen());
  char c;
  EXPECT_EQ(f->Read(&c, 1), -1);

  // Reopening from disk shows that the five bytes written before ClosePFS reached the file.
  store = manager.GetPFSHandle(db, "", dfmNormal, false, readOnly, fsmSingleFile);
  ASSERT_NE(store, nullptr);
  f = store->OpenFile("Data.dat", false, false, false);
  char text[5];
  f->ReadBuffer(text, 5);
  EXPECT_EQ(std::string(text, 5), "hello");
}

TEST(PFSManager, AnInMemoryDatabaseStaysRegistered)
{
  TTempDir dir;
  TPFSManager manager;
  // With the last argument true, the database is kept in memory, so it is registered as soon as it
  // is created.
  ASSERT_TRUE(manager.CreateDatabaseFile(dir.File("mem.db"), "", dfmNormal, true));
  EXPECT_EQ(manager.Stores().size(), 1u);
  EXPECT_NE(manager.FindPFS(dir.File("mem.db"), fsmSingleFile), nullptr);
  EXPECT_EQ(manager.FindPFS(dir.File("MEM.db"), fsmSingleFile), nullptr);   // another file on Linux
  // The parent directory is missing, so creation reports false.
  EXPECT_FALSE(manager.CreateDatabaseFile(dir.File("no/such/dir.db"), "", dfmNormal, false));
}

TEST(PFSManager, ARegisteredDatabaseNeedsItsPassword)
{
  TTempDir dir;
  TPFSManager manager;
  const std::string db = dir.File("secret.db");
  ASSERT_TRUE(manager.CreateDatabaseFile(db, "open sesame", dfmNormal, false));
  bool readOnly = false;
  // A wrong password fails even before any store is registered.
  EXPECT_EQ(manager.GetPFSHandle(db, "wrong", dfmNormal, false, readOnly, fsmSingleFile), nullptr);
  PPlainFileSystem store = manager.GetPFSHandle(db, "open sesame", dfmNormal, false, readOnly, fsmSingleFile);
  ASSERT_NE(store, nullptr);
  // The password is checked on every request, not only the first one: a wrong or empty one gives
  // nil, and only the matching one returns the shared store.
  EXPECT_EQ(manager.GetPFSHandle(db, "wrong", dfmNormal, false, readOnly, fsmSingleFile), nullptr);
  EXPECT_EQ(manager.GetPFSHandle(db, "", dfmNormal, false, readOnly, fsmSingleFile), nullptr);
  EXPECT_EQ(manager.GetPFSHandle(db, "open sesame", dfmNormal, false, readOnly, fsmSingleFile), store);
}

// Reads the whole file as raw bytes, giving an empty string when it cannot be opened.
std::string FileBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PFSManager, AnUnwritableDatabaseComesBackReadOnlyAndStaysUntouched)
{
  TTempDir dir;
  TPFSManager manager;
  const std::string db = dir.File("ro.db");
  ASSERT_TRUE(manager.CreateDatabaseFile(db, "", dfmNormal, false));
  {
    bool readOnly = false;
    PPlainFileSystem store = manager.GetPFSHandle(db, "", dfmNormal, false, readOnly, fsmSingleFile);
    ASSERT_NE(store, nullptr);
    PAbstractFile f = store->OpenFile("Data.dat", true, false, false);
    f->WriteBuffer("content", 7);
  }
  manager.ClosePFS(db);
  // Sets the permissions to owner and group read only, which keeps the next open from getting
  // write access.
  std::filesystem::permissions(db, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const std::string before = FileBytes(db);
  ASSERT_FALSE(before.empty());

  bool readOnly = false;
  // GetPFSHandle falls back to a read-only open and reports it through readOnly. Creating a file
  // then throws, an existing file opens read-only, a write returns -1, and delete and rename are
  // refused.
  PPlainFileSystem store = manager.GetPFSHandle(db, "", dfmNormal, false, readOnly, fsmSingleFile);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(readOnly);
  EXPECT_THROW(store->OpenFile("x.dat", true, false, false), Exception);
  PAbstractFile f = store->OpenFile("Data.dat", false, false, false);
  EXPECT_TRUE(f->ReadOnly());
  char text[7];
  f->ReadBuffer(text, 7);
  EXPECT_EQ(std::string(text, 7), "content");
  f->SetPosition(0);
  EXPECT_EQ(f->Write("X", 1), -1);
  EXPECT_FALSE(store->DeleteFile("Data.dat"));
  EXPECT_FALSE(store->RenameFile("Data.dat", "Other.dat"));
  // Both handles are dropped and the store is closed before the comparison, so it checks the bytes
  // that remain on disk.
  f.reset();
  store.reset();
  manager.ClosePFS(db);
  EXPECT_EQ(FileBytes(db), before);
}

TEST(PFSManager, TheRunningExecutableIsReadOnly)
{
  EXPECT_TRUE(IsFileReadOnly(std::filesystem::read_symlink("/proc/self/exe").string()));
  TTempDir dir;
  std::ofstream(dir.File("w")) << "x";
  EXPECT_FALSE(IsFileReadOnly(dir.File("w")));
  // A file that does not exist counts as read-only, while the file just written does not.
  EXPECT_TRUE(IsFileReadOnly(dir.File("missing")));
}

TEST(PFSManager, ThreadsAskingForOneRootAtOnceShareOneStore)
{
  TPFSManager manager;
  std::vector<PPlainFileSystem> got(8);
  std::vector<std::thread> threads;
  // Eight threads request one memory root at the same time. They must all get one pointer, and the
  // registry must end with one entry.
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      bool readOnly = false;
      got[i] = manager.GetPFSHandle("shared", "", dfmNormal, false, readOnly, fsmMemory);
    });
  for (std::thread& t : threads)
    t.join();
  for (const PPlainFileSystem& store : got)
    EXPECT_EQ(store, got[0]);
  EXPECT_EQ(manager.Stores().size(), 1u);
}

TEST(PFSManager, TheProcessWideRegistryIsOne)
{
  // PFSManager returns the same object on every call.
  EXPECT_EQ(&PFSManager(), &PFSManager());
}

}  // namespace
