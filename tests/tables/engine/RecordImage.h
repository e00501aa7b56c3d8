/*
 * Lays out test records by the geometry that ComputeGeometry gives for a field list and a format
 * version, then fills them. Blank starts every field NULL, and each writer goes through At, which
 * clears the field's NULL bit before handing out the data pointer. MakeField and MakeIndex build
 * the field and index headers that the tests pass to the engine.
 */
#pragma once
// Builds record images for a list of field headers, for tests of the key compare and the engine.
#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime/ByteCodec.h"
#include "tables/engine/IndexFile.h"
#include "tables/engine/TableFormat.h"

class TRecordLayout {
public:
  // FFields is declared before FGeometry, so it is already moved in when ComputeGeometry reads it;
  // reversing the two declarations would compute from a moved-from vector.
  explicit TRecordLayout(std::vector<TFieldHeader> fields, double version = TableFormat::kCurrentVersion)
    : FFields(std::move(fields)), FGeometry(ComputeGeometry(version, FFields)) {}

  const std::vector<TFieldHeader>& Fields() const { return FFields; }
  const TRecordGeometry& Geometry() const { return FGeometry; }

  // A record with every field NULL.
  std::vector<uint8_t> Blank(int32_t id = 0) const
  {
    std::vector<uint8_t> r(static_cast<size_t>(FGeometry.RecordSize), 0);
    PutLE<int32_t>(r.data() + FGeometry.IdOffset(), id);
    for (size_t f = 0; f < FFields.size(); ++f)
      SetNull(r, static_cast<int>(f), true);
    return r;
  }
  void SetNull(std::vector<uint8_t>& r, int field, bool isNull) const
  {
    // Field f's NULL flag is bit f % 8 of bitmap byte f / 8; for example, field 9 is bit 1 of byte
    // 1.
    uint8_t& byte = r[static_cast<size_t>(FGeometry.BitmapOffset() + field / 8)];
    if (isNull)
      byte |= static_cast<uint8_t>(1 << (field % 8));
    else
      byte &= static_cast<uint8_t>(~(1 << (field % 8)));
  }
  uint8_t* At(std::vector<uint8_t>& r, int field) const
  {
    // Clearing the NULL bit here means that any write made through the returned pointer counts as
    // a non-NULL value.
    SetNull(r, field, false);
    return r.data() + FFields[static_cast<size_t>(field)].Offset;
  }
  template <typename T>
  void Set(std::vector<uint8_t>& r, int field, T value) const { PutLE<T>(At(r, field), value); }
  void SetText(std::vector<uint8_t>& r, int field, const std::string& text) const
  {
    uint8_t* p = At(r, field);
    // Zero-filling first leaves no bytes of an earlier, longer value behind.
    std::memset(p, 0, static_cast<size_t>(FFields[static_cast<size_t>(field)].Size));
    std::memcpy(p, text.data(), text.size());
  }
  void SetWide(std::vector<uint8_t>& r, int field, const std::u16string& text) const
  {
    uint8_t* p = At(r, field);
    std::memset(p, 0, static_cast<size_t>(FFields[static_cast<size_t>(field)].Size));
    // Each UTF-16 unit takes two little-endian bytes, so unit i starts at byte 2 * i.
    for (size_t i = 0; i < text.size(); ++i)
      PutLE<uint16_t>(p + 2 * i, text[i]);
  }

private:
  std::vector<TFieldHeader> FFields;
  TRecordGeometry FGeometry;
};

inline TFieldHeader MakeField(const std::string& name, uint8_t type, int32_t size)
{
  TFieldHeader f;
  f.Name = name;
  f.FieldType = type;
  f.Size = size;
  return f;
}

// One-key index on field (or -1 for the record ID).
inline IndexHeaderType MakeIndex(std::vector<int32_t> keys, bool ascending = true, bool caseInsensitive = false)
{
  IndexHeaderType ix;
  ix.Name = "test";
  ix.KeyFields = std::move(keys);
  // One bit per key, rounded up to whole bytes: 3 keys take 1 byte and 9 keys take 2. Every key
  // shares the same direction and case flag.
  const size_t bytes = (ix.KeyFields.size() + 7) / 8;
  ix.Ascending.assign(bytes, ascending ? 0xFF : 0x00);
  ix.CaseInsensitive.assign(bytes, caseInsensitive ? 0xFF : 0x00);
  return ix;
}
