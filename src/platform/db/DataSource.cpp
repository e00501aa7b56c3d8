/*
 * Passes dataset changes from a data source to its data links and keeps each link's view of the
 * dataset's buffer ring. The dataset calls TDataSource::DataEvent. State events are re-derived
 * from the dataset and fanned out only when the state really changes. Other events are dropped
 * while the source is disabled or detached; otherwise they go to every link and then to
 * OnDataChange. Links attach through SetDataSource, which registers them with the source and makes
 * the dataset recheck its buffer count. Each link keeps FFirstRecord, the ring index where its
 * window of BufferCount records starts.
 */
#include "platform/db/DataSource.h"

#include <algorithm>

// ---- TDataSource

TDataSource::~TDataSource()
{
  // Loops over a copy, because SetDataSource(nullptr) calls RemoveDataLink, which erases from
  // FLinks during the loop.
  for (TDataLink* link : std::vector<TDataLink*>(FLinks))
    link->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
  if (dataSet == FDataSet)
    return;
  if (FDataSet)
    FDataSet->RemoveDataSource(this);
  FDataSet = dataSet;
  if (FDataSet)
    FDataSet->AddDataSource(this);
  // DataEvent re-reads State() and notifies only if it differs from the cached FState; attaching
  // an open dataset, for example, moves it from dsInactive to dsBrowse.
  DataEvent(deUpdateState, 0);
}

void TDataSource::DataSetGone()
{
  // Only the pointer is dropped, with no RemoveDataSource call back into the dataset.
  FDataSet = nullptr;
  DataEvent(deUpdateState, 0);
}

void TDataSource::SetEnabled(bool value)
{
  FEnabled = value;
  DataEvent(deUpdateState, 0);
}

int TDataSource::MaxBufferCount() const
{
  // Starts at 1, so a source with no links still asks for one buffer.
  int n = 1;
  for (const TDataLink* link : FLinks)
    n = std::max(n, link->BufferCount());
  return n;
}

void TDataSource::AddDataLink(TDataLink* link)
{
  FLinks.push_back(link);
  if (FDataSet)
    FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link)
{
  FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), link), FLinks.end());
}

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info)
{
  // Copied because a link's handler may detach a link and change FLinks.
  for (TDataLink* link : std::vector<TDataLink*>(FLinks))
    link->DataEvent(event, info);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info)
{
  // Handled before the Enabled check: State() reports dsInactive for a disabled source, so
  // disabling turns the links inactive.
  if (event == deUpdateState) {
    TDataSetState state = State();
    if (state == FState)
      return;
    FState = state;
    NotifyLinks(deUpdateState, 0);
    if (OnStateChange)
      OnStateChange(*this);
    return;
  }
  if (!FEnabled || !FDataSet)
    return;
  NotifyLinks(event, info);
  if (OnDataChange && (event == deFieldChange || event == deRecordChange || event == deDataSetChange ||
                       event == deDataSetScroll || event == deLayoutChange))
    OnDataChange(*this, event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
}

// ---- TDataLink

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* source)
{
  if (source == FDataSource)
    return;
  if (FDataSource)
    FDataSource->RemoveDataLink(this);
  FDataSource = source;
  if (FDataSource)
    FDataSource->AddDataLink(this);
  UpdateState();
}

void TDataLink::SetBufferCount(int value)
{
  // Zero or negative requests still give a window of one record.
  FBufferCount = std::max(1, value);
  if (TDataSet* ds = DataSet())
    ds->UpdateBufferCount();
  UpdateRange();
}

int TDataLink::ActiveRecord() const
{
  TDataSet* ds = DataSet();
  // The position relative to the window, e.g. ring index 7 with FFirstRecord 5 gives 2.
  return ds && FActive ? ds->ActiveRecordIndex() - FFirstRecord : 0;
}

int TDataLink::RecordCount() const
{
  TDataSet* ds = DataSet();
  if (!ds || !FActive)
    return 0;
  // Records from the window start, capped at the window size, e.g. 10 buffered, first 5,
  // BufferCount 3 gives 3.
  return std::clamp(ds->BufferedRecordCount() - FFirstRecord, 0, FBufferCount);
}

void TDataLink::UpdateRange()
{
  TDataSet* ds = DataSet();
  if (!ds || !FActive) {
    FFirstRecord = 0;
    return;
  }
  // Example: active 9, BufferCount 4, FFirstRecord 2 gives clamp(2, 6, 9) = 6, so the window 6..9
  // puts the active record in its last row. Because BufferCount is at least 1, the lower bound
  // never exceeds the upper.
  const int active = ds->ActiveRecordIndex();
  // Keep the active record inside this link's window, moving the window as little as possible.
  FFirstRecord = std::clamp(FFirstRecord, std::max(0, active - FBufferCount + 1), std::max(0, active));
}

void TDataLink::SetActive(bool value)
{
  if (FActive == value)
    return;
  FActive = value;
  // The window restarts at the ring's first buffer whenever activity flips.
  FFirstRecord = 0;
  ActiveChanged();
}

void TDataLink::UpdateState()
{
  // The source's State() is already dsInactive when it is disabled or has no dataset.
  bool active = FDataSource && FDataSource->State() != dsInactive;
  SetActive(active);
  bool editing = FDataSource && (FDataSource->State() == dsEdit || FDataSource->State() == dsInsert ||
                                 FDataSource->State() == dsSetKey);
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info)
{
  switch (event) {
  case deUpdateState:
    UpdateState();
    break;
  case deFieldChange:
  case deRecordChange:
    RecordChanged(reinterpret_cast<TField*>(info));
    break;
  case deDataSetChange:
    UpdateRange();
    DataSetChanged();
    break;
  case deDataSetScroll: {
    // info: how far the dataset's ring moved under the records (negative: towards the end).
    FFirstRecord += static_cast<int>(info);
    // Re-clamps after the shift, in case the active record has left the window.
    UpdateRange();
    DataSetScrolled(static_cast<int>(info));
    break;
  }
  case deLayoutChange:
    UpdateRange();
    LayoutChanged();
    break;
  case deUpdateRecord:
    UpdateData();
    break;
  case deCheckBrowseMode:
    CheckBrowseMode();
    break;
  case deFocusControl:
    FocusControl(reinterpret_cast<TField*>(info));
    break;
  default:
    break;
  }
}
