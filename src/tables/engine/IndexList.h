#pragma once
// The record-number list of one index, in key order, with two kinds of deferred work:
//
//  - stored: the list is still in T.idx (file position and entry count noted at open) and is
//    read, and checked to be a permutation, when it is first used;
//  - unplaced: record numbers inserted but not yet put in key order. An insert that need not
//    report its position appends here in O(1); the next read places them all in one sort and
//    one merge, so a run of inserts with keys in any order costs O(m log m + n) in all instead
//    of a search and a shift of half the list each.
//
// Every read (element access, Items) first lets the owner's settler do that work, so a caller
// never sees a list that is unchecked or out of order. Count includes the deferred entries.
// SetCount throws the deferred work away (the list is being filled afresh).
// None of this locks anything: the owner's lock serialises access.
#include <cstdint>
#include <functional>
#include <vector>

class TIndexList;
class TDbDataManager;

// Reads the stored list and places the unplaced entries of a list (it must leave it settled).
using TIndexListSettler = std::function<void(TIndexList&)>;

class TIndexList {
public:
  explicit TIndexList(int32_t count = 0);

  int32_t Count() const { return FCount; }
  // Checked element access (the index must lie below Count); settles the list first.
  int32_t& operator[](int32_t index)
  {
    Settle();
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)];
  }
  int32_t operator[](int32_t index) const
  {
    Settle();
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)];
  }
  int32_t* Items()
  {
    Settle();
    return FItems.data();
  }
  const int32_t* Items() const
  {
    Settle();
    return FItems.data();
  }

  // New entries are zero; the deferred work is dropped.
  void SetCount(int32_t newCount);
  // An index at or past the end appends.
  void Insert(int32_t index, int32_t value);
  void Delete(int32_t index);

  // --- deferred work ---
  // The list is `count` entries at `position` of the index file; replaces the whole content.
  void SetStored(int64_t position, int32_t count, TIndexListSettler settler);
  // Adds a record number whose place in key order is found at the next read.
  void AddUnplaced(int32_t value, TIndexListSettler settler);
  bool Settled() const { return !FStored && FUnplaced.empty(); }
  // Runs the settler when there is deferred work.
  void Settle() const
  {
    if (!Settled())
      RunSettler();
  }

  // --- for the settler ---
  bool Stored() const { return FStored; }
  int64_t StoredPosition() const { return FStoredPosition; }
  int32_t StoredCount() const { return FStoredCount; }
  // Ends the stored state: the placed entries become `items` (the list read from file).
  void TakeStored(std::vector<int32_t>&& items);
  // Hands over the unplaced entries in insertion order and clears them.
  std::vector<int32_t> TakeUnplaced();
  // The placed entries, for the settler to merge into; Count follows their size.
  std::vector<int32_t>& Placed() { return FItems; }
  void SyncCount();

private:
  void CheckIndex(int32_t index) const
  {
    if (index < 0 || index >= FCount)
      RaiseIndex(index);
  }
  [[noreturn]] static void RaiseIndex(int32_t index);
  void RunSettler() const;
  std::vector<int32_t> FItems;
  std::vector<int32_t> FUnplaced;
  int32_t FCount = 0;
  bool FStored = false;
  int64_t FStoredPosition = 0;
  int32_t FStoredCount = 0;
  TIndexListSettler FSettler;
};

// The engine's settler: reads a stored list (a list that is not a permutation of the records,
// cannot be read, or no longer fits the table is sorted afresh instead), then places the
// unplaced entries. Equal keys keep the order single inserts would give: the later insert first.
TIndexListSettler EngineIndexListSettler(TDbDataManager& engine);

// The memory for the copied record images of one run of unplaced entries (64 MB); more entries
// are placed in several runs. For tests.
void SetUnplacedImageBudget(int64_t bytes);

// Turns the stored little-endian bytes of a record-number list, read into `items` as they are,
// into record numbers, checking in the same pass that the list is a permutation of
// 0 .. count - 1 (`seen` holds count flags, cleared here). False on the first entry outside the
// table or seen twice.
bool DecodeRecordNumberList(int32_t* items, int32_t count, std::vector<uint8_t>& seen);
