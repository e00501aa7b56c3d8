/*
 * Implements growable int32 arrays, a sorted key/value int32 array, containers of BLOB headers and
 * parts with their little-endian encoding, a one-byte-per-flag array, and thin wrappers around a
 * lockable critical section. The growable containers share TaaGrowth, which holds the logical
 * Count and the allocated Capacity and moves Capacity in doubling steps capped by MaxStep. Each
 * SetCount resizes storage to the capacity Apply returns, so storage is usually longer than Count
 * and only the first Count slots hold data. Index checks compare against Count, not storage size,
 * and raise EListError.
 */
#include "storage/stores/EngineContainers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"

// The largest capacity we hand out: element counts are int32 throughout the engine.
static constexpr int64_t kMaxCapacity = 0x7FFFFFFF;

// Grows to at least n, adding a doubled step. Example: Capacity 0, GrowStep 1000, MaxStep 10000
// and n = 1 give GrowStep 2000 and Capacity 2000. Then n = 2001 gives 4000 and 6000, and the next
// growth adds 8000. A count between Count and Capacity changes only Count.
int32_t TaaGrowth::Apply(int32_t n, const char* owner)
{
  if (n < 0)
    throw Exception(std::string(owner) + ".SetCount - negative count " + std::to_string(n) + ".");
  // Zero resets Capacity, so callers can free storage; the steps are left to the caller.
  if (n == 0) {
    Count = 0;
    Capacity = 0;
    return 0;
  }
  if (n > Capacity) {
    GrowStep = std::min<int64_t>(2 * int64_t(GrowStep), MaxStep);
    Capacity = static_cast<int32_t>(std::min(std::max<int64_t>(int64_t(Capacity) + GrowStep, n), kMaxCapacity));
  } else if (n < Count) {
    // Shrinks only when the excess exceeds ShrinkStep, then cuts exactly to n and doubles
    // ShrinkStep. Example: Capacity 6000, ShrinkStep 1000 and n = 100 give Capacity 100 and
    // ShrinkStep 2000.
    if (Capacity - n > ShrinkStep) {
      ShrinkStep = std::min<int64_t>(2 * int64_t(ShrinkStep), MaxStep);
      Capacity = n;
    }
  }
  Count = n;
  return Capacity;
}

static void RaiseIndex(const char* owner, int32_t index)
{
  throw EListError(std::string(owner) + " - index out of bounds (" + std::to_string(index) + ")");
}

// --- TaaIntArray -------------------------------------------------------------------------------

TaaIntArray::TaaIntArray(int32_t initialCount, int32_t maxStep, int32_t step)
  : FGrowth(step, step, maxStep)
{
  SetCount(initialCount);
}

void TaaIntArray::CheckIndex(int32_t index) const
{
  if (index < 0 || index >= FGrowth.Count)
    RaiseIndex("TaaIntArray", index);
}

int32_t& TaaIntArray::operator[](int32_t index)
{
  CheckIndex(index);
  return FItems[index];
}

int32_t TaaIntArray::operator[](int32_t index) const
{
  CheckIndex(index);
  return FItems[index];
}

void TaaIntArray::SetCount(int32_t newCount)
{
  // Storage follows capacity rather than count, and new storage slots are zero.
  FItems.resize(FGrowth.Apply(newCount, "TaaIntArray"));
  if (newCount == 0)
    FItems.shrink_to_fit();
}

void TaaIntArray::Append(int32_t value)
{
  SetCount(FGrowth.Count + 1);
  FItems[FGrowth.Count - 1] = value;
}

void TaaIntArray::Insert(int32_t index, int32_t value)
{
  // An index past the end appends at the end rather than raising.
  if (index < 0)
    RaiseIndex("TaaIntArray", index);
  const int32_t oldCount = FGrowth.Count;
  SetCount(oldCount + 1);
  if (index < oldCount) {
    std::memmove(&FItems[index + 1], &FItems[index], size_t(oldCount - index) * sizeof(int32_t));
    FItems[index] = value;
  } else {
    FItems[oldCount] = value;
  }
}

void TaaIntArray::Delete(int32_t index)
{
  CheckIndex(index);
  const int32_t last = FGrowth.Count - 1;
  // The last slot keeps a stale copy outside Count.
  std::memmove(&FItems[index], &FItems[index + 1], size_t(last - index) * sizeof(int32_t));
  // Only deleting the sole element frees storage; every other deletion leaves Capacity untouched.
  if (last == 0)
    SetCount(0);
  else
    FGrowth.Count = last;   // a deletion never releases storage
}

void TaaIntArray::MoveItem(int32_t fromIndex, int32_t toIndex)
{
  if (fromIndex == toIndex)
    return;
  CheckIndex(fromIndex);
  CheckIndex(toIndex);
  int32_t* items = FItems.data();
  const int32_t moved = items[fromIndex];
  // A move of one place forward swaps, so the value ends at toIndex. A farther forward move ends
  // at toIndex - 1: moving index 0 to 3 in [a,b,c,d,e] gives [b,c,a,d,e].
  if (toIndex == fromIndex + 1 || toIndex == fromIndex - 1) {
    std::swap(items[fromIndex], items[toIndex]);
  } else if (toIndex > fromIndex) {
    // Lands just before the value that was at toIndex.
    std::memmove(&items[fromIndex], &items[fromIndex + 1], size_t(toIndex - 1 - fromIndex) * sizeof(int32_t));
    items[toIndex - 1] = moved;
  } else {
    // Backward moves end at toIndex: moving index 3 to 1 in [a,b,c,d,e] gives [a,d,b,c,e].
    std::memmove(&items[toIndex + 1], &items[toIndex], size_t(fromIndex - toIndex) * sizeof(int32_t));
    items[toIndex] = moved;
  }
}

void TaaIntArray::CopyTo(int32_t* dest, int32_t count, int32_t startIndex) const
{
  // With an empty array or no count, startIndex is not checked.
  if (FGrowth.Count == 0 || count <= 0)
    return;
  // 64-bit addition keeps a large startIndex + count from wrapping.
  if (startIndex < 0 || int64_t(startIndex) + count > FGrowth.Count)
    RaiseIndex("TaaIntArray.CopyTo", startIndex);
  std::memcpy(dest, &FItems[startIndex], size_t(count) * sizeof(int32_t));
}

bool TaaIntArray::Contains(int32_t value) const
{
  // Only the first Count slots are searched, so stale spare slots never match.
  return std::find(FItems.begin(), FItems.begin() + FGrowth.Count, value) != FItems.begin() + FGrowth.Count;
}

void TaaIntArray::Assign(const TaaIntArray& source)
{
  if (&source == this)
    return;
  // Only Count values are copied; this array's spare capacity is left as SetCount made it.
  SetCount(source.Count());
  std::copy_n(source.FItems.begin(), source.Count(), FItems.begin());
}

// --- TaaSortedIntArray -------------------------------------------------------------------------

TaaSortedIntArray::TaaSortedIntArray(int32_t initialCount) : FGrowth(1000, 1000, 10000)
{
  SetCount(initialCount);
}

void TaaSortedIntArray::CheckIndex(int32_t index) const
{
  if (index < 0 || index >= FGrowth.Count)
    RaiseIndex("TaaSortedIntArray", index);
}

int32_t TaaSortedIntArray::Key(int32_t index) const
{
  CheckIndex(index);
  return FKeys[index];
}

int32_t TaaSortedIntArray::Value(int32_t index) const
{
  CheckIndex(index);
  return FValues[index];
}

void TaaSortedIntArray::SetCount(int32_t newCount)
{
  // Keys and values share one TaaGrowth, so both vectors always have the same length.
  const int32_t capacity = FGrowth.Apply(newCount, "TaaSortedIntArray");
  FKeys.resize(capacity);
  FValues.resize(capacity);
}

// Binary search returns the index of some equal key, or else the insertion point. Example: keys
// [2,5,9] and key 6 end with lo = 2.
int32_t TaaSortedIntArray::FindPosition(int32_t key) const
{
  int32_t lo = 0;
  int32_t hi = FGrowth.Count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (FKeys[mid] == key)
      return mid;
    if (FKeys[mid] < key)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return lo;
}

int32_t TaaSortedIntArray::IndexOfKey(int32_t key) const
{
  const int32_t pos = FindPosition(key);
  // The insertion point can equal Count, hence the bound check before reading.
  return pos < FGrowth.Count && FKeys[pos] == key ? pos : -1;
}

int32_t TaaSortedIntArray::ValueOfKey(int32_t key) const
{
  const int32_t index = IndexOfKey(key);
  // A stored value of -1 reads the same as a missing key.
  return index >= 0 ? FValues[index] : -1;
}

void TaaSortedIntArray::InsertAt(int32_t index, int32_t key, int32_t value)
{
  if (index < 0)
    RaiseIndex("TaaSortedIntArray", index);
  const int32_t oldCount = FGrowth.Count;
  SetCount(oldCount + 1);
  if (index < oldCount) {
    std::memmove(&FKeys[index + 1], &FKeys[index], size_t(oldCount - index) * sizeof(int32_t));
    std::memmove(&FValues[index + 1], &FValues[index], size_t(oldCount - index) * sizeof(int32_t));
  } else {
    // An index past the end is clamped to an append.
    index = oldCount;
  }
  FKeys[index] = key;
  FValues[index] = value;
}

void TaaSortedIntArray::AddKey(int32_t key, int32_t value)
{
  // Duplicate keys are allowed. With one element, an equal key goes after it; otherwise it goes at
  // the position of an equal key found by the search.
  if (FGrowth.Count == 0)
    InsertAt(0, key, value);
  else if (FGrowth.Count == 1)
    InsertAt(key >= FKeys[0] ? 1 : 0, key, value);
  else
    InsertAt(FindPosition(key), key, value);
}

void TaaSortedIntArray::DeleteAt(int32_t index)
{
  CheckIndex(index);
  const int32_t last = FGrowth.Count - 1;
  std::memmove(&FKeys[index], &FKeys[index + 1], size_t(last - index) * sizeof(int32_t));
  std::memmove(&FValues[index], &FValues[index + 1], size_t(last - index) * sizeof(int32_t));
  if (last == 0)
    SetCount(0);
  else
    FGrowth.Count = last;
}

void TaaSortedIntArray::Delete(int32_t key)
{
  // An empty array raises even before the key is looked at.
  if (FGrowth.Count == 0)
    throw Exception("TaaSortedIntArray.Delete - no elements in array!");
  if (FGrowth.Count == 1) {
    DeleteAt(0);
    return;
  }
  const int32_t index = IndexOfKey(key);
  if (index < 0)
    throw Exception("TaaSortedIntArray.Delete - element not found, key = " + std::to_string(key) +
                    ", itemCount = " + std::to_string(FGrowth.Count) + "!");
  DeleteAt(index);
}

// --- BLOB records ------------------------------------------------------------------------------

TBLOBHeader ReadBLOBHeader(const uint8_t* image)
{
  // Offsets 0 to 12 hold four little-endian int32s. Crc is copied from offset 16 and Unused from
  // offset 29, each for its array's length. WriteBLOBHeader uses the same offsets, so the two
  // round-trip.
  TBLOBHeader h;
  h.PartCount = GetLE<int32_t>(image + 0);
  h.PartListOffset = GetLE<int32_t>(image + 4);
  h.StoredSize = GetLE<int32_t>(image + 8);
  h.PlainSize = GetLE<int32_t>(image + 12);
  std::memcpy(h.Crc.data(), image + 16, h.Crc.size());
  std::memcpy(h.Unused.data(), image + 29, h.Unused.size());
  return h;
}

void WriteBLOBHeader(uint8_t* image, const TBLOBHeader& h)
{
  PutLE<int32_t>(image + 0, h.PartCount);
  PutLE<int32_t>(image + 4, h.PartListOffset);
  PutLE<int32_t>(image + 8, h.StoredSize);
  PutLE<int32_t>(image + 12, h.PlainSize);
  std::memcpy(image + 16, h.Crc.data(), h.Crc.size());
  std::memcpy(image + 29, h.Unused.data(), h.Unused.size());
}

TBLOBPart ReadBLOBPart(const uint8_t* image)
{
  // A part is 8 bytes: FirstBlock, then BlockCount.
  return {GetLE<int32_t>(image), GetLE<int32_t>(image + 4)};
}

void WriteBLOBPart(uint8_t* image, const TBLOBPart& part)
{
  PutLE<int32_t>(image, part.FirstBlock);
  PutLE<int32_t>(image + 4, part.BlockCount);
}

// With every step at 1, growth sets Capacity to max(Capacity + 1, n), and any excess over 1
// shrinks back, so storage tracks Count closely.
TaaBLOBPartsArray::TaaBLOBPartsArray(int32_t initialCount) : FGrowth(1, 1, 1)
{
  SetCount(initialCount);
}

void TaaBLOBPartsArray::CheckIndex(int32_t index) const
{
  if (index < 0 || index >= FGrowth.Count)
    RaiseIndex("TaaBLOBPartsArray", index);
}

TBLOBPart& TaaBLOBPartsArray::operator[](int32_t index)
{
  CheckIndex(index);
  return FParts[index];
}

const TBLOBPart& TaaBLOBPartsArray::operator[](int32_t index) const
{
  CheckIndex(index);
  return FParts[index];
}

void TaaBLOBPartsArray::SetCount(int32_t newCount)
{
  FParts.resize(FGrowth.Apply(newCount, "TaaBLOBPartsArray"));
  if (newCount == 0) {
    FGrowth.GrowStep = 1;
    FGrowth.ShrinkStep = 1;
  }
}

void TaaBLOBPartsArray::Delete(int32_t index)
{
  CheckIndex(index);
  // SetCount may shrink the storage after the shift.
  std::move(FParts.begin() + index + 1, FParts.begin() + FGrowth.Count, FParts.begin() + index);
  SetCount(FGrowth.Count - 1);
}

void TaaBLOBPartsArray::AppendParts(const TBLOBPart* parts, int32_t n)
{
  if (n <= 0)
    return;
  const int32_t oldCount = FGrowth.Count;
  SetCount(oldCount + n);
  // Copies into the new slots from the old count on; the caller's array is not kept.
  std::copy_n(parts, n, FParts.begin() + oldCount);
}

TaaBLOBHeadersArray::TaaBLOBHeadersArray(int32_t initialCount) : FGrowth(1000, 1000, 10000)
{
  SetCount(initialCount);
}

void TaaBLOBHeadersArray::CheckIndex(int32_t index) const
{
  if (index < 0 || index >= FGrowth.Count)
    RaiseIndex("TaaBLOBHeadersArray", index);
}

TBLOBHeader& TaaBLOBHeadersArray::Header(int32_t index)
{
  CheckIndex(index);
  return FHeaders[index];
}

const TBLOBHeader& TaaBLOBHeadersArray::Header(int32_t index) const
{
  CheckIndex(index);
  return FHeaders[index];
}

std::vector<TBLOBPart>& TaaBLOBHeadersArray::PartList(int32_t index)
{
  CheckIndex(index);
  return FPartLists[index];
}

const std::vector<TBLOBPart>& TaaBLOBHeadersArray::PartList(int32_t index) const
{
  CheckIndex(index);
  return FPartLists[index];
}

void TaaBLOBHeadersArray::SetCount(int32_t newCount)
{
  const int32_t oldCount = FGrowth.Count;
  const int32_t oldCapacity = FGrowth.Capacity;
  const int32_t capacity = FGrowth.Apply(newCount, "TaaBLOBHeadersArray");
  // Emptying frees both vectors and resets the steps, so the next growth behaves as in a new
  // array.
  if (newCount == 0) {
    FHeaders.clear();
    FHeaders.shrink_to_fit();
    FPartLists.clear();
    FPartLists.shrink_to_fit();
    FGrowth.GrowStep = 1000;
    FGrowth.ShrinkStep = 1000;
    return;
  }
  // Cutting releases the dropped slots' part lists with them.
  FHeaders.resize(capacity);
  FPartLists.resize(capacity);
  if (capacity > oldCapacity) {
    // A growth starts every slot from the old count on with an empty part list.
    for (int32_t i = oldCount; i < capacity; ++i) {
      // Only PartCount and StoredSize are zeroed here; PlainSize and Crc keep whatever the slot
      // held.
      FHeaders[i].PartCount = 0;
      FHeaders[i].StoredSize = 0;
      FPartLists[i].clear();
    }
  }
}

void TaaBLOBHeadersArray::ClearHeader(int32_t index)
{
  CheckIndex(index);
  FHeaders[index].PartCount = 0;
  FHeaders[index].StoredSize = 0;
  FHeaders[index].PlainSize = 0;
  // Swapping with an empty vector frees the part list's storage, not just its elements.
  std::vector<TBLOBPart>().swap(FPartLists[index]);
}

// --- TBitsArray --------------------------------------------------------------------------------

TBitsArray::TBitsArray(int32_t size)
{
  SetSize(size);
}

void TBitsArray::SetSize(int32_t newSize)
{
  if (newSize < 0)
    throw Exception("TBitsArray.SetSize - negative size " + std::to_string(newSize) + ".");
  // One byte per flag; added bytes start at zero.
  FData.resize(size_t(newSize), 0);
}

void TBitsArray::SetValue(int32_t index, uint8_t value)
{
  if (index < 0 || index >= Size())
    RaiseIndex("TBitsArray", index);
  FData[index] = value;
}

uint8_t TBitsArray::GetValue(int32_t index) const
{
  if (index < 0 || index >= Size())
    RaiseIndex("TBitsArray", index);
  return FData[index];
}

void TBitsArray::Fill(uint8_t value)
{
  std::fill(FData.begin(), FData.end(), value);
}

void TBitsArray::Invert()
{
  for (uint8_t& b : FData)
    b = b == 0 ? 1 : 0;
}

void TBitsArray::AndWith(const TBitsArray& other)
{
  // The other array may be longer; its extra bytes are ignored.
  if (other.Size() < Size())
    throw Exception("TBitsArray.AndWith - other array is shorter.");
  for (size_t i = 0; i < FData.size(); ++i)
    FData[i] &= other.FData[i];
}

void TBitsArray::OrWith(const TBitsArray& other)
{
  if (other.Size() < Size())
    throw Exception("TBitsArray.OrWith - other array is shorter.");
  for (size_t i = 0; i < FData.size(); ++i)
    FData[i] |= other.FData[i];
}

// --- Critical sections -------------------------------------------------------------------------

TCriticalSection* AllocCriticalSection()
{
  // Init and Done do nothing, so AllocCriticalSection and FreeCriticalSection alone govern the
  // lifetime.
  return new TCriticalSection;
}

void InitCriticalSection(TCriticalSection*) {}

void EnterSection(TCriticalSection* cs)
{
  cs->lock();
}

void LeaveSection(TCriticalSection* cs)
{
  cs->unlock();
}

void DoneCriticalSection(TCriticalSection*) {}

void FreeCriticalSection(TCriticalSection*& cs)
{
  delete cs;
  // Nulling the caller's pointer makes a second free delete null, which does nothing.
  cs = nullptr;
}
