#pragma once
// Data sources and data links: a dataset tells its data sources about every change, and each
// source passes it to its links. A link sees a window of BufferCount records of the dataset's
// buffer ring (a grid sees many, a single control one); the dataset keeps as many buffers as
// its largest link asks for.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/db/DataSet.h"

class TDataLink;

class TDataSource : public TComponent {
public:
  explicit TDataSource(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  TDataSetState State() const { return FDataSet && FEnabled ? FDataSet->State() : dsInactive; }

  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnStateChange;

  // Called by the dataset.
  void DataEvent(TDataEvent event, intptr_t info);
  void DataSetGone();
  // The largest buffer count any link asks for (at least 1).
  int MaxBufferCount() const;

private:
  friend class TDataLink;
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void NotifyLinks(TDataEvent event, intptr_t info);

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FLinks;
};

class TDataLink {
public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
  bool Active() const { return FActive; }
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int value);
  // The active record's place inside this link's window, and how many records it holds.
  int ActiveRecord() const;
  int RecordCount() const;
  bool Editing() const { return FEditing; }

  void DataEvent(TDataEvent event, intptr_t info);
  // Brings the window up to date after the dataset's ring changed.
  void UpdateRange();

protected:
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int distance) { (void)distance; DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* field) { (void)field; }
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}
  virtual void FocusControl(TField* field) { (void)field; }

private:
  friend class TDataSource;
  void SetActive(bool value);
  void UpdateState();

  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  int FBufferCount = 1;
  int FFirstRecord = 0;
};
