#pragma once
// Holds one database use flag of a dataset for a scope, released on every path (the table
// operations attach the database only for their own time).
#include "tables/datasets/DbDataset.h"

class TUseFlagScope {
public:
  TUseFlagScope(TDbDataset& dataset, int flag) : FDataset(dataset), FFlag(flag) { FDataset.SetDatabaseUseFlag(FFlag, true); }
  ~TUseFlagScope()
  {
    try {
      FDataset.SetDatabaseUseFlag(FFlag, false);
    } catch (...) {
      // Releasing the database must not hide the operation's own outcome.
    }
  }
  TUseFlagScope(const TUseFlagScope&) = delete;
  TUseFlagScope& operator=(const TUseFlagScope&) = delete;

private:
  TDbDataset& FDataset;
  int FFlag;
};

// Use flag 3: create, rename, import and restructure; 12: delete.
constexpr int kStructureUseFlag = 3;
constexpr int kDeleteUseFlag = 12;
