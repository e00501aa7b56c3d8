#pragma once
// The search of an index's record-number list for a key: a binary search, as every search of
// the engine makes it, with the keys of its first levels kept on the side.
//
// Every search of a list passes the same entries first (the middle, then the middles of the
// halves, ...). Their keys, as 32-bit numbers that order entries as the first key does
// (KeyPrefix.h), are kept in one array in the order the search meets them (the children of
// node k are 2k and 2k + 1), filled as searches pass. A step at a known node compares two
// numbers and reads no record; only equal numbers are settled by the full compare on the record.
// The levels below the kept ones are searched through the record cache as before. So a lookup
// in a table far larger than the record cache reads the few records of its last levels, not one
// for each of the levels the cache cannot keep.
//
// The array is valid for one list content and one table state: any change of the list drops it,
// and a table whose change counter or record count moved gets a new one. It starts small and
// doubles as searches use it, up to a bound set by the record cache's own (half the bytes the
// cache size setting gives the record images); only indexes whose first key is the record ID
// or an integer field get one.
#include <cstdint>
#include <memory>

class TDbDataManager;

struct TIndexSearchKeys {
  int32_t Count = 0;          // the list's entries searched (n)
  int32_t ChangeCounter = 0;  // the table's change counter when made
  int32_t RecordCount = 0;
  size_t Nodes = 0;           // node k < Nodes is kept; node 0 is unused
  size_t Searches = 0;        // since the array last grew
  // 0: not met yet; else the node's key number.
  std::unique_ptr<uint32_t[], void (*)(void*)> Keys{nullptr, nullptr};
};

// The first position p below n (n when none) whose entry does not come before `key` in the
// index order, comparing `keyCount` keys with `options` as TDbDataManager::KeyCompare does.
// The caller holds the engine's lock, as for the record reads the search makes.
int32_t SearchIndexList(TDbDataManager& engine, int indexNo, const uint8_t* key, int keyCount, unsigned options,
                        int32_t n);

// The most key numbers kept for one list with this record cache budget; for tests.
size_t SearchKeyNodesFor(int64_t cacheBytes);
