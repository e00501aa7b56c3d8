#pragma once
// The one rule that orders two record images on the keys of an index, and the sort built on it.
//
// Sign convention: KeyCompare gives +1 when A comes BEFORE B in the index order, -1 when B comes
// before A, 0 when the compared keys are equal. An index lists its records so that every
// neighbouring pair compares +1 or 0.
//
// Per key: the record ID compares as an unsigned 32-bit number (smaller first, whatever the
// key's flags). Any other field: NULL is the smallest value (first ascending, last descending);
// otherwise the field type's raw order (A greater: +1), negated for an ascending key.
// Dates and date-times order chronologically by their stored value (to the millisecond) in
// both the exact and the tolerant form, so that searches find what the sort placed.
#include <cstdint>
#include <functional>
#include <vector>

#include "storage/base/Collation.h"
#include "tables/engine/IndexFile.h"
#include "tables/engine/TableFormat.h"

enum : unsigned {
  kcoPartial = 1,     // strings compare only over the length of B's value
  kcoIgnoreCase = 2,  // every string key compares without case
  kcoExactDates = 4,  // the exact form of the date rules (same order as the tolerant one)
};

// What a compare needs to know about the table.
struct TKeyLayout {
  const std::vector<TFieldHeader>* Fields = nullptr;
  const TRecordGeometry* Geometry = nullptr;
  const TCollation* Collation = nullptr;  // the order of the table's text
  // Or the table's own, asked for only when a compare meets a text key (keys of other types
  // pay nothing for it); neither: the user's.
  const TCollation& (*TableCollation)(const void* table) = nullptr;
  const void* Table = nullptr;

  const TCollation& TextOrder() const
  {
    return Collation ? *Collation : TableCollation ? TableCollation(Table) : CurrentCollation();
  }
};

int KeyCompare(const uint8_t* a, const uint8_t* b, const IndexHeaderType& index, int keyCount,
               unsigned options, const TKeyLayout& layout);

// The raw order of two non-NULL values of one field (A greater: +1), text by the collation
// (nullptr: the user's).
int RawFieldCompare(const uint8_t* a, const uint8_t* b, const TFieldHeader& field, bool ignoreCase,
                    bool partial, const TCollation* collation);

// The record image of a record number, valid until the next call.
using TRecordFetch = std::function<const uint8_t*(int32_t recNo)>;
// Compares a record image with the pivot image: KeyCompare on all keys, no options.
using TImageCompare = std::function<int(const uint8_t* image, const uint8_t* pivot)>;
// Called after a range [lo, hi] is in order.
using TSortStep = std::function<void(int32_t hi)>;

// Sorts items[lo..hi] (record numbers) into index order. The pivot image is copied, so fetch
// may reuse its buffer. Recursion goes into the smaller side only, so sorted or equal input
// never runs deep. Raises "TDbDataManager.BuildIndex - Sorting error" when a partition makes
// no progress (an inconsistent compare).
void QuickSortIndex(int32_t* items, int32_t lo, int32_t hi, int32_t recordSize, const TRecordFetch& fetch,
                    const TImageCompare& compare, const TSortStep& step = {});
