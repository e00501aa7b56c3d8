#pragma once
// Field data types with the platform's ordinals. The ordinal is what the table engine stores
// in the one-byte type code of each field header, so the numbering must never change.
#include <cstdint>

enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
};

// Highest ordinal this layer knows; a stored code above it is not a field type.
constexpr uint8_t ftLastKnown = ftLargeint;

// BLOB-like types keep their value outside the record image (codes 15 to 18).
constexpr bool IsBlobFieldType(TFieldType t) { return t >= ftBlob && t <= ftFmtMemo; }

// The platform's type name, for listings ("String", "Integer", ...).
const char* FieldTypeName(TFieldType t);
