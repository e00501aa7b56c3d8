/*
 * Implements a test dataset over a vector of MemRow. GetRecord moves an index through Rows, and
 * Fill packs the chosen row into the byte layout described below. GetFieldData and SetFieldData
 * then work on whichever buffer the current state selects. A bookmark is the row's Id, so each
 * bookmark lookup scans Rows for that Id. FailOpen makes Open raise, and GetRecordCalls counts
 * fetches.
 */
#pragma once
// A tiny in-memory dataset over the record-buffer protocol, for the base layer's tests. Its
// cursor works like the table datasets': a position in a list of rows, -1 before the first.
//
// Record buffer: id int32 | name 11 bytes (10 + NUL) | price double | when double (ms) |
//                null flags 1 byte (bit 0 name, 1 price, 2 when, 3 memo) | bookmark int32 |
//                bookmark flag 1 byte | calculated fields
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Stream.h"

struct MemRow {
  int32_t Id = 0;
  std::optional<std::string> Name;
  std::optional<double> Price;
  std::optional<double> When;  // TDateTime
  std::optional<std::string> Memo;
};

class TMemDataSet : public TDataSet {
public:
  // The offsets follow the layout: Id 0 to 3, name 4 to 14, price 15 to 22, when 23 to 30, nulls
  // 31, bookmark 32 to 35 and flag 36. The fixed part is therefore 37 bytes, and calculated fields
  // begin there.
  static constexpr int kId = 0, kName = 4, kPrice = 15, kWhen = 23, kNulls = 31, kBookmark = 32, kFlag = 36,
                       kImage = 37;

  explicit TMemDataSet(TComponent* owner = nullptr) : TDataSet(owner) {}
  ~TMemDataSet() override { Close(); }

  std::vector<MemRow> Rows;
  bool FailOpen = false;
  int GetRecordCalls = 0;
  bool Opened() const { return FOpen; }

protected:
  // The trailing () value-initialises the array, so a new buffer is all zero, calculated area
  // included.
  TRecordBuffer AllocRecordBuffer() override { return new uint8_t[static_cast<size_t>(GetRecordSize())](); }
  void FreeRecordBuffer(TRecordBuffer& b) override
  {
    delete[] b;
    b = nullptr;
  }
  int GetRecordSize() override { return kImage + CalcFieldsSize(); }

  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override
  {
    ++GetRecordCalls;
    const int n = static_cast<int>(Rows.size());
    if (n == 0)
      return grEOF;
    TGetResult r;
    // The loop lets a filter skip rows. gmNext and gmPrior keep stepping past rejected rows until
    // an edge is reached. gmCurrent cannot move, so a rejected current row gives grError.
    for (;;) {
      r = grOK;
      if (mode == gmNext) {
        if (FPos < n - 1)
          ++FPos;
        else
          r = grEOF;
      } else if (mode == gmPrior) {
        // Stepping back from the first row parks FPos at -1, before the first, so a later gmNext
        // fetches row 0 again.
        if (FPos > 0)
          --FPos;
        else {
          r = grBOF;
          FPos = -1;
        }
      } else if (FPos < 0 || FPos >= n) {
        r = grError;
      }
      if (r != grOK)
        break;
      Fill(buffer, Rows[static_cast<size_t>(FPos)]);
      ClearCalcFields(buffer);
      GetCalcFields(buffer);
      if (!Filtered() || !OnFilterRecord || Accept(buffer))
        break;
      if (mode == gmCurrent) {
        r = grError;
        break;
      }
    }
    // Only doCheck turns grError into an exception; grEOF and grBOF are returned as they are.
    if (r == grError && doCheck)
      throw Exception("No records");
    return r;
  }

  void InternalOpen() override
  {
    if (FailOpen)
      throw Exception("cannot open");
    FOpen = true;
    // Four bytes is the little-endian int32 Id that Fill writes as the bookmark.
    FBookmarkSize = 4;
    InternalInitFieldDefs();
    // Field objects are created and destroyed here only for default fields. Persistent fields are
    // just bound on open and unbound on close.
    if (DefaultFields())
      CreateFields();
    BindFields(true);
    FPos = -1;
  }
  void InternalClose() override
  {
    BindFields(false);
    if (DefaultFields())
      DestroyFields();
    FOpen = false;
  }
  bool IsCursorOpen() override { return FOpen; }
  void InternalFirst() override { FPos = -1; }
  // FPos sits one past the end, so the next gmPrior steps onto the last row.
  void InternalLast() override { FPos = static_cast<int>(Rows.size()); }
  void InternalInitFieldDefs() override
  {
    FieldDefs().Clear();
    // The order of these calls sets FieldNo 1 to 5, which GetFieldData switches on.
    FieldDefs().Add("Id", ftInteger, 0, true);
    FieldDefs().Add("Name", ftString, 10);
    FieldDefs().Add("Price", ftFloat);
    FieldDefs().Add("When", ftDateTime);
    FieldDefs().Add("Memo", ftMemo);
  }
  // An Id that is absent from Rows gives -1, the before-first position.
  void InternalGotoBookmark(const uint8_t* bookmark) override { FPos = PositionOf(GetLE<int32_t>(bookmark)); }
  void InternalSetToRecord(TRecordBuffer buffer) override { InternalGotoBookmark(buffer + kBookmark); }
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override { std::memcpy(data, buffer + kBookmark, 4); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override { return TBookmarkFlag(buffer[kFlag]); }
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override
  {
    std::memcpy(buffer + kBookmark, data, 4);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override { buffer[kFlag] = value; }
  void ClearCalcFields(TRecordBuffer buffer) override
  {
    std::memset(buffer + kImage, 0, static_cast<size_t>(CalcFieldsSize()));
  }
  int GetRecNo() override
  {
    UpdateCursorPos();
    // The record number is 1-based: index 2 gives 3, and the before-first position gives 0.
    return FPos + 1;
  }
  int GetRecordCount() override { return static_cast<int>(Rows.size()); }

public:
  bool BookmarkValid(const uint8_t* bookmark) override
  {
    // A bookmark is valid when it is non-null and names an Id still present in Rows.
    return bookmark && PositionOf(GetLE<int32_t>(bookmark)) >= 0;
  }
  int CompareBookmarks(const uint8_t* b1, const uint8_t* b2) override
  {
    // Order follows row position, not Id value: if Rows holds Id 9 before Id 7, then 9 compares as
    // less.
    int p1 = PositionOf(GetLE<int32_t>(b1)), p2 = PositionOf(GetLE<int32_t>(b2));
    return p1 < p2 ? -1 : p1 > p2 ? 1 : 0;
  }

  bool GetFieldData(TField* field, void* buffer) override
  {
    TRecordBuffer b = RecordBufferForState();
    if (!b)
      return false;
    // A calculated field is a presence byte at its Offset in the calculated area, followed by its
    // data. Data is copied only when the byte is set and buffer is non-null, so a null buffer only
    // asks whether a value exists.
    if (field->Calculated()) {
      uint8_t* at = b + kImage + field->Offset;
      if (at[0] && buffer)
        std::memcpy(buffer, at + 1, static_cast<size_t>(field->DataSize()));
      return at[0] != 0;
    }
    switch (field->FieldNo()) {
    case 1:
      if (buffer)
        std::memcpy(buffer, b + kId, 4);
      return true;
    case 2:
      if (b[kNulls] & 1)
        return false;
      // All 11 bytes are copied. Fill writes at most 10 characters into a zeroed area, so the NUL
      // is always there.
      if (buffer)
        std::memcpy(buffer, b + kName, 11);
      return true;
    case 3:
      if (b[kNulls] & 2)
        return false;
      if (buffer)
        std::memcpy(buffer, b + kPrice, 8);
      return true;
    case 4:
      if (b[kNulls] & 4)
        return false;
      if (buffer)
        std::memcpy(buffer, b + kWhen, 8);
      return true;
    case 5:
      // Memo reports only whether it is null; its content comes through CreateBlobStream.
      return !(b[kNulls] & 8);
    }
    return false;
  }
  using TDataSet::GetFieldData;

  void SetFieldData(TField* field, const void* buffer) override
  {
    TRecordBuffer b = RecordBufferForState();
    // This method writes itself only to calculated fields during dsCalcFields. Every other write
    // goes to the base class.
    if (State() == dsCalcFields && field->Calculated()) {
      uint8_t* at = b + kImage + field->Offset;
      at[0] = buffer ? 1 : 0;
      if (buffer)
        std::memcpy(at + 1, buffer, static_cast<size_t>(field->DataSize()));
      return;
    }
    TDataSet::SetFieldData(field, buffer);
  }
  using TDataSet::SetFieldData;

  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode) override
  {
    (void)field;
    TRecordBuffer b = RecordBufferForState();
    auto s = std::make_unique<TStringStream>();
    if (b && !(b[kNulls] & 8)) {
      // The row is found through the Id stored in the record. A null memo leaves the stream empty.
      const std::string& memo = *Rows[static_cast<size_t>(PositionOf(GetLE<int32_t>(b + kId)))].Memo;
      s->WriteBuffer(memo.data(), static_cast<int64_t>(memo.size()));
      s->SetPosition(0);
    }
    return s;
  }

  using TDataSet::ActiveBuffer;
  using TDataSet::SetTempState;
  using TDataSet::RestoreState;

private:
  // Reads come from the calculated buffer during dsCalcFields and from the candidate record during
  // filtering. Otherwise they come from the active record, or from null when the dataset is empty,
  // which makes GetFieldData report null.
  TRecordBuffer RecordBufferForState()
  {
    if (State() == dsCalcFields)
      return FCalcBuffer;
    if (State() == dsFilter)
      return FFilterBuffer;
    return IsEmpty() ? nullptr : ActiveBuffer();
  }
  bool Accept(TRecordBuffer buffer)
  {
    // Under dsFilter, field reads in the handler see the candidate buffer instead of the active
    // record. The saved state is restored afterwards.
    TDataSetState saved = SetTempState(dsFilter);
    FFilterBuffer = buffer;
    bool accept = true;
    OnFilterRecord(*this, accept);
    RestoreState(saved);
    return accept;
  }
  int PositionOf(int32_t id) const
  {
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].Id == id)
        return static_cast<int>(i);
    return -1;
  }
  void Fill(TRecordBuffer b, const MemRow& row)
  {
    std::memset(b, 0, kImage);
    PutLE<int32_t>(b + kId, row.Id);
    uint8_t nulls = 0;
    if (row.Name)
      std::memcpy(b + kName, row.Name->data(), std::min<size_t>(row.Name->size(), 10));
    else
      nulls |= 1;
    if (row.Price)
      PutLE<double>(b + kPrice, *row.Price);
    else
      nulls |= 2;
    if (row.When) {
      TTimeStamp ts = DateTimeToTimeStamp(*row.When);
      // The value is whole days times MSecsPerDay plus milliseconds into the day. For example,
      // noon adds 43200000.
      PutLE<double>(b + kWhen, static_cast<double>(ts.Date) * MSecsPerDay + ts.Time);
    } else {
      nulls |= 4;
    }
    // Memo text never enters the buffer; only its null bit is set here.
    if (!row.Memo)
      nulls |= 8;
    b[kNulls] = nulls;
    // The bookmark copies the Id, so it follows the row wherever it sits in Rows.
    PutLE<int32_t>(b + kBookmark, row.Id);
    b[kFlag] = bfCurrent;
  }

  bool FOpen = false;
  int FPos = -1;
  TRecordBuffer FFilterBuffer = nullptr;
};

// n rows with ids 1..n and names "r1".."rn".
inline std::vector<MemRow> MakeRows(int n)
{
  std::vector<MemRow> rows;
  for (int i = 1; i <= n; ++i)
    rows.push_back(MemRow{i, std::string("r") + std::to_string(i), i * 1.5, std::nullopt, std::nullopt});
  return rows;
}
