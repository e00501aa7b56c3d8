// The index list search with its kept keys (see IndexSearch.h).
#include "tables/engine/IndexSearch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "storage/stores/RecordCache.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/KeyPrefix.h"

namespace {

// Lists shorter than this are searched through the record cache alone.
constexpr int32_t kKeptFrom = 1024;
// Nodes kept at first (4 KB, ten levels): a table that changes between searches makes a new
// array for each, and a small one costs next to nothing.
constexpr size_t kFirstNodes = 1024;
// The array doubles once it has served one search for every this many of its nodes: a large
// array is made only for a list that is searched many times as it stands.
constexpr size_t kNodesPerSearch = 8;

using TKeyArray = std::unique_ptr<uint32_t[], void (*)(void*)>;

// Zeroed; the system hands out the pages as the searches reach them.
TKeyArray NewKeyArray(size_t nodes)
{
  return TKeyArray(static_cast<uint32_t*>(std::calloc(nodes, sizeof(uint32_t))), std::free);
}

// The most nodes for a list of n entries: whole levels, no deeper than the search goes, within
// the budget the record cache's setting gives.
size_t MostNodes(const TaaRecordsArray& cache, int32_t n)
{
  const size_t budget = SearchKeyNodesFor(cache.SettingBytes());
  size_t nodes = 1;
  while (nodes * 2 <= budget + 1 && nodes - 1 < size_t(n))
    nodes *= 2;
  return nodes;
}

// The kept keys of a list, made anew when the list or the table moved on and grown as searches
// use them; nil when the list is short or there is no budget.
std::shared_ptr<TIndexSearchKeys> KeysFor(TDbDataManager& engine, const TIndexList& list, int32_t n)
{
  std::shared_ptr<TIndexSearchKeys>& held = list.SearchKeys();
  const TTableHeader& header = engine.TableHeader();
  const TaaRecordsArray* cache = engine.RecordCache();
  if (!held || held->Count != n || held->ChangeCounter != header.ChangeCounter ||
      held->RecordCount != header.RecordCount) {
    held.reset();
    if (n < kKeptFrom || !cache)
      return nullptr;
    const size_t nodes = std::min(kFirstNodes, MostNodes(*cache, n));
    if (nodes < 2)
      return nullptr;
    auto keys = std::make_shared<TIndexSearchKeys>();
    keys->Keys = NewKeyArray(nodes);
    if (!keys->Keys)
      return nullptr;
    keys->Count = n;
    keys->ChangeCounter = header.ChangeCounter;
    keys->RecordCount = header.RecordCount;
    keys->Nodes = nodes;
    held = keys;
  }
  TIndexSearchKeys& keys = *held;
  // Level by level the array keeps its order, so the kept nodes stay where they are.
  if (++keys.Searches * kNodesPerSearch >= keys.Nodes && cache && keys.Nodes < MostNodes(*cache, n)) {
    TKeyArray grown = NewKeyArray(keys.Nodes * 2);
    if (grown) {
      std::memcpy(grown.get(), keys.Keys.get(), keys.Nodes * sizeof(uint32_t));
      keys.Keys = std::move(grown);
      keys.Nodes *= 2;
      keys.Searches = 0;
    }
  }
  return held;
}

}  // namespace

size_t SearchKeyNodesFor(int64_t cacheBytes)
{
  return cacheBytes <= 0 ? 0 : size_t(cacheBytes / 2 / int64_t(sizeof(uint32_t)));
}

int32_t SearchIndexList(TDbDataManager& engine, int indexNo, const uint8_t* key, int keyCount, unsigned options,
                        int32_t n)
{
  TIndexList& list = engine.IndexArray(indexNo);
  n = std::max(0, std::min(n, list.Count()));
  const IndexHeaderType& index = engine.IndexHeader(indexNo);
  const TKeyPrefix prefix(index, engine.KeyLayout());
  // Held for the whole search: a read of the list may settle it, which drops the list's own.
  const std::shared_ptr<TIndexSearchKeys> kept =
      keyCount >= 1 && prefix.Usable ? KeysFor(engine, list, n) : nullptr;
  const TRecordGeometry& g = engine.Geometry();
  const uint32_t wanted = kept ? prefix.Of32(key, g) : 0;
  uint32_t* keys = kept ? kept->Keys.get() : nullptr;
  const size_t nodes = kept ? kept->Nodes : 0;
  int32_t lo = 0, hi = n;
  size_t node = 1;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    int c = 0;  // > 0: the entry comes before the key
    bool decided = false;
    if (node < nodes) {
      uint32_t at = keys[node];
      if (at == 0)
        at = keys[node] = prefix.Of32(engine.GetRecordBuffer(list[mid]), g);
      if (at != wanted) {
        c = at < wanted ? 1 : -1;
        decided = true;
      }
    }
    if (!decided)
      c = engine.KeyCompare(engine.GetRecordBuffer(list[mid]), key, indexNo, keyCount, options);
    if (c > 0) {
      lo = mid + 1;
      node = 2 * node + 1;
    } else {
      hi = mid;
      node = 2 * node;
    }
  }
  return lo;
}
