/*
 * Builds the table of store modes that store tests loop over, one row per mode, each row pairing a
 * label and mode with a factory that makes the store in a given folder plus the three flags for
 * how that mode treats names, reopens and listings.
 */
#include "StoreCases.h"

#include "storage/stores/PlainFileStores.h"
#include "storage/stores/SingleFileStore.h"

std::vector<TStoreCase> StoreCases()
{
  std::vector<TStoreCase> cases = {
    {"Disk", fsmDisk, [](const std::string& dir) { return std::make_shared<TDiskPlainFileSystem>(dir); },
     false, false, false},
    {"Memory", fsmMemory, [](const std::string&) { return std::make_shared<TMemoryPlainFileSystem>("mem"); },
     true, true, true},
    {"Temporary", fsmTemporary,
     [](const std::string& dir) { return std::make_shared<TTemporaryPlainFileSystem>(dir); }, false, true, false},
    {"SingleFile", fsmSingleFile,
     [](const std::string& dir) {
       // The single-file store lives in the one file store.db inside the given folder.
       return std::make_shared<TESFSPlainFileSystem>(dir + "/store.db", "", fsmSingleFile, dfmCompact, false, false,
                                                     true);
     },
     true, false, false},
  };
  return cases;
}
