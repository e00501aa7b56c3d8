#pragma once
// The dataset base and its record-buffer protocol. A descendant supplies records one at a
// time through GetRecord and positions its own cursor; this base keeps a ring of record
// buffers around the active record and turns First/Next/Prior/Last into GetRecord calls.
//
// Buffers: FBuffers holds FBufferCount + 1 blocks of GetRecordSize() bytes; the last one is
// the scratch buffer that GetRecord fills before it joins the ring.
//   FRecordCount   buffers of the ring holding records (0 .. FBufferCount)
//   FActiveRecord  index of the active (shown) record in the ring
//   FCurrentRecord index of the ring buffer the descendant's cursor stands on, -1 unknown
//
// States:
//   dsInactive --Open--> dsBrowse --Close--> dsInactive
//   dsBrowse --Edit/Insert--> dsEdit/dsInsert --Post/Cancel--> dsBrowse
//   temporary states (dsCalcFields, dsFilter, dsSetKey...) enter and leave around one call.
//
// Eof and Bof: First sets Bof; Last sets Eof; Next on the last record sets Eof and keeps the
// active record; Prior on the first sets Bof; a move that does not fail clears both.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/FieldDefs.h"
#include "platform/db/Field.h"
#include "platform/db/IndexDefs.h"
#include "platform/db/Set.h"
#include "platform/runtime/Component.h"

class TDataSource;
class TStream;

enum TDataSetState : uint8_t {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening,
};
enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TResyncModeItem : uint8_t { rmExact, rmCenter };
using TResyncMode = TSmallSet<TResyncModeItem>;
enum TDataEvent : uint8_t {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
  deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl,
  deParentScroll, deConnectChange, deReconcileError, deDisabledStateChange,
};
enum TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSmallSet<TFilterOption>;
enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSmallSet<TLocateOption>;

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

class TDataSet : public TComponent {
public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  // ---- opening and state
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  TFields& Fields() { return FFields; }
  int FieldCount() const { return FFields.Count(); }
  // Raises EDatabaseError "NAME: Field 'X' not found".
  TField& FieldByName(const std::string& name) const;
  TField* FindField(const std::string& name) const { return FFields.FindField(name); }
  // Persistent fields, added before the dataset opens; without any the dataset makes one
  // field per definition when it opens and frees them when it closes.
  void AddField(std::unique_ptr<TField> field);
  bool DefaultFields() const { return FDefaultFields; }

  // ---- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Eof() const { return FEOF; }
  bool Bof() const { return FBOF; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  virtual int RecNo() { return GetRecNo(); }
  void SetRecNoValue(int value) { SetRecNo(value); }
  int RecordCount() { return GetRecordCount(); }
  void Resync(TResyncMode mode);
  void Refresh();
  void CheckActive() const;
  void CheckInactive() const;
  void CheckBrowseMode();

  // ---- bookmarks
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const uint8_t* bookmark) { (void)bookmark; return false; }
  virtual int CompareBookmarks(const uint8_t* b1, const uint8_t* b2) { (void)b1; (void)b2; return 0; }
  int BookmarkSize() const { return FBookmarkSize; }

  // ---- editing (the descendant fills the Internal* hooks)
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  bool CanModify() { return GetCanModify(); }

  // ---- searching (a descendant that can search overrides these; the base finds nothing)
  virtual bool Locate(const std::string& keyFields, const std::vector<TVariant>& keyValues, TLocateOptions options)
  {
    (void)keyFields;
    (void)keyValues;
    (void)options;
    return false;
  }
  virtual TVariant Lookup(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                          const std::string& resultFields)
  {
    (void)keyFields;
    (void)keyValues;
    (void)resultFields;
    return TVariant::Null();
  }
  // The next record (goForward) or prior one that passes the filter, from the start or end
  // when restart; false when none does.
  virtual bool FindRecord(bool restart, bool goForward)
  {
    (void)restart;
    (void)goForward;
    return false;
  }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  // The master data source of a detail dataset; none in the base.
  virtual TDataSource* GetDataSource() const { return nullptr; }

  // ---- BLOBs and field data
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  virtual void CloseBlob(TField* field) { (void)field; }
  // Native form (see Field.h); false when the value is NULL.
  virtual bool GetFieldData(TField* field, void* buffer) { (void)field; (void)buffer; return false; }
  bool GetFieldData(TField* field, void* buffer, bool nativeFormat);
  virtual void SetFieldData(TField* field, const void* buffer);
  void SetFieldData(TField* field, const void* buffer, bool nativeFormat);
  // Between the native form and the form the typed accessors use (TDateTime for dates,
  // UTF-16 text for wide strings).
  virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);

  // ---- controls and events
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }
  virtual void DataEvent(TDataEvent event, intptr_t info);
  bool Filtered() const { return FFiltered; }
  void SetFilteredValue(bool value) { SetFiltered(value); }
  const std::string& Filter() const { return FFilterText; }
  // A dataset whose filter is live re-applies a new text at once.
  virtual void SetFilter(const std::string& text) { FFilterText = text; }
  TFilterOptions FilterOptions;
  bool AutoCalcFields = true;
  int CalcFieldsSize() const { return FCalcFieldsSize; }

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeScroll, AfterScroll,
      BeforeEdit, AfterEdit, BeforeInsert, AfterInsert, BeforePost, AfterPost, BeforeCancel,
      AfterCancel, BeforeDelete, AfterDelete, OnNewRecord, OnCalcFields;
  TFilterRecordEvent OnFilterRecord;

  // ---- what data sources and links see
  int BufferCount() const { return FBufferCount; }
  int ActiveRecordIndex() const { return FActiveRecord; }
  int BufferedRecordCount() const { return FRecordCount; }
  TRecordBuffer ActiveBuffer() const;
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void UpdateBufferCount();

protected:
  // ---- the record-buffer protocol
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual int GetRecordSize() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) { (void)buffer; }
  virtual void InternalHandleException() {}
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) = 0;
  virtual void InternalRefresh() {}
  virtual void ClearCalcFields(TRecordBuffer buffer) { (void)buffer; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNo(int value) { (void)value; }
  virtual int GetRecordCount() { return -1; }
  virtual bool GetCanModify() { return true; }
  virtual void SetFiltered(bool value);
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost();
  virtual void InternalCancel() {}
  virtual void InternalDelete();
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  virtual void DoOnNewRecord();

  // ---- steps the descendant may override or call
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void CreateFields();
  virtual void DestroyFields();
  virtual void BindFields(bool binding);
  void InitFieldDefsFromDataSet();
  void GetCalcFields(TRecordBuffer buffer);
  void SetState(TDataSetState value);
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void UpdateCursorPos();
  void CursorPosChanged() { FCurrentRecord = -1; }
  void ClearBuffers();
  void DoBeforeScroll() { if (BeforeScroll) BeforeScroll(*this); }
  void DoAfterScroll() { if (AfterScroll) AfterScroll(*this); }

  int FBookmarkSize = 0;
  std::vector<TRecordBuffer> FBuffers;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  TRecordBuffer FCalcBuffer = nullptr;
  bool FFiltered = false;

private:
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void ActivateBuffers();
  void MoveBuffer(int curIndex, int newIndex);
  void SetCurrentRecord(int index);
  void SetBufListSize(int count);
  void DoInternalOpen();
  void OpenCursorComplete();
  void FreeFieldBuffers();
  void BeginInsertAppend();
  void EndInsertAppend();
  void Notify(const TDataSetNotifyEvent& e) { if (e) e(*this); }

  TDataSetState FState = dsInactive;
  bool FBOF = true;
  bool FEOF = true;
  bool FDefaultFields = false;
  bool FInternalOpenComplete = false;
  int FDisableCount = 0;
  int FCalcFieldsSize = 0;
  TDataSetState FDisableState = dsInactive;
  TFieldDefs FFieldDefs;
  TFields FFields;
  std::string FFilterText;
  std::vector<TDataSource*> FDataSources;
};
