// The index list container and the engine's settler for its deferred work (see IndexList.h).
#include "tables/engine/IndexList.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/KeyPrefix.h"

// --- TIndexList --------------------------------------------------------------------------------

TIndexList::TIndexList(int32_t count)
{
  SetCount(count);
}

void TIndexList::RaiseIndex(int32_t index)
{
  throw EListError("TIndexList - index out of bounds (" + std::to_string(index) + ")");
}

void TIndexList::RunSettler() const
{
  if (!FSettler)
    throw Exception("TIndexList - deferred entries without a settler");
  // The settler is copied: it may replace the list's own (SetCount drops it).
  const TIndexListSettler settler = FSettler;
  settler(const_cast<TIndexList&>(*this));
  if (!Settled())
    throw Exception("TIndexList - the settler left deferred entries");
}

int32_t TIndexList::PagedEntry(int32_t index) const
{
  const auto page = static_cast<size_t>(index / kIndexListPageEntries);
  if (!FPages[page]) {
    // A walk over much of the list reads it whole, in one read, with the permutation check.
    const auto pages = static_cast<int32_t>(FPages.size());
    bool paged = FPagesRead < std::max(8, pages / 8);
    if (paged) {
      const int32_t first = static_cast<int32_t>(page) * kIndexListPageEntries;
      const int32_t n = std::min(kIndexListPageEntries, FStoredCount - first);
      auto entries = std::make_unique<int32_t[]>(static_cast<size_t>(n));
      // A page that cannot be read or names records the table does not hold: the settler
      // finds the damage and sorts the index afresh.
      paged = FPageReader(*this, first, n, entries.get());
      if (paged) {
        FPages[page] = std::move(entries);
        ++FPagesRead;
      }
    }
    if (!paged) {
      Settle();
      CheckIndex(index);
      return FItems[static_cast<size_t>(index)];
    }
  }
  return FPages[page][static_cast<size_t>(index % kIndexListPageEntries)];
}

void TIndexList::DropPages()
{
  FPages = std::vector<std::unique_ptr<int32_t[]>>();
  FPagesRead = 0;
  FPageReader = nullptr;
}

void TIndexList::SetCount(int32_t newCount)
{
  Changed();
  if (newCount < 0)
    throw Exception("TIndexList.SetCount - negative count " + std::to_string(newCount) + ".");
  FStored = false;
  FStoredPosition = 0;
  FStoredCount = 0;
  DropPages();
  FUnplaced = std::vector<int32_t>();
  FSettler = nullptr;
  FItems.resize(static_cast<size_t>(newCount), 0);
  if (newCount == 0)
    FItems.shrink_to_fit();
  FCount = newCount;
}

void TIndexList::Insert(int32_t index, int32_t value)
{
  Changed();
  if (index < 0)
    RaiseIndex(index);
  Settle();
  if (FCount == INT32_MAX)
    throw Exception("TIndexList.Insert - the list is full.");
  FItems.insert(FItems.begin() + std::min(index, FCount), value);
  ++FCount;
}

void TIndexList::Delete(int32_t index)
{
  Changed();
  Settle();
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
  --FCount;
}

void TIndexList::SetStored(int64_t position, int32_t count, TIndexListSettler settler, TIndexListPageReader pageReader)
{
  SetCount(0);
  if (count <= 0)
    return;
  FStored = true;
  FStoredPosition = position;
  FStoredCount = count;
  FCount = count;
  FSettler = std::move(settler);
  // A short list costs little more to read whole than a page of it.
  if (pageReader && count > kIndexListPagedFrom) {
    FPageReader = std::move(pageReader);
    FPages.resize(static_cast<size_t>((int64_t{count} + kIndexListPageEntries - 1) / kIndexListPageEntries));
  }
}

void TIndexList::AddUnplaced(int32_t value, TIndexListSettler settler)
{
  Changed();
  if (FCount == INT32_MAX)
    throw Exception("TIndexList.AddUnplaced - the list is full.");
  FUnplaced.push_back(value);
  ++FCount;
  if (!FSettler)
    FSettler = std::move(settler);
}

void TIndexList::TakeStored(std::vector<int32_t>&& items)
{
  Changed();
  FStored = false;
  FStoredPosition = 0;
  FStoredCount = 0;
  DropPages();
  FItems = std::move(items);
  SyncCount();
}

std::vector<int32_t> TIndexList::TakeUnplaced()
{
  Changed();
  std::vector<int32_t> taken;
  taken.swap(FUnplaced);
  SyncCount();
  return taken;
}

void TIndexList::SyncCount()
{
  const size_t stored = FStored ? static_cast<size_t>(FStoredCount) : FItems.size();
  FCount = static_cast<int32_t>(std::min<size_t>(stored + FUnplaced.size(), INT32_MAX));
  if (Settled())
    FSettler = nullptr;
}

// --- stored lists ------------------------------------------------------------------------------

bool DecodeRecordNumberList(int32_t* items, int32_t count, std::vector<uint8_t>& seen)
{
  seen.assign(static_cast<size_t>(count), 0);
  uint8_t* flags = seen.data();
  const auto* bytes = reinterpret_cast<const uint8_t*>(items);
  const auto limit = static_cast<uint32_t>(count);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t recNo = GetLE<int32_t>(bytes + size_t(k) * 4);
    const auto r = static_cast<uint32_t>(recNo);
    if (r >= limit || flags[r])
      return false;
    flags[r] = 1;
    // On a little-endian machine the bytes read are the record number already.
    if constexpr (std::endian::native != std::endian::little)
      items[k] = recNo;
  }
  return true;
}

namespace {

// Pending entries are placed in runs whose record images, copied together, stay below this size.
int64_t gUnplacedImageBudget = int64_t(64) << 20;

int IndexNumberOf(TDbDataManager& engine, const TIndexList& list)
{
  for (int i = 0; i < engine.IndexCount(); ++i)
    if (&engine.IndexArray(i) == &list)
      return i;
  throw Exception("TIndexList - the list belongs to no index of the table");
}

// Reads a stored list into the list; false when it cannot be read or is not a permutation of
// the records it was stored for (a damaged list would send reads outside the table).
bool ReadStoredList(TDbDataManager& engine, TIndexList& list)
{
  const int32_t count = list.StoredCount();
  const int64_t position = list.StoredPosition();
  const int64_t bytes = int64_t{count} * 4;
  TAbstractFile* file = engine.IndexFile();
  if (!file || bytes > INT32_MAX)
    return false;
  std::vector<int32_t> items(static_cast<size_t>(count));
  try {
    if (position < 0 || file->GetSize() - position < bytes)
      return false;
    file->SetPosition(position);
    file->ReadBuffer(items.data(), static_cast<int32_t>(bytes));
  } catch (const Exception&) {
    return false;
  }
  std::vector<uint8_t> seen;
  if (!DecodeRecordNumberList(items.data(), count, seen))
    return false;
  list.TakeStored(std::move(items));
  return true;
}

// Reads entries of a stored list for single reads. Each must name a record of the table: the
// cursor reads the records an entry names. That an entry is not repeated is left to the whole
// read, which every change of the list and every read of all of it waits for.
bool ReadStoredEntries(TDbDataManager& engine, const TIndexList& list, int32_t first, int32_t n, int32_t* out)
{
  // Inside a read of the list: catching up with another program here would free it.
  TDataManagerLock lock(engine, false);
  const int32_t count = list.StoredCount();
  TAbstractFile* file = engine.IndexFile();
  if (!file || count > engine.TableHeader().RecordCount || list.StoredPosition() < 0 || first < 0 || n < 0 ||
      first > count - n)
    return false;
  try {
    file->SetPosition(list.StoredPosition() + int64_t{first} * 4);
    file->ReadBuffer(out, n * 4);
  } catch (const Exception&) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(out);
  const auto limit = static_cast<uint32_t>(count);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t recNo = GetLE<int32_t>(bytes + size_t(k) * 4);
    if (static_cast<uint32_t>(recNo) >= limit)
      return false;
    out[k] = recNo;
  }
  return true;
}

struct TSortItem {
  uint64_t Prefix;
  int32_t Index;  // in the run, which is in insertion order
};

// Merges `m` record numbers (in insertion order) into the placed entries, which are in key order.
void MergeRun(TDbDataManager& engine, int indexNo, std::vector<int32_t>& placed, const int32_t* records, size_t m)
{
  const IndexHeaderType& index = engine.IndexHeader(indexNo);
  const int keys = index.KeyCount();
  const TKeyLayout layout = engine.KeyLayout();
  const auto recordSize = static_cast<size_t>(engine.Geometry().RecordSize);
  // Copies of the images: the cache may reuse a page between two fetches, and the sort reads
  // them many times.
  std::vector<uint8_t> images(m * recordSize);
  for (size_t k = 0; k < m; ++k)
    std::memcpy(images.data() + k * recordSize, engine.GetRecordBuffer(records[k]), recordSize);
  auto image = [&](int32_t k) { return images.data() + size_t(k) * recordSize; };
  // A single insert goes before the entries with an equal key, so among equal keys the later
  // insert comes first. Records that came in key order (rising keys) need no sort at all.
  const TKeyPrefix prefix(index, layout);
  const TRecordGeometry& geometry = engine.Geometry();
  std::vector<TSortItem> items(m);
  for (size_t k = 0; k < m; ++k)
    items[k] = TSortItem{prefix.Usable ? prefix.Of(image(int32_t(k)), geometry) : 0, static_cast<int32_t>(k)};
  auto first = [&](const TSortItem& a, const TSortItem& b) {
    if (a.Prefix != b.Prefix)
      return a.Prefix < b.Prefix;
    if (!prefix.Usable || !prefix.Decisive) {
      const int c = ::KeyCompare(image(a.Index), image(b.Index), index, keys, 0, layout);
      if (c != 0)
        return c > 0;
    }
    return a.Index > b.Index;
  };
  if (!std::is_sorted(items.begin(), items.end(), first))
    std::stable_sort(items.begin(), items.end(), first);
  std::vector<int32_t> order(m);
  for (size_t k = 0; k < m; ++k)
    order[k] = items[k].Index;
  items = std::vector<TSortItem>();

  // Where each goes among the placed entries: before the first one that does not come strictly
  // before it. Positions only rise along the sorted run, so each search starts at the last one
  // and gallops: an append costs one compare, a run of neighbours a few.
  const auto n = static_cast<int32_t>(placed.size());
  auto before = [&](int32_t p, const uint8_t* img) {
    return ::KeyCompare(engine.GetRecordBuffer(placed[size_t(p)]), img, index, keys, 0, layout) > 0;
  };
  std::vector<int32_t> positions(m);
  int32_t from = 0;
  for (size_t k = 0; k < m; ++k) {
    const uint8_t* img = image(order[k]);
    if (from < n && before(n - 1, img))
      from = n;
    if (from < n) {
      int32_t lo = from, hi = n;
      for (int64_t step = 1;; step *= 2) {
        const int64_t probe = int64_t{lo} + step - 1;
        if (probe >= hi)
          break;
        if (!before(static_cast<int32_t>(probe), img)) {
          hi = static_cast<int32_t>(probe);
          break;
        }
        lo = static_cast<int32_t>(probe) + 1;
      }
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (before(mid, img))
          lo = mid + 1;
        else
          hi = mid;
      }
      from = lo;
    }
    positions[k] = from;
  }

  // Filled from the back, so every placed entry moves once at most.
  placed.resize(size_t(n) + m);
  size_t write = size_t(n) + m, read = size_t(n);
  for (size_t k = m; k-- > 0;) {
    const auto p = static_cast<size_t>(positions[k]);
    const size_t moved = read - p;
    write -= moved;
    if (moved > 0 && write != p)
      std::memmove(&placed[write], &placed[p], moved * sizeof(int32_t));
    read = p;
    placed[--write] = records[order[k]];
  }
}

void SortAfresh(TDbDataManager& engine, int indexNo)
{
  engine.SetIndexBuilt(indexNo, false);
  engine.BuildIndex(indexNo, 0);
}

void SettleEngineList(TDbDataManager& engine, TIndexList& list)
{
  // Called from inside a read or change of the list, which a catch-up would free.
  TDataManagerLock lock(engine, false);
  if (list.Settled())
    return;
  const int indexNo = IndexNumberOf(engine, list);
  const int32_t recordCount = engine.TableHeader().RecordCount;
  // More entries than records cannot be a permutation of them (an insert settles the current
  // index with its new record counted already, so fewer is fine).
  if (list.Count() > recordCount || (list.Stored() && !ReadStoredList(engine, list))) {
    SortAfresh(engine, indexNo);
    return;
  }
  std::vector<int32_t> unplaced = list.TakeUnplaced();
  try {
    const auto recordSize = std::max<int64_t>(engine.Geometry().RecordSize, 1);
    const auto run = static_cast<size_t>(std::max<int64_t>(gUnplacedImageBudget / recordSize, 1));
    // Runs in insertion order: a later run's entries go before the equal keys of an earlier one.
    for (size_t start = 0; start < unplaced.size(); start += run)
      MergeRun(engine, indexNo, list.Placed(), unplaced.data() + start, std::min(run, unplaced.size() - start));
    list.SyncCount();
  } catch (const Exception&) {
    // A record that cannot be read now leaves the merge half done: sort the index afresh.
    SortAfresh(engine, indexNo);
  } catch (...) {
    // Out of memory: the list is incomplete; it is sorted afresh at its next use.
    list.SetCount(0);
    engine.SetIndexBuilt(indexNo, false);
    throw;
  }
}

}  // namespace

void SetUnplacedImageBudget(int64_t bytes)
{
  gUnplacedImageBudget = bytes;
}

TIndexListSettler EngineIndexListSettler(TDbDataManager& engine)
{
  return [&engine](TIndexList& list) { SettleEngineList(engine, list); };
}

TIndexListPageReader EngineIndexListPageReader(TDbDataManager& engine)
{
  return [&engine](const TIndexList& list, int32_t first, int32_t n, int32_t* out) {
    return ReadStoredEntries(engine, list, first, n, out);
  };
}
