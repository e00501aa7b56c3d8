// Writes and syncs the system refuses, in each kind of disk store: a sync that fails as a dying
// disk's does (EIO), and a file that may not grow (a file-size limit, EFBIG, as a full disk
// refuses a write with ENOSPC). Each reaches the caller as EFileError with the system's reason and
// the path of the file on disk, from the call that failed or from the close after it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <numeric>

#include "../FileSizeLimit.h"
#include "TempDir.h"
#include "storage/base/FileError.h"
#include "storage/container/WriteHook.h"
#include "storage/stores/PlainFileStores.h"
#include "storage/stores/SingleFileStore.h"

namespace {

int FailingSync(int, bool)
{
  errno = EIO;
  return -1;
}

struct TStoreKind {
  const char* Name;
  // The store, and the path on disk that a refused write of its file "f" names.
  std::function<PPlainFileSystem(const std::string& dir, std::string& diskPath)> Make;
};

const TStoreKind Stores[] = {
  {"folder",
   [](const std::string& dir, std::string& diskPath) {
     diskPath = dir + "/f";
     return std::make_shared<TDiskPlainFileSystem>(dir);
   }},
  {"single file",
   [](const std::string& dir, std::string& diskPath) {
     diskPath = dir + "/db.sf";
     return std::make_shared<TESFSPlainFileSystem>(diskPath, "", fsmSingleFile, dfmNormal, false, false, true);
   }},
};

std::vector<uint8_t> Bytes(size_t n)
{
  std::vector<uint8_t> data(n);
  std::iota(data.begin(), data.end(), uint8_t(7));
  return data;
}

}  // namespace

TEST(WriteFailure, ARefusedWriteOrSyncReachesTheCallerWithTheReasonAndThePath)
{
  struct TFailure {
    const char* Name;
    int Code;
    // Runs the writes under the failure; the first EFileError is returned through `raised`.
    std::function<void(TAbstractPlainFileSystem&, PAbstractFile&)> Run;
  };
  const TFailure failures[] = {
    {"every sync fails", EIO,
     [](TAbstractPlainFileSystem& store, PAbstractFile& file) {
       file->WriteBuffer(Bytes(5000).data(), 5000);
       SetFileSyncHook(FailingSync);
       try {
         file->Flush();
         store.Shutdown();
       } catch (...) {
         SetFileSyncHook(nullptr);
         throw;
       }
       SetFileSyncHook(nullptr);
     }},
    {"the file may not grow", EFBIG,
     [](TAbstractPlainFileSystem& store, PAbstractFile& file) {
       TFileSizeLimit limit(64 << 10);
       const auto data = Bytes(256 << 10);
       file->WriteBuffer(data.data(), int32_t(data.size()));
       store.Shutdown();
     }},
    {"the file may not grow to its new size", EFBIG,
     [](TAbstractPlainFileSystem&, PAbstractFile& file) {
       TFileSizeLimit limit(64 << 10);
       file->SetSize(256 << 10);
     }},
  };
  for (const TStoreKind& kind : Stores) {
    for (const TFailure& failure : failures) {
      SCOPED_TRACE(std::string(kind.Name) + ", " + failure.Name);
      TTempDir dir;
      std::string diskPath;
      PPlainFileSystem store = kind.Make(dir.Path(), diskPath);
      PAbstractFile file = store->OpenFile("f", true, false, false);
      try {
        failure.Run(*store, file);
        ADD_FAILURE() << "the refused write was not reported";
      } catch (const EFileError& e) {
        EXPECT_EQ(e.Code(), failure.Code);
        EXPECT_EQ(e.Path(), diskPath);
        EXPECT_EQ(std::string(e.what()), "cannot write " + diskPath + ": " + SystemReason(failure.Code));
      }
      file.reset();
      store.reset();
    }
  }
}
