#pragma once
// Holds the session lock of a dataset's session for one scope (re-entrant: nested scopes count).
#include "tables/datasets/DbDataset.h"

class TDbDataset::TSessionLock {
public:
  explicit TSessionLock(const TDbDataset& dataset);
  ~TSessionLock();
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

private:
  TDbSession* FSession;
};
