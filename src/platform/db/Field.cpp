/*
 * Field objects read and write a column's value only through their dataset's GetFieldData and
 * SetFieldData, converting between each stored type's native bytes and the typed accessors. The
 * base class raises an access error for every typed accessor, and each subclass overrides only the
 * forms its type supports. Setters check range or length first, so a refused value raises before
 * SetData runs. Integer text goes through one shared parser that turns blank text into NULL. BLOB
 * fields move their value through a stream the dataset opens on each call, and CreateFieldForType
 * picks the subclass for a stored type code.
 */
#include "platform/db/Field.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "platform/db/DataSet.h"
#include "platform/db/DbError.h"
#include "platform/db/Names.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Stream.h"
#include "platform/system/UserLocale.h"

TField::TField(TFieldType dataType, int size) : FDataType(dataType), FSize(size) {}

void TField::SetDataSet(TDataSet* dataSet) { FDataSet = dataSet; }

bool TField::GetData(void* buffer, bool nativeFormat) const
{
  // GetData and SetData need SetDataSet to have been called; a field with no dataset raises
  // instead of reading.
  if (!FDataSet)
    DatabaseError("Field '" + FieldName + "' has no dataset");
  // The dataset takes a non-const field, hence the cast; a false result means NULL, and with a
  // null buffer only that answer is wanted.
  return FDataSet->GetFieldData(const_cast<TField*>(this), buffer, nativeFormat);
}

void TField::SetData(const void* buffer, bool nativeFormat)
{
  if (!FDataSet)
    DatabaseError("Field '" + FieldName + "' has no dataset");
  FDataSet->SetFieldData(this, buffer, nativeFormat);
}

void TField::AccessError(const char* typeName) const
{
  DatabaseError("Cannot access field '" + FieldName + "' as type " + typeName, FDataSet);
}

// AccessError never returns, so these bodies need no return statement.
std::string TField::AsString() const { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
double TField::AsFloat() const { AccessError("Float"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
TVariant TField::AsVariant() const { AccessError("Variant"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
void TField::SetAsWideString(const std::u16string& value)
{
  // Checked on the wide text before narrowing, so a character without a byte in the user's code
  // page raises and nothing is stored.
  if (!WideFitsCodePage(value))
    DatabaseError("Value \"" + WideToNarrow(value) + "\" has characters that field \"" + FieldName +
                      "\" cannot hold in code page " + std::to_string(UserCodePage()) + ".",
                  FDataSet);
  SetAsString(WideToNarrow(value));
}

void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
void TField::SetAsLargeInt(int64_t) { AccessError("Largeint"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }

void TField::RangeError(const std::string& valueText) const
{
  DatabaseError("Value " + valueText + " is out of range for field \"" + FieldName + "\".", FDataSet);
}

namespace {

// Decimal text that names an integer too large for 64 bits (a sign and digits only).
bool IsOverflowingInteger(const std::string& text)
{
  // Only called after TryStrToInt64 has failed, so text that is an optional sign followed by
  // digits can only have failed by being too large; a lone sign counts as not a number.
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size())
    return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9')
      return false;
  return true;
}

// The integer a text names for an integer field; empty text is NULL (nullopt).
std::optional<int64_t> IntegerFromText(const TField& field, const std::string& value)
{
  // Surrounding blanks are dropped: " 12 " gives 12, and blank text gives nullopt, which the
  // setters turn into Clear.
  const std::string text = Trim(value);
  if (text.empty())
    return std::nullopt;
  int64_t v = 0;
  if (TryStrToInt64(text, v))
    return v;
  // "99999999999999999999" raises the range error, while "12a" falls through to the conversion
  // error quoting the untrimmed value.
  if (IsOverflowingInteger(text))
    field.RangeError(text);
  throw EConvertError("'" + value + "' is not a valid integer value");
}

[[noreturn]] void TooLongError(const TField& field, const std::string& valueText, int maxChars)
{
  DatabaseError("Value \"" + valueText + "\" is too long for field \"" + field.FieldName + "\" (" +
                    std::to_string(maxChars) + " characters at most).",
                field.DataSet());
}

}  // namespace

// ---- strings

std::string TStringField::AsString() const
{
  // DataSize() is FSize + 1, so the zeroed buffer is FSize + 2 bytes, leaving room beyond the
  // terminator the dataset copies.
  std::vector<char> buf(static_cast<size_t>(DataSize()) + 1, 0);
  if (!GetData(buf.data()))
    return {};
  // The copy is bounded by the field's size; the text ends at its NUL.
  return std::string(buf.data(), strnlen(buf.data(), static_cast<size_t>(FSize)));
}

int32_t TStringField::AsInteger() const
{
  int32_t v = 0;
  std::string s = AsString();
  if (!TryStrToInt(s, v))
    throw EConvertError("'" + s + "' is not a valid integer value");
  return v;
}

double TStringField::AsFloat() const { return StrToFloat(AsString()); }

bool TStringField::AsBoolean() const
{
  std::string s = AsString();
  // Only the first character counts: "Yes" and "true" read True, while "1" and empty or NULL text
  // read False.
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

TDateTime TStringField::AsDateTime() const { AccessError("DateTime"); }

TVariant TStringField::AsVariant() const { return IsNull() ? TVariant::Null() : TVariant(AsString()); }

void TStringField::SetAsString(const std::string& value)
{
  // FSize below zero counts as 0, so any nonempty text is refused then.
  if (value.size() > static_cast<size_t>(std::max(FSize, 0)))
    TooLongError(*this, value, FSize);
  // Zero-filled to DataSize, so the text is followed by NUL padding; with FSize 5, "abc" is stored
  // as the three letters and three NULs.
  std::vector<char> buf(static_cast<size_t>(DataSize()), 0);
  std::memcpy(buf.data(), value.data(), value.size());
  SetData(buf.data());
}

std::u16string TWideStringField::AsWideString() const
{
  // FSize counts bytes, two per character, so FSize 40 gives 20 characters plus one slot for the
  // terminator.
  std::vector<char16_t> buf(static_cast<size_t>(std::max(FSize, 0)) / 2 + 1, 0);
  // nativeFormat false: the native form is an address, and the dataset copies the text itself into
  // buf.
  if (!GetData(buf.data(), false))
    return {};
  return std::u16string(buf.data());
}

void TWideStringField::SetAsWideString(const std::u16string& value)
{
  // Length is counted in UTF-16 code units, so a surrogate pair uses two of the allowed
  // characters.
  const size_t maxChars = static_cast<size_t>(std::max(FSize, 0)) / 2;
  if (value.size() > maxChars)
    TooLongError(*this, WideToNarrow(value), static_cast<int>(maxChars));
  std::u16string text = value;
  // nativeFormat false again, so the dataset receives the text rather than the address form.
  SetData(text.c_str(), false);
}

TVariant TWideStringField::AsVariant() const { return IsNull() ? TVariant::Null() : TVariant(AsWideString()); }

// ---- numbers

int32_t TIntegerField::AsInteger() const
{
  uint8_t buf[4] = {};
  if (!GetData(buf))
    return 0;
  // The two-byte types read only the first two bytes: bytes FF FF read -1 as Smallint and 65535 as
  // Word.
  switch (FDataType) {
  case ftSmallint:
    return GetLE<int16_t>(buf);
  case ftWord:
    return GetLE<uint16_t>(buf);
  default:
    return GetLE<int32_t>(buf);
  }
}

std::string TIntegerField::AsString() const { return IsNull() ? std::string() : IntToStr(AsInteger()); }

TVariant TIntegerField::AsVariant() const { return IsNull() ? TVariant::Null() : TVariant(AsInteger()); }

void TIntegerField::SetAsLargeInt(int64_t value)
{
  // Integer and AutoInc keep the default 32-bit range.
  int64_t low = INT32_MIN, high = INT32_MAX;
  if (FDataType == ftSmallint) {
    low = INT16_MIN;
    high = INT16_MAX;
  } else if (FDataType == ftWord) {
    low = 0;
    high = UINT16_MAX;
  }
  if (value < low || value > high)
    RangeError(IntToStr(value));
  uint8_t buf[4] = {};
  // Two-byte storage keeps the low 16 bits: Smallint -1 is stored as FF FF and reads back as -1
  // through the signed read in AsInteger.
  if (DataSize() == 2)
    PutLE<uint16_t>(buf, static_cast<uint16_t>(value));
  else
    PutLE<int32_t>(buf, static_cast<int32_t>(value));
  SetData(buf);
}

void TIntegerField::SetAsString(const std::string& value)
{
  // Text is parsed to 64 bits first so an out-of-range number reaches SetAsLargeInt's range check
  // instead of failing as unparsable.
  if (const std::optional<int64_t> v = IntegerFromText(*this, value))
    SetAsLargeInt(*v);
  else
    Clear();
}

int64_t TLargeintField::AsLargeInt() const
{
  uint8_t buf[8] = {};
  // NULL reads as 0, the same as a stored zero; IsNull tells them apart.
  return GetData(buf) ? GetLE<int64_t>(buf) : 0;
}

int32_t TLargeintField::AsInteger() const
{
  int64_t v = AsLargeInt();
  // Values beyond 32 bits raise rather than being cut.
  if (v < INT32_MIN || v > INT32_MAX)
    DatabaseError("Value " + IntToStr(v) + " of field \"" + FieldName + "\" does not fit type Integer.", FDataSet);
  return static_cast<int32_t>(v);
}

void TLargeintField::SetAsLargeInt(int64_t value)
{
  uint8_t buf[8] = {};
  PutLE<int64_t>(buf, value);
  SetData(buf);
}

void TLargeintField::SetAsString(const std::string& value)
{
  if (const std::optional<int64_t> v = IntegerFromText(*this, value))
    SetAsLargeInt(*v);
  else
    Clear();
}

TVariant TLargeintField::AsVariant() const { return IsNull() ? TVariant::Null() : TVariant(AsLargeInt()); }

bool TBooleanField::AsBoolean() const
{
  // The stored value's first byte decides, as it does for keys and searches.
  uint8_t buf[2] = {};
  return GetData(buf) && buf[0] != 0;
}

std::string TBooleanField::AsString() const
{
  return IsNull() ? std::string() : AsBoolean() ? std::string("True") : std::string("False");
}

TVariant TBooleanField::AsVariant() const { return IsNull() ? TVariant::Null() : TVariant(AsBoolean()); }

void TBooleanField::SetAsBoolean(bool value)
{
  uint8_t buf[2] = {};
  // Written as the little-endian bytes 01 00 or 00 00, so the first byte that AsBoolean reads
  // holds the whole value.
  PutLE<uint16_t>(buf, value ? 1 : 0);
  SetData(buf);
}

double TFloatField::AsFloat() const
{
  uint8_t buf[8] = {};
  // The bytes are read as a little-endian double; NULL gives 0.0.
  return GetData(buf) ? GetLE<double>(buf) : 0.0;
}

int32_t TFloatField::AsInteger() const
{
  // nearbyint rounds in the current rounding mode, to nearest-even by default, so 2.5 gives 2 and
  // 3.5 gives 4.
  double v = std::nearbyint(AsFloat());
  // Written as a negated test so NaN, which fails both comparisons, raises as well.
  if (!(v >= INT32_MIN && v <= INT32_MAX))
    DatabaseError("Value out of range for field '" + FieldName + "'", FDataSet);
  return static_cast<int32_t>(v);
}

TVariant TFloatField::AsVariant() const { return IsNull() ? TVariant::Null() : TVariant(AsFloat()); }

void TFloatField::SetAsFloat(double value)
{
  if (std::isnan(value))
    RangeError("NaN");
  uint8_t buf[8] = {};
  PutLE<double>(buf, value);
  SetData(buf);
}

// ---- dates

TDateTime TDateTimeField::AsDateTime() const
{
  uint8_t buf[8] = {};
  // nativeFormat false has the dataset convert the stored day or millisecond count into a
  // TDateTime; NULL gives 0.0.
  return GetData(buf, false) ? GetLE<double>(buf) : 0.0;
}

std::string TDateTimeField::AsString() const
{
  // A stored zero date has no value even when its NULL bit is clear.
  uint8_t buf[8] = {};
  if (!GetData(buf, false))
    return {};
  TDateTime v = GetLE<double>(buf);
  // Date fields show only the day and time fields only the time, while DateTime uses the full
  // locale form.
  switch (FDataType) {
  case ftDate:
    return FormatDateTime("m/d/yyyy", v);
  case ftTime:
    return FormatDateTime("h:nn:ss", v);
  default:
    return DateTimeToStr(v);
  }
}

TVariant TDateTimeField::AsVariant() const
{
  return IsNull() ? TVariant::Null() : TVariant(TVarDate{AsDateTime()});
}

bool IsFieldDateTime(TDateTime value)
{
  // Checked on the stamp that is stored, so a value that rounds past the last millisecond
  // counts as past it.
  constexpr int32_t lastDay = 3652059;  // 9999-12-31
  // The magnitude test keeps non-finite and huge values out of the time-stamp conversion; 3e6 lies
  // above every allowed value, the largest being about 2958466.
  if (!std::isfinite(value) || std::fabs(value) > 3e6)
    return false;
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  // Day 1 is 0001-01-01 in the time stamp's count.
  return ts.Date >= 1 && ts.Date <= lastDay;
}

void TDateTimeField::SetAsDateTime(TDateTime value)
{
  // For a time field the stamp's day must equal DateDelta, the day of TDateTime zero: 0.5, noon,
  // is accepted, while 1.5 falls on a later day and is refused.
  if (!IsFieldDateTime(value) || (FDataType == ftTime && DateTimeToTimeStamp(value).Date != DateDelta))
    RangeError(FloatToStr(value));
  uint8_t buf[8] = {};
  PutLE<double>(buf, value);
  SetData(buf, false);
}

// ---- bytes

std::vector<uint8_t> TBytesField::AsBytes() const
{
  // Exactly Size bytes, with no terminator; NULL gives an empty vector.
  std::vector<uint8_t> buf(static_cast<size_t>(std::max(FSize, 0)));
  if (!GetData(buf.data()))
    return {};
  return buf;
}

std::string TBytesField::AsString() const
{
  std::vector<uint8_t> b = AsBytes();
  // The bytes are copied as they are, embedded zeros included.
  return std::string(b.begin(), b.end());
}

TVariant TBytesField::AsVariant() const { return IsNull() ? TVariant::Null() : TVariant(AsString()); }

// ---- BLOBs

void TBlobField::SaveToStream(TStream& stream) const
{
  // A null stream is treated as no value, and nothing is written.
  std::unique_ptr<TStream> blob = FDataSet->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  if (!blob)
    return;
  const int64_t size = blob->Size();
  if (size > 0) {
    // Rewound so the whole value is copied wherever the stream was left.
    blob->SetPosition(0);
    stream.CopyFrom(*blob, size);
  }
}

void TBlobField::SaveToFile(const std::string& fileName) const
{
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

void TBlobField::LoadFromStream(TStream& stream)
{
  std::unique_ptr<TStream> blob = FDataSet->CreateBlobStream(this, bmWrite);
  if (!blob)
    return;
  // The source is rewound, so its whole content is loaded regardless of where the caller left it.
  stream.SetPosition(0);
  const int64_t size = stream.Size();
  if (size > 0)
    blob->CopyFrom(stream, size);
}

int64_t TBlobField::BlobSize() const
{
  std::unique_ptr<TStream> blob = FDataSet->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return blob ? blob->Size() : 0;
}

std::vector<uint8_t> TBlobField::AsBytes() const
{
  // The value is collected through SaveToStream, so NULL and empty both give no bytes.
  TMemoryStream m;
  SaveToStream(m);
  return m.Bytes();
}

std::string TBlobField::AsString() const
{
  std::vector<uint8_t> b = AsBytes();
  return std::string(b.begin(), b.end());
}

TVariant TBlobField::AsVariant() const { return IsNull() ? TVariant::Null() : TVariant(AsString()); }

void TBlobField::SetAsString(const std::string& value)
{
  // Loaded through LoadFromStream, so empty text opens the write stream but copies nothing.
  TStringStream s(value);
  LoadFromStream(s);
}

void TBlobField::Clear()
{
  std::unique_ptr<TStream> blob = FDataSet->CreateBlobStream(this, bmWrite);
}

// ---- field classes

std::unique_ptr<TField> CreateFieldForType(TFieldType dataType, int size)
{
  // Only the string and bytes types use size; BCD always takes kBcdSize, and types with no case,
  // such as VarBytes, OLE and Cursor, get nullptr. ftFixedChar becomes a TStringField, which
  // reports ftString.
  switch (dataType) {
  case ftString:
  case ftFixedChar:
    return std::make_unique<TStringField>(size);
  case ftWideString:
    return std::make_unique<TWideStringField>(size);
  case ftSmallint:
  case ftInteger:
  case ftWord:
  case ftAutoInc:
    return std::make_unique<TIntegerField>(dataType);
  case ftLargeint:
    return std::make_unique<TLargeintField>();
  case ftBoolean:
    return std::make_unique<TBooleanField>();
  case ftFloat:
  case ftCurrency:
    return std::make_unique<TFloatField>(dataType);
  case ftDate:
  case ftTime:
  case ftDateTime:
    return std::make_unique<TDateTimeField>(dataType);
  case ftBytes:
    return std::make_unique<TBytesField>(size, dataType);
  case ftBCD:
    return std::make_unique<TBytesField>(kBcdSize, ftBCD);
  case ftBlob:
  case ftTypedBinary:
    return std::make_unique<TBlobField>(dataType);
  case ftMemo:
  case ftFmtMemo:
    return std::make_unique<TMemoField>(dataType);
  case ftGraphic:
    return std::make_unique<TGraphicField>();
  default:
    return nullptr;
  }
}

TField* TFields::FindField(const std::string& name) const
{
  // The first field whose name matches, ignoring ASCII case, wins; nullptr when none does.
  for (const auto& f : FItems)
    if (SameName(f->FieldName, name))
      return f.get();
  return nullptr;
}
