#pragma once
// The table engine's own containers: growable arrays of record numbers, a sorted integer map,
// BLOB bookkeeping, one flag byte per record, and the re-entrant lock wrappers.
//
// Growth rule shared by every growable array (SetCount with a new count n):
//   1. n = 0 releases the storage; Count and Capacity become 0.
//   2. n > Capacity: GrowStep := min(2 * GrowStep, MaxStep); Capacity := max(Capacity + GrowStep, n).
//   3. 0 < n < Count: when Capacity - n > ShrinkStep, ShrinkStep := min(2 * ShrinkStep, MaxStep) and
//      the storage is cut to exactly n; otherwise it stays.
//   4. Count := n. Slots between Count and Capacity keep what they held; new storage is zero-filled.
// None of these containers locks anything: the owner's lock serialises access.
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

// Count, capacity and steps of one growable array; Apply returns the capacity the storage needs.
struct TaaGrowth {
  int32_t Count = 0;
  int32_t Capacity = 0;
  int32_t GrowStep = 0;
  int32_t ShrinkStep = 0;
  int32_t MaxStep = 0;

  TaaGrowth(int32_t growStep, int32_t shrinkStep, int32_t maxStep)
    : GrowStep(growStep), ShrinkStep(shrinkStep), MaxStep(maxStep) {}
  // Raises for a negative count or a capacity beyond what an int32 count can address.
  int32_t Apply(int32_t newCount, const char* owner);
};

// A list of int32 values (record numbers).
class TaaIntArray {
public:
  TaaIntArray(int32_t initialCount, int32_t maxStep, int32_t step);

  int32_t Count() const { return FGrowth.Count; }
  int32_t Capacity() const { return FGrowth.Capacity; }
  int32_t GrowStep() const { return FGrowth.GrowStep; }
  int32_t ShrinkStep() const { return FGrowth.ShrinkStep; }
  int32_t* Items() { return FItems.data(); }
  const int32_t* Items() const { return FItems.data(); }
  // Checked element access (the index must lie below Count).
  int32_t& operator[](int32_t index);
  int32_t operator[](int32_t index) const;

  void SetCount(int32_t newCount);
  void Append(int32_t value);
  // An index at or past the end appends.
  void Insert(int32_t index, int32_t value);
  void Delete(int32_t index);
  void MoveItem(int32_t fromIndex, int32_t toIndex);
  void CopyTo(int32_t* dest, int32_t count, int32_t startIndex) const;
  bool Contains(int32_t value) const;
  void Assign(const TaaIntArray& source);

private:
  void CheckIndex(int32_t index) const;
  TaaGrowth FGrowth;
  std::vector<int32_t> FItems;
};

// A map from int32 keys (ascending) to int32 values; the record cache's page map.
class TaaSortedIntArray {
public:
  explicit TaaSortedIntArray(int32_t initialCount = 0);

  int32_t Count() const { return FGrowth.Count; }
  int32_t Key(int32_t index) const;
  int32_t Value(int32_t index) const;

  void SetCount(int32_t newCount);
  // Index of an entry with Key, else where Key would be inserted (Count when above all keys).
  int32_t FindPosition(int32_t key) const;
  int32_t IndexOfKey(int32_t key) const;
  int32_t ValueOfKey(int32_t key) const;
  void InsertAt(int32_t index, int32_t key, int32_t value);
  void AddKey(int32_t key, int32_t value);
  void DeleteAt(int32_t index);
  void Delete(int32_t key);

private:
  void CheckIndex(int32_t index) const;
  TaaGrowth FGrowth;
  std::vector<int32_t> FKeys;
  std::vector<int32_t> FValues;
};

// One run of BLOB blocks (8 bytes on file: int32 first block, int32 block count).
struct TBLOBPart {
  int32_t FirstBlock = 0;
  int32_t BlockCount = 0;
};
constexpr int kBLOBPartSize = 8;

// The 32-byte BLOB header:
//   0 int32 part count (0: empty or NULL)   4 int32 offset of the part list in the plain image
//   8 int32 stored size                     12 int32 plain size
//  16 CRC text, 13 bytes (length byte + up to 12 characters)   29 three unused bytes
struct TBLOBHeader {
  int32_t PartCount = 0;
  int32_t PartListOffset = 0;
  int32_t StoredSize = 0;
  int32_t PlainSize = 0;
  std::array<uint8_t, 13> Crc{};
  std::array<uint8_t, 3> Unused{};
};
constexpr int kBLOBHeaderSize = 32;

TBLOBHeader ReadBLOBHeader(const uint8_t* image);
void WriteBLOBHeader(uint8_t* image, const TBLOBHeader& header);
TBLOBPart ReadBLOBPart(const uint8_t* image);
void WriteBLOBPart(uint8_t* image, const TBLOBPart& part);

// A list of BLOB parts: a table's free parts, or the parts of one pending BLOB write.
class TaaBLOBPartsArray {
public:
  explicit TaaBLOBPartsArray(int32_t initialCount = 0);

  int32_t Count() const { return FGrowth.Count; }
  int32_t Capacity() const { return FGrowth.Capacity; }
  TBLOBPart* Parts() { return FParts.data(); }
  const TBLOBPart* Parts() const { return FParts.data(); }
  TBLOBPart& operator[](int32_t index);
  const TBLOBPart& operator[](int32_t index) const;

  void SetCount(int32_t newCount);
  void Delete(int32_t index);
  void AppendParts(const TBLOBPart* parts, int32_t n);

private:
  void CheckIndex(int32_t index) const;
  TaaGrowth FGrowth;
  std::vector<TBLOBPart> FParts;
};

// BLOB headers with, beside each, its list of parts.
class TaaBLOBHeadersArray {
public:
  explicit TaaBLOBHeadersArray(int32_t initialCount = 0);

  int32_t Count() const { return FGrowth.Count; }
  int32_t Capacity() const { return FGrowth.Capacity; }
  int32_t GrowStep() const { return FGrowth.GrowStep; }
  TBLOBHeader& Header(int32_t index);
  const TBLOBHeader& Header(int32_t index) const;
  std::vector<TBLOBPart>& PartList(int32_t index);
  const std::vector<TBLOBPart>& PartList(int32_t index) const;

  void SetCount(int32_t newCount);
  // Part count, stored and plain size to 0; the part list is released.
  void ClearHeader(int32_t index);

private:
  void CheckIndex(int32_t index) const;
  TaaGrowth FGrowth;
  std::vector<TBLOBHeader> FHeaders;
  std::vector<std::vector<TBLOBPart>> FPartLists;
};

// One flag byte per record: 0 is clear, any other value is set.
class TBitsArray {
public:
  explicit TBitsArray(int32_t size = 0);

  int32_t Size() const { return static_cast<int32_t>(FData.size()); }
  uint8_t* Data() { return FData.data(); }
  const uint8_t* Data() const { return FData.data(); }

  void SetSize(int32_t newSize);
  void SetValue(int32_t index, uint8_t value);
  uint8_t GetValue(int32_t index) const;
  void Fill(uint8_t value);
  void Invert();
  // Other must be at least as long as this array.
  void AndWith(const TBitsArray& other);
  void OrWith(const TBitsArray& other);

private:
  std::vector<uint8_t> FData;
};

// The engine's only locking primitive: a re-entrant critical section held through a pointer.
using TCriticalSection = std::recursive_mutex;

TCriticalSection* AllocCriticalSection();
void InitCriticalSection(TCriticalSection* cs);
void EnterSection(TCriticalSection* cs);
void LeaveSection(TCriticalSection* cs);
void DoneCriticalSection(TCriticalSection* cs);
void FreeCriticalSection(TCriticalSection*& cs);

// Holds a section for one scope.
class TSectionLock {
public:
  explicit TSectionLock(TCriticalSection* cs) : FSection(cs) { EnterSection(FSection); }
  ~TSectionLock() { LeaveSection(FSection); }
  TSectionLock(const TSectionLock&) = delete;
  TSectionLock& operator=(const TSectionLock&) = delete;

private:
  TCriticalSection* FSection;
};
