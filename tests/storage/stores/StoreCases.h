#pragma once
// Every store mode as one row of a table, with the ways the modes differ.
#include <functional>
#include <string>
#include <vector>

#include "storage/stores/AbstractFile.h"

struct TStoreCase {
  std::string Label;
  TFileStoreMode Mode;
  std::function<PPlainFileSystem(const std::string& dir)> Make;
  bool CaseInsensitive;       // names differing only in case are the same file
  bool ReopenGivesSameFile;   // opening an open name returns it rewound instead of raising
  bool ListKeepsExtension;    // GetFileNames keeps ".dat"
};

std::vector<TStoreCase> StoreCases();
