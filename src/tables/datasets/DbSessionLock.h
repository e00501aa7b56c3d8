#pragma once
// Holds the session lock of a dataset's session for one scope (re-entrant: nested scopes count),
// and the dataset's table in one state for it: the reads of one operation never straddle a
// group of changes that another process puts in place.
#include "tables/datasets/DbDataset.h"

class TDbDataset::TSessionLock {
public:
  explicit TSessionLock(const TDbDataset& dataset);
  ~TSessionLock();
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

private:
  TDbSession* FSession;
  const TDbDataset* FDataset = nullptr;
  TDbDataManager* FEngine = nullptr;
  uint64_t FEngineSerial = 0;
};
