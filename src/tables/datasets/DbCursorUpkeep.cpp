// Cursor upkeep after this dataset's own record changes: the visible records list, its reverse
// map and the cursor position follow an insert, update or delete without a rebuild.
//
// Invariants kept (with L the visible records list, M the reverse map):
//   1. M has one entry per physical record; M[L[k]] = k, and M[r] = -1 for a record not in L.
//   2. Without conditions (master link, filter, range) L equals the current index's record-number list
//      position by position; with them L is a subsequence of it in the same key order.
//   3. After an insert or update the cursor stands on the changed record when it is visible;
//      after a delete on the record that followed (the new last one, or -1 when L is empty).
// The caller takes the table's change counter afterwards, so the change does not by itself
// make this dataset rebuild; other datasets on the table rebuild theirs.
#include <algorithm>
#include <vector>

#include "platform/runtime/Exception.h"
#include "tables/datasets/DbDataset.h"

// Where an image belongs in the visible list by all keys of the current index: the position of
// an equal entry, else the insertion point.
int TDbDataset::UpkeepKeySearch(const uint8_t* image)
{
  const int keys = FEngine->IndexHeader(FCurrentIndex).KeyCount();
  return BinarySearch(image, FCurrentIndex, keys, VisibleRecordCount(),
                      [&](int pos) { return FVisible[static_cast<size_t>(pos)]; }, 0);
}

void TDbDataset::RenumberPositions(int from)
{
  for (int k = std::max(from, 0); k < VisibleRecordCount(); ++k)
    FPositionOf[static_cast<size_t>(FVisible[static_cast<size_t>(k)])] = k;
}

void TDbDataset::CursorInsertRecord(uint8_t* image)
{
  SyncVisibleRecordsList();
  const bool conditions = HasRecordConditions();
  const int p = FEngine->aaInsertRecord(image, FCurrentIndex);
  const int32_t recNo = FEngine->TableHeader().RecordCount - 1;
  FPositionOf.resize(static_cast<size_t>(FEngine->TableHeader().RecordCount), -1);
  int at;
  if (!conditions) {
    at = std::clamp(p, 0, VisibleRecordCount());
  } else {
    if (!IsRecordVisible(image, false))
      return;  // stored, not shown
    at = VisibleRecordCount() == 0 ? 0 : UpkeepKeySearch(image);
  }
  FVisible.insert(FVisible.begin() + at, recNo);
  RenumberPositions(at);
  FCursorPos = at;
}

void TDbDataset::CursorUpdateRecord(uint8_t* image)
{
  SyncVisibleRecordsList();
  const int c = FCursorPos;
  if (c < 0 || c >= VisibleRecordCount())
    throw Exception("Error in TDbDataSet.CursorUpdateRecord - no current record, position = " + std::to_string(c));
  const bool conditions = HasRecordConditions();
  const int32_t r = FVisible[static_cast<size_t>(c)];
  const int p = FEngine->aaUpdateRecord(image, FCurrentIndex, r);
  if (!conditions) {
    // The same move as the index list: just before the entry that stood at p.
    if (p != c && p != c + 1 && p >= 0 && p <= VisibleRecordCount()) {
      const int to = p > c + 1 ? p - 1 : p;
      FVisible.erase(FVisible.begin() + c);
      FVisible.insert(FVisible.begin() + to, r);
      RenumberPositions(std::min(c, to));
      FCursorPos = to;
    }
    FCursorPos = std::min(FCursorPos, FEngine->TableHeader().RecordCount - 1);
    return;
  }
  if (!IsRecordVisible(image, false)) {
    FVisible.erase(FVisible.begin() + c);
    FPositionOf[static_cast<size_t>(r)] = -1;
    RenumberPositions(c);
    if (FCursorPos >= VisibleRecordCount())
      FCursorPos = VisibleRecordCount() - 1;
    return;
  }
  if (VisibleRecordCount() > 1) {
    // Placed again among the other visible records.
    FVisible.erase(FVisible.begin() + c);
    const int to = UpkeepKeySearch(image);
    FVisible.insert(FVisible.begin() + to, r);
    RenumberPositions(std::min(c, to));
    FCursorPos = to;
  }
}

void TDbDataset::CursorDeleteRecord()
{
  SyncVisibleRecordsList();
  const int c = FCursorPos;
  if (c < 0 || c >= VisibleRecordCount())
    throw Exception("Error in TDbDataSet.CursorDeleteRecord - no current record, position = " + std::to_string(c));
  const int32_t d = FVisible[static_cast<size_t>(c)];
  const int32_t last = FEngine->TableHeader().RecordCount - 1;
  // The last physical record moves into the deleted one's slot; its entry, when it has one, is
  // found through the reverse map before the change.
  const int q = d < last && last >= 0 ? FPositionOf[static_cast<size_t>(last)] : -1;
  FEngine->aaDeleteRecord(FCurrentIndex, d);
  FPositionOf[static_cast<size_t>(d)] = -1;
  if (q >= 0)
    FVisible[static_cast<size_t>(q)] = d;
  FVisible.erase(FVisible.begin() + c);
  FPositionOf.resize(static_cast<size_t>(std::max(FEngine->TableHeader().RecordCount, 0)));
  RenumberPositions(q >= 0 ? std::min(q, c) : c);
  if (VisibleRecordCount() == 0)
    FCursorPos = -1;
  else if (FCursorPos >= VisibleRecordCount())
    FCursorPos = VisibleRecordCount() - 1;
}
