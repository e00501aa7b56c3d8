#pragma once
// Fields: one object per column of an open dataset. A field reads its value through its
// dataset (TDataSet::GetFieldData) from the record buffer that the dataset's state selects;
// it holds no value of its own. One class per stored type converts the native form.
//
// Native forms in a record buffer (what GetFieldData copies):
//   String        Size + 1 bytes, NUL-terminated 8-bit text
//   Smallint/Word 2 bytes;  Integer/AutoInc 4;  Largeint 8;  Boolean 2 (0 false, else true)
//   Float/Currency 8-byte double;  Date int32 days since 0001-01-01 (day 1);  Time int32 ms
//   DateTime      double, milliseconds since 0001-01-01 00:00 minus one day
//   Bytes         Size bytes;  WideString the address of the UTF-16 text inside the buffer
//   BLOB types    no data: values come through the dataset's BLOB stream
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/FieldType.h"
#include "platform/db/Variant.h"

class TDataSet;
class TStream;

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

class TField {
public:
  explicit TField(TFieldType dataType = ftUnknown, int size = 0);
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* dataSet);

  std::string FieldName;
  TFieldKind FieldKind = fkData;
  bool Required = false;
  bool ReadOnly = false;
  bool Modified = false;
  int Offset = 0;  // place of a calculated field in the calculated-fields area

  TFieldType DataType() const { return FDataType; }
  int Size() const { return FSize; }
  void SetSize(int size) { FSize = size; }
  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int fieldNo) { FFieldNo = fieldNo; }
  bool Calculated() const { return FieldKind == fkCalculated || FieldKind == fkLookup; }
  // Bytes of the native form in a record buffer.
  virtual int DataSize() const { return 0; }

  // Reads the value into buffer (nullptr: only asks whether there is one). Without
  // nativeFormat the dataset converts the native form first (dates to TDateTime).
  bool GetData(void* buffer, bool nativeFormat = true) const;
  void SetData(const void* buffer, bool nativeFormat = true);
  bool IsNull() const { return !GetData(nullptr); }
  virtual void Clear() { SetData(nullptr); }

  // Typed access; a type without such a form raises EDatabaseError
  // "Cannot access field 'NAME' as type TYPE". A NULL value reads as "", 0, False.
  virtual std::string AsString() const;
  virtual std::u16string AsWideString() const { return NarrowToWide(AsString()); }
  virtual int32_t AsInteger() const;
  virtual int64_t AsLargeInt() const { return AsInteger(); }
  virtual double AsFloat() const;
  virtual bool AsBoolean() const;
  virtual TDateTime AsDateTime() const;
  virtual TVariant AsVariant() const;

  // Setters validate before anything is stored: a value the field cannot hold raises
  // EDatabaseError naming the value and the field, and the record keeps what it had.
  virtual void SetAsString(const std::string& value);
  // An 8-bit field refuses characters the user's code page has no byte for.
  virtual void SetAsWideString(const std::u16string& value);
  virtual void SetAsInteger(int32_t value);
  virtual void SetAsLargeInt(int64_t value);
  virtual void SetAsFloat(double value);
  virtual void SetAsBoolean(bool value);
  virtual void SetAsDateTime(TDateTime value);

  // The dataset's name prefixed message for a field that has no such form.
  [[noreturn]] void AccessError(const char* typeName) const;
  // "Value V is out of range for field "NAME"."
  [[noreturn]] void RangeError(const std::string& valueText) const;

protected:
  TDataSet* FDataSet = nullptr;
  TFieldType FDataType;
  int FSize;
  int FFieldNo = 0;
};

class TStringField : public TField {
public:
  explicit TStringField(int size = 20) : TField(ftString, size) {}
  int DataSize() const override { return FSize + 1; }
  std::string AsString() const override;
  int32_t AsInteger() const override;
  double AsFloat() const override;
  bool AsBoolean() const override;
  TDateTime AsDateTime() const override;
  TVariant AsVariant() const override;
  // Text longer than the field is refused, not cut.
  void SetAsString(const std::string& value) override;
};

class TWideStringField : public TField {
public:
  // size: bytes of UTF-16 text the field holds (two per character), without the closing NUL.
  explicit TWideStringField(int size = 40) : TField(ftWideString, size) {}
  int DataSize() const override { return static_cast<int>(sizeof(void*)); }
  std::u16string AsWideString() const override;
  std::string AsString() const override { return WideToNarrow(AsWideString()); }
  TVariant AsVariant() const override;
  // 8-bit text is in the user's code page; text longer than the field is refused, not cut.
  void SetAsString(const std::string& value) override { SetAsWideString(NarrowToWide(value)); }
  void SetAsWideString(const std::u16string& value) override;
};

// Integer family: Smallint, Integer, Word, AutoInc.
class TIntegerField : public TField {
public:
  explicit TIntegerField(TFieldType dataType = ftInteger) : TField(dataType, 0) {}
  int DataSize() const override { return FDataType == ftSmallint || FDataType == ftWord ? 2 : 4; }
  std::string AsString() const override;
  int32_t AsInteger() const override;
  double AsFloat() const override { return AsInteger(); }
  TVariant AsVariant() const override;
  // Smallint holds -32768..32767, Word 0..65535, Integer and AutoInc 32 bits.
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  void SetAsLargeInt(int64_t value) override;
  void SetAsString(const std::string& value) override;
};

class TLargeintField : public TField {
public:
  TLargeintField() : TField(ftLargeint, 0) {}
  int DataSize() const override { return 8; }
  std::string AsString() const override { return IsNull() ? std::string() : IntToStr(AsLargeInt()); }
  int64_t AsLargeInt() const override;
  int32_t AsInteger() const override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  TVariant AsVariant() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  void SetAsLargeInt(int64_t value) override;
  void SetAsString(const std::string& value) override;
};

class TBooleanField : public TField {
public:
  TBooleanField() : TField(ftBoolean, 0) {}
  int DataSize() const override { return 2; }
  std::string AsString() const override;
  bool AsBoolean() const override;
  TVariant AsVariant() const override;
  void SetAsBoolean(bool value) override;
};

// Float and Currency (both a double in the record).
class TFloatField : public TField {
public:
  explicit TFloatField(TFieldType dataType = ftFloat) : TField(dataType, 0) {}
  int DataSize() const override { return 8; }
  std::string AsString() const override { return IsNull() ? std::string() : FloatToStr(AsFloat()); }
  double AsFloat() const override;
  int32_t AsInteger() const override;
  TVariant AsVariant() const override;
  // NaN has no place in an index order and is refused.
  void SetAsFloat(double value) override;
};

// Date, Time and DateTime.
class TDateTimeField : public TField {
public:
  explicit TDateTimeField(TFieldType dataType = ftDateTime) : TField(dataType, 0) {}
  int DataSize() const override { return FDataType == ftDateTime ? 8 : 4; }
  std::string AsString() const override;
  TDateTime AsDateTime() const override;
  double AsFloat() const override { return AsDateTime(); }
  TVariant AsVariant() const override;
  // Dates run from 0001-01-01 to 9999-12-31 23:59:59.999; a date field keeps the day of the
  // value, and a time field takes only a time of day (a value on 1899-12-30).
  void SetAsDateTime(TDateTime value) override;
};

// The TDateTime values of the first and last millisecond a date-time field holds.
constexpr TDateTime MinFieldDateTime = -693593.0;
constexpr TDateTime MaxFieldDateTime = 2958465.0 + 86399999.0 / 86400000.0;
// Whether a date-time field can hold the value: the millisecond it is stored as falls on a day
// from 0001-01-01 to 9999-12-31. Before 1899-12-30 the fraction counts away from zero, so the
// first millisecond of year 1 is a number below MinFieldDateTime: only the day tells.
bool IsFieldDateTime(TDateTime value);

// The platform's packed-decimal record: precision, sign and places, 32 digit nibbles.
constexpr int kBcdSize = 34;

// Fixed-size bytes (and the packed-decimal form, shown as its bytes).
class TBytesField : public TField {
public:
  explicit TBytesField(int size = 16, TFieldType dataType = ftBytes) : TField(dataType, size) {}
  int DataSize() const override { return FSize; }
  std::vector<uint8_t> AsBytes() const;
  std::string AsString() const override;  // the bytes as they are
  TVariant AsVariant() const override;
};

// BLOB, Memo, Graphic, FmtMemo: values through the dataset's BLOB stream.
class TBlobField : public TField {
public:
  explicit TBlobField(TFieldType dataType = ftBlob) : TField(dataType, 0) {}
  bool IsBlob() const { return true; }
  // The whole value; an empty value, or NULL, writes nothing.
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const std::string& fileName) const;
  void LoadFromStream(TStream& stream);
  int64_t BlobSize() const;
  std::vector<uint8_t> AsBytes() const;
  std::string AsString() const override;  // the value's bytes as 8-bit text
  TVariant AsVariant() const override;
  void SetAsString(const std::string& value) override;
  void Clear() override;
};

class TMemoField : public TBlobField {
public:
  explicit TMemoField(TFieldType dataType = ftMemo) : TBlobField(dataType) {}
};

class TGraphicField : public TBlobField {
public:
  TGraphicField() : TBlobField(ftGraphic) {}
};

// The field class that holds a stored type; nullptr for a type this layer cannot show.
std::unique_ptr<TField> CreateFieldForType(TFieldType dataType, int size);

// The fields of a dataset, in order.
class TFields {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TField& operator[](int index) const { return *FItems.at(static_cast<size_t>(index)); }
  TField* FindField(const std::string& name) const;
  void Add(std::unique_ptr<TField> field) { FItems.push_back(std::move(field)); }
  void Clear() { FItems.clear(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  std::vector<std::unique_ptr<TField>> FItems;
};
