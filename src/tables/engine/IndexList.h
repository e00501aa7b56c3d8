#pragma once
// The record-number list of one index, in key order, with two kinds of deferred work:
//
//  - stored: the list is still in T.idx (file position and entry count noted at open). A read
//    of single entries fetches only the pages of the list it touches, each checked to name
//    records of the table only; the whole list is read, and checked to be a permutation, when a
//    caller takes all of it (Items), changes it, or has touched a good part of it page by page;
//  - unplaced: record numbers inserted but not yet put in key order. An insert that need not
//    report its position appends here in O(1); the next read places them all in one sort and
//    one merge, so a run of inserts with keys in any order costs O(m log m + n) in all instead
//    of a search and a shift of half the list each.
//
// Every change (Set, Insert, Delete) and every read of the whole list first lets the owner's
// settler do that work, so a caller never changes a list that is unchecked or out of order.
// A damaged stored list is never written through: a page whose entries fall outside the table
// hands the list to the settler, which finds the damage and sorts the index afresh.
// Count includes the deferred entries. SetCount throws the deferred work away (the list is
// being filled afresh). None of this locks anything: the owner's lock serialises access.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TIndexList;
class TDbDataManager;
struct TIndexSearchKeys;

// Reads the stored list and places the unplaced entries of a list (it must leave it settled).
using TIndexListSettler = std::function<void(TIndexList&)>;
// Reads `n` entries of a stored list from entry `first` on into `out`; false when they cannot be
// read or name a record the table does not hold.
using TIndexListPageReader = std::function<bool(const TIndexList&, int32_t first, int32_t n, int32_t* out)>;

class TIndexList {
public:
  explicit TIndexList(int32_t count = 0);

  int32_t Count() const { return FCount; }
  // Checked element read (the index must lie below Count). A stored list reads only the page
  // that holds the entry; unplaced entries are placed first.
  int32_t operator[](int32_t index) const
  {
    CheckIndex(index);
    if (FStored && FUnplaced.empty() && FPageReader)
      return PagedEntry(index);
    Settle();
    return FItems[static_cast<size_t>(index)];
  }
  // Checked element write; settles the list first.
  void Set(int32_t index, int32_t value)
  {
    Settle();
    CheckIndex(index);
    Changed();
    FItems[static_cast<size_t>(index)] = value;
  }
  int32_t* Items()
  {
    Settle();
    Changed();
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
  // With a page reader, single entries are read page by page until the list is settled.
  void SetStored(int64_t position, int32_t count, TIndexListSettler settler, TIndexListPageReader pageReader = nullptr);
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
  std::vector<int32_t>& Placed()
  {
    Changed();
    return FItems;
  }
  void SyncCount();

  // The keys an index search has met in the list's first levels (IndexSearch.h), valid for the
  // list as it is: every change drops them. The search holds its own reference while it runs.
  std::shared_ptr<TIndexSearchKeys>& SearchKeys() const { return FSearchKeys; }

private:
  void CheckIndex(int32_t index) const
  {
    if (index < 0 || index >= FCount)
      RaiseIndex(index);
  }
  [[noreturn]] static void RaiseIndex(int32_t index);
  void RunSettler() const;
  int32_t PagedEntry(int32_t index) const;
  void DropPages();
  void Changed() { FSearchKeys.reset(); }
  std::vector<int32_t> FItems;
  std::vector<int32_t> FUnplaced;
  int32_t FCount = 0;
  bool FStored = false;
  int64_t FStoredPosition = 0;
  int32_t FStoredCount = 0;
  TIndexListSettler FSettler;
  TIndexListPageReader FPageReader;
  // The pages of a stored list read so far (nil: not read), and how many.
  mutable std::vector<std::unique_ptr<int32_t[]>> FPages;
  mutable int32_t FPagesRead = 0;
  mutable std::shared_ptr<TIndexSearchKeys> FSearchKeys;
};

// Entries per page of a stored list read page by page (4 KB), and the shortest list read so.
constexpr int32_t kIndexListPageEntries = 1024;
constexpr int32_t kIndexListPagedFrom = 8 * kIndexListPageEntries;

// The engine's settler: reads a stored list (a list that is not a permutation of the records,
// cannot be read, or no longer fits the table is sorted afresh instead), then places the
// unplaced entries. Equal keys keep the order single inserts would give: the later insert first.
TIndexListSettler EngineIndexListSettler(TDbDataManager& engine);
// The engine's page reader for stored lists.
TIndexListPageReader EngineIndexListPageReader(TDbDataManager& engine);

// The memory for the copied record images of one run of unplaced entries (64 MB); more entries
// are placed in several runs. For tests.
void SetUnplacedImageBudget(int64_t bytes);

// Turns the stored little-endian bytes of a record-number list, read into `items` as they are,
// into record numbers, checking in the same pass that the list is a permutation of
// 0 .. count - 1 (`seen` holds count flags, cleared here). False on the first entry outside the
// table or seen twice.
bool DecodeRecordNumberList(int32_t* items, int32_t count, std::vector<uint8_t>& seen);
