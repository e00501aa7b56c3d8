#pragma once
// A number per record image that orders records as an index's first key does, for the keys whose
// order is plain whole-number order. Sorts and searches decide on it where it differs and leave
// the full key compare to the records it cannot tell apart.
#include <algorithm>
#include <cstdint>

#include "platform/runtime/ByteCodec.h"
#include "tables/engine/KeyCompare.h"

// Smaller first; usable for the record ID and the integer field types.
struct TKeyPrefix {
  bool Usable = false;
  bool Decisive = false;  // the first key is the only one: equal numbers mean equal keys
  int32_t FieldNo = -1;
  int32_t Offset = 0;
  int FieldType = 0;
  bool Descending = false;

  TKeyPrefix(const IndexHeaderType& index, const TKeyLayout& layout)
  {
    if (index.KeyCount() < 1)
      return;
    FieldNo = index.KeyFields[0];
    Decisive = index.KeyCount() == 1;
    if (FieldNo < 0) {
      Usable = true;  // the record ID: unsigned, smaller first, whatever the key's flags
      return;
    }
    const TFieldHeader& field = (*layout.Fields)[static_cast<size_t>(FieldNo)];
    FieldType = field.FieldType;
    Offset = field.Offset;
    Descending = !index.IsAscending(0);
    Usable = FieldType == ftInteger || FieldType == ftAutoInc || FieldType == ftSmallint || FieldType == ftWord;
  }

  uint64_t Of(const uint8_t* image, const TRecordGeometry& g) const
  {
    const uint64_t u = Ascending(image, g);
    return Descending ? ~u : u;
  }

  // The same order in 32 bits, never 0: the two largest numbers share one value, a tie that
  // the full compare settles.
  uint32_t Of32(const uint8_t* image, const TRecordGeometry& g) const
  {
    const uint64_t u = Ascending(image, g);
    const uint64_t w = Descending ? (uint64_t{1} << 32) - u : u;
    return static_cast<uint32_t>(std::min<uint64_t>(w, UINT32_MAX - 1) + 1);
  }

private:
  // At most 2^32: the ID as it is; NULL 0 and a value v 1 + (v - INT32_MIN), so NULL comes first.
  uint64_t Ascending(const uint8_t* image, const TRecordGeometry& g) const
  {
    if (FieldNo < 0)
      return GetLE<uint32_t>(image + g.IdOffset());
    if (IsFieldNull(image, g, FieldNo))
      return 0;
    int64_t v;
    if (FieldType == ftSmallint)
      v = GetLE<int16_t>(image + Offset);
    else if (FieldType == ftWord)
      v = GetLE<uint16_t>(image + Offset);
    else
      v = GetLE<int32_t>(image + Offset);
    return static_cast<uint64_t>(v - int64_t{INT32_MIN}) + 1;
  }
};
