#include "tables/engine/KeyCompare.h"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "storage/base/Collation.h"

namespace {

template <typename T>
int Sign(T a, T b)
{
  return a < b ? -1 : (b < a ? 1 : 0);
}

int Sign(int value)
{
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// An 8-bit text of a record image: NUL-terminated inside its field. A field without its NUL
// (a damaged record) is cut at the field's end rather than read past it.
class TFieldText {
public:
  TFieldText(const uint8_t* p, int32_t size)
  {
    const auto* text = reinterpret_cast<const char*>(p);
    if (std::memchr(p, 0, static_cast<size_t>(size)) != nullptr) {
      FText = text;
    } else {
      FCopy.assign(text, static_cast<size_t>(size));
      FText = FCopy.c_str();
    }
  }
  const char* c_str() const { return FText; }

private:
  const char* FText;
  std::string FCopy;
};

// A UTF-16 text of a record image, copied out (the record holds it unaligned).
std::u16string WideText(const uint8_t* p, int32_t size)
{
  std::u16string text;
  for (int32_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = GetLE<uint16_t>(p + i);
    if (c == 0)
      break;
    text.push_back(c);
  }
  return text;
}

// A date-time value as whole milliseconds since the start of day 0, for a chronological order.
// NaN and values beyond any calendar compare as the nearest representable moment.
int64_t DateTimeMillis(double value)
{
  if (std::isnan(value))
    return 0;
  constexpr double kLimit = 9.0e18;
  if (value > kLimit)
    return static_cast<int64_t>(kLimit);
  if (value < -kLimit)
    return -static_cast<int64_t>(kLimit);
  return std::llround(value);
}

int32_t DayNumber(int32_t stored)
{
  // Day numbers below 1 count as 1 January 0001.
  return stored < 1 ? 1 : stored;
}

}  // namespace

int RawFieldCompare(const uint8_t* a, const uint8_t* b, const TFieldHeader& field, bool ignoreCase,
                    bool partial, const TCollation* order)
{
  switch (field.FieldType) {
    case ftString: {
      const TCollation& collation = order ? *order : CurrentCollation();
      const TFieldText ta(a, field.Size), tb(b, field.Size);
      if (partial) {
        const int length = static_cast<int>(std::strlen(tb.c_str()));
        return Sign(ignoreCase ? collation.LIComp(ta.c_str(), tb.c_str(), length)
                               : collation.LComp(ta.c_str(), tb.c_str(), length));
      }
      return Sign(ignoreCase ? collation.IComp(ta.c_str(), tb.c_str()) : collation.Comp(ta.c_str(), tb.c_str()));
    }
    case ftWideString: {
      const TCollation& collation = order ? *order : CurrentCollation();
      std::u16string wa = WideText(a, field.Size);
      const std::u16string wb = WideText(b, field.Size);
      if (partial && wa.size() > wb.size())
        wa.resize(wb.size());
      return Sign(collation.WideComp(wa.c_str(), wb.c_str(), ignoreCase));
    }
    case ftSmallint:
      return Sign(GetLE<int16_t>(a), GetLE<int16_t>(b));
    case ftInteger:
    case ftAutoInc:
      return Sign(GetLE<int32_t>(a), GetLE<int32_t>(b));
    case ftWord:
      return Sign(GetLE<uint16_t>(a), GetLE<uint16_t>(b));
    case ftBoolean:
      if ((a[0] != 0) == (b[0] != 0))
        return 0;
      return a[0] != 0 ? 1 : -1;
    case ftFloat:
    case ftCurrency:
      // Equal or unordered (NaN) values never decide.
      return Sign(GetLE<double>(a), GetLE<double>(b));
    case ftDate:
      return Sign(DayNumber(GetLE<int32_t>(a)), DayNumber(GetLE<int32_t>(b)));
    case ftTime:
      return Sign(GetLE<int32_t>(a), GetLE<int32_t>(b));
    case ftDateTime:
      return Sign(DateTimeMillis(GetLE<double>(a)), DateTimeMillis(GetLE<double>(b)));
    case ftLargeint:
      return Sign(GetLE<int64_t>(a), GetLE<int64_t>(b));
    default:
      // BCD, bytes and everything else never separate two records.
      return 0;
  }
}

int KeyCompare(const uint8_t* a, const uint8_t* b, const IndexHeaderType& index, int keyCount,
               unsigned options, const TKeyLayout& layout)
{
  const TRecordGeometry& g = *layout.Geometry;
  const std::vector<TFieldHeader>& fields = *layout.Fields;
  const TCollation* collation = nullptr;
  if (keyCount > index.KeyCount())
    keyCount = index.KeyCount();
  for (int k = 0; k < keyCount; ++k) {
    const int32_t fieldNo = index.KeyFields[static_cast<size_t>(k)];
    if (fieldNo < 0) {
      const uint32_t idA = GetLE<uint32_t>(a + g.IdOffset());
      const uint32_t idB = GetLE<uint32_t>(b + g.IdOffset());
      if (idA != idB)
        return idA < idB ? 1 : -1;
      continue;
    }
    const TFieldHeader& field = fields[static_cast<size_t>(fieldNo)];
    const bool nullA = IsFieldNull(a, g, fieldNo);
    const bool nullB = IsFieldNull(b, g, fieldNo);
    int raw;
    if (nullA || nullB) {
      raw = nullA == nullB ? 0 : (nullA ? -1 : 1);
    } else {
      const bool ignoreCase = (options & kcoIgnoreCase) != 0 || index.IsCaseInsensitive(k);
      if (!collation && (field.FieldType == ftString || field.FieldType == ftWideString))
        collation = &layout.TextOrder();
      raw = RawFieldCompare(a + field.Offset, b + field.Offset, field, ignoreCase, (options & kcoPartial) != 0,
                            collation);
    }
    if (raw != 0)
      return index.IsAscending(k) ? -raw : raw;
  }
  return 0;
}

void QuickSortIndex(int32_t* items, int32_t lo, int32_t hi, int32_t recordSize, const TRecordFetch& fetch,
                    const TImageCompare& compare, const TSortStep& step)
{
  std::vector<uint8_t> pivot(static_cast<size_t>(recordSize));
  while (lo < hi) {
    // The pivot's image is copied: the fetches of the pass may replace the cache page it was in.
    std::memcpy(pivot.data(), fetch(items[lo + (hi - lo) / 2]), pivot.size());
    int32_t i = lo, j = hi;
    do {
      // The bounds stop a compare that is not a consistent order from walking off the range.
      while (i < hi && compare(fetch(items[i]), pivot.data()) == 1)
        ++i;
      while (j > lo && compare(fetch(items[j]), pivot.data()) == -1)
        --j;
      if (i <= j) {
        std::swap(items[i], items[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (lo < j && j == hi)
      throw Exception("TDbDataManager.BuildIndex - Sorting error");
    // Recurse into the smaller side and loop on the larger one: the depth stays logarithmic.
    if (j - lo < hi - i) {
      if (lo < j)
        QuickSortIndex(items, lo, j, recordSize, fetch, compare, step);
      lo = i;
    } else {
      if (i < hi)
        QuickSortIndex(items, i, hi, recordSize, fetch, compare, step);
      hi = j;
    }
    if (step)
      step(hi);
  }
}
