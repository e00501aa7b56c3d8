// Encodes and decodes the index-file items laid out in IndexFile.h.
#include "tables/engine/IndexFile.h"

#include "platform/runtime/ByteCodec.h"
#include "tables/engine/TableFormat.h"

void EncodeIndexFileHeader(const TIndexFileHeader& h, uint8_t out[IndexFile::kHeaderSize])
{
  PutLE<int32_t>(out + 0, h.ChangeCounter);
  PutLE<int32_t>(out + 4, h.IndexCount);
  PutLE<double>(out + 8, h.Version);
}

TIndexFileHeader DecodeIndexFileHeader(const uint8_t in[IndexFile::kHeaderSize])
{
  TIndexFileHeader h;
  h.ChangeCounter = GetLE<int32_t>(in + 0);
  h.IndexCount = GetLE<int32_t>(in + 4);
  h.Version = GetLE<double>(in + 8);
  return h;
}

void EncodeIndexHeader(const IndexHeaderType& index, double tableVersion, std::vector<uint8_t>& out)
{
  // The name field's width depends on the table version, so a header must be read back with the
  // same table version it was written with.
  const int width = IndexNameWidth(tableVersion);
  const size_t n = index.KeyFields.size();
  // One bit per key, rounded up to whole bytes: 9 keys give (9 + 7) / 8 = 2 bytes per bitmap.
  const size_t bitmap = (n + 7) / 8;
  const size_t start = out.size();
  // Grows the buffer once, zero-filled, after any bytes already in it. For example, width 256 and
  // 9 keys take 256 + 4 + 36 + 4 + 3 = 303 bytes.
  out.resize(start + static_cast<size_t>(width) + 4 + 4 * n + 2 * bitmap + 3, 0);
  uint8_t* p = out.data() + start;
  PutNameField(p, width, index.Name);
  p += width;
  PutLE<int32_t>(p, static_cast<int32_t>(n));
  p += 4;
  for (int32_t field : index.KeyFields) {
    PutLE<int32_t>(p, field);
    p += 4;
  }
  for (size_t i = 0; i < bitmap; ++i)
    *p++ = i < index.Ascending.size() ? index.Ascending[i] : 0;
  for (size_t i = 0; i < bitmap; ++i)
    *p++ = i < index.CaseInsensitive.size() ? index.CaseInsensitive[i] : 0;
  *p++ = index.AllCaseInsensitive;
  *p++ = index.AllDescending;
  // The options byte is written whatever the version; older readers stop before it.
  *p++ = index.Options;
}

bool DecodeIndexHeader(const uint8_t* data, size_t size, size_t& pos, double tableVersion,
                       int32_t fieldCount, IndexHeaderType& index)
{
  // Checking pos <= size first keeps size - pos from wrapping when pos already lies past the end.
  auto left = [&](size_t need) { return pos <= size && size - pos >= need; };
  const int width = IndexNameWidth(tableVersion);
  if (!left(static_cast<size_t>(width)))
    return false;
  index.Name = GetNameField(data + pos, width);
  if (index.Name.empty())
    return false;
  pos += static_cast<size_t>(width);
  if (!left(4))
    return false;
  const int64_t n = GetLE<int32_t>(data + pos);
  pos += 4;
  // The limit is computed in 64 bits so a large field count cannot overflow. For example, 3 fields
  // give 4 * 4 * 10 = 160 keys at most.
  const int64_t limit = (static_cast<int64_t>(fieldCount) + 1) * (fieldCount + 1) * 10;
  if (n <= 0 || n > limit)
    return false;
  if (!left(static_cast<size_t>(4 * n)))
    return false;
  index.KeyFields.resize(static_cast<size_t>(n));
  for (auto& field : index.KeyFields) {
    field = GetLE<int32_t>(data + pos);
    // pos has already moved past this entry, so on a false return pos and index hold a partly read
    // header.
    pos += 4;
    // A field number outside the table would index past the field headers in every compare.
    if (field < -1 || field >= fieldCount)
      return false;
  }
  const size_t bitmap = static_cast<size_t>((n + 7) / 8);
  // The 0.001 margin makes a table version of exactly 2.2 count as having the options byte.
  const bool hasOptions = tableVersion + 0.001 > 2.2;
  if (!left(2 * bitmap + 2 + (hasOptions ? 1 : 0)))
    return false;
  index.Ascending.assign(data + pos, data + pos + bitmap);
  pos += bitmap;
  index.CaseInsensitive.assign(data + pos, data + pos + bitmap);
  pos += bitmap;
  index.AllCaseInsensitive = data[pos++];
  index.AllDescending = data[pos++];
  index.Options = hasOptions ? data[pos++] : 0;
  return true;
}
