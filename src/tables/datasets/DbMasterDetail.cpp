// The master-detail link: a detail table follows the current record of a master dataset and
// shows only the records whose leading keys of its current index equal the master fields.
// The link builds a filter text, e.g. ([Dept] = 'Sales') and ([Year] = 2004), that the master
// parser compiles; the rebuild of the visible records list and the one-record check apply it.
#include <algorithm>

#include "platform/db/DbError.h"
#include "platform/runtime/ByteCodec.h"
#include "tables/datasets/DbSearchState.h"
#include "tables/datasets/DbSessionLock.h"

namespace {
std::string QuotedText(const std::string& s)
{
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'')
      out += '\'';
  }
  return out + "'";
}

bool IsQuotedType(TFieldType t)
{
  return t == ftString || t == ftWideString || t == ftDate || t == ftTime || t == ftDateTime;
}
}  // namespace

// ---- the link

void TDbMasterDataLink::SetMasterFieldNames(const std::string& value)
{
  if (value == FNames)
    return;
  FNames = value;
  ActiveChanged();
}

void TDbMasterDataLink::ActiveChanged()
{
  FFields.clear();
    // A master still opening (its fields not made yet) counts as closed until its first change event.
  const bool live = Active() && DataSet() && DataSet()->Active() && DataSet()->State() != dsOpening;
  if (live) {
    try {
      std::vector<std::string> names;
      SplitFieldNames(FNames, names);
      for (const std::string& name : names)
        if (!name.empty())
          FFields.push_back(&DataSet()->FieldByName(name));
    } catch (...) {
      FFields.clear();
      throw;
    }
  }
  if (FDetail.Active()) {
    if (live && !FFields.empty())
      FDetail.MasterChanged();
    else
      FDetail.MasterDisabled();
  }
}

void TDbMasterDataLink::DataSetChanged()
{
  if (FFields.empty() && !FNames.empty() && Active() && DataSet() && DataSet()->State() != dsOpening)
    ActiveChanged();  // the master has finished opening: its fields exist now
  else
    RecordChanged(nullptr);
}

void TDbMasterDataLink::CheckBrowseMode()
{
  if (FDetail.Active())
    FDetail.CheckBrowseMode();
}

void TDbMasterDataLink::RecordChanged(TField* field)
{
  if (!DataSource() || DataSource()->State() == dsSetKey || !FDetail.Active() || FFields.empty())
    return;
  if (field && std::find(FFields.begin(), FFields.end(), field) == FFields.end())
    return;
  FDetail.MasterChanged();
}

// ---- the dataset's side

const std::string& TDbDataset::MasterFields() const
{
  static const std::string none;
  return FSearch ? FSearch->Link.MasterFieldNames() : none;
}

void TDbDataset::SetMasterFields(const std::string& value) { Search().Link.SetMasterFieldNames(value); }

TDataSource* TDbDataset::MasterSource() const { return FSearch ? FSearch->Link.DataSource() : nullptr; }

const std::vector<TField*>& TDbDataset::MasterFieldList() const
{
  static const std::vector<TField*> none;
  return FSearch ? FSearch->Link.Fields() : none;
}

void TDbDataset::SetMasterSource(TDataSource* value)
{
  // A source whose dataset is this table, or follows it through its own masters, makes a loop.
  int guard = 0;
  for (TDataSource* s = value; s && s->DataSet() && guard < 1000; ++guard) {
    if (s->DataSet() == this)
      throw Exception("TDbDataSet.SetDataSource - Invalid DataSource");
    s = s->DataSet()->GetDataSource();
  }
  Search().Link.SetDataSource(value);
}

void TDbDataset::BuildMasterFilter()
{
  TSessionLock lock(*this);
  const bool openedHere = !FTableOpen;
  if (openedHere)
    OpenTable();
  try {
    TDbSearchState& s = Search();
    const std::vector<TField*>& masters = s.Link.Fields();
    if (CurrentIndexKeyCount() >= 1) {
      // The text shows the link; the conditions compare the master's values as they are, never
      // their text: a wide string keeps its characters, a date-time its milliseconds, a float
      // every bit (and 1E-07, which the grammar cannot read, needs no reading).
      std::string text;
      TOwnedConditions conditions(*this);
      const IndexHeaderType& index = FEngine->IndexHeader(FCurrentIndex);
      for (size_t i = 0; i < masters.size(); ++i) {
        TField* detail = GetIndexField(static_cast<int>(i));
        const std::string name = detail ? detail->FieldName : FEngine->TableHeader().IdFieldName;
        const TField& master = *masters[i];
        std::string shown = master.AsString();
        // An empty master text selects the NULL detail keys, as a NULL does.
        const bool isNull = master.IsNull() || shown.empty();
        if (detail && IsQuotedType(detail->DataType()))
          shown = QuotedText(shown);
        std::string term;
        if (!isNull)
          term = "([" + name + "] = " + shown + ")";
        else
          term = i == 0 ? "([" + name + "] IS NULL )" : "([" + name + "] IS NULL)";
        text += (i == 0 ? "" : " and ") + term;
        TSearchOperation c;
        c.FieldName = name;
        c.FieldNo = index.KeyFields[i];
        c.Operator = isNull ? sopIsNull : sopEqual;
        conditions.Items.push_back(c);
        TSearchOperation& added = conditions.Items.back();
        if (isNull)
          PrepareValueBuffer(added.FieldNo, added.Operator, added.ValueBuffer, "");
        else if (!PrepareVariantValue(added.FieldNo, added.Operator, added.ValueBuffer, master.AsVariant()))
          added.Kind = skNoMatch;  // a value the detail's key cannot hold: no detail record
      }
      // The link is an equality of whole values: "Jo" must not show John, nor "Sal" Sales.
      s.MasterParser.Options = kSearchNoPartialCompare;
      s.MasterParser.SetConditions(text, conditions.Items);
    }
  } catch (...) {
    // Nothing stays compiled for another master value: the next check builds anew and raises again.
    if (FSearch)
      FSearch->MasterParser.SetExpression("");
    if (openedHere)
      CloseTable();
    throw;
  }
  if (openedHere)
    CloseTable();
}

void TDbDataset::MasterChanged()
{
  TSessionLock lock(*this);
  LeaveEditState();
  if (Active())
    DoBeforeScroll();
  BuildMasterFilter();
  if (FTableOpen && Active()) {
    RereadActiveRecord();
    Refresh();
    DoAfterScroll();
  }
}

void TDbDataset::MasterDisabled()
{
  TSessionLock lock(*this);
  if (!FTableOpen)
    return;
  LeaveEditState();
  RebuildVisibleRecordsList();
  if (Active()) {
    RereadActiveRecord();
    Refresh();
  }
}

void TDbDataset::RefreshFromMaster()
{
  TSessionLock lock(*this);
  if (!FSearch || !FSearch->Link.Active() || FSearch->Link.Fields().empty())
    return;
  LeaveEditState();
  if (Active())
    DoBeforeScroll();
  if (TDataSet* master = FSearch->Link.DataSet())
    master->Refresh();
  BuildMasterFilter();
  RebuildVisibleRecordsList();
  if (Active()) {
    RereadActiveRecord();
    Refresh();
    DoAfterScroll();
  }
}

void TDbDataset::AssignMasterValue(int keyNo, TField& masterField)
{
  TField* d = GetIndexField(keyNo);
  if (!d)
    return;
  if (masterField.IsNull()) {
    d->Clear();
    return;
  }
  switch (d->DataType()) {
  case ftLargeint: {
    uint8_t native[8];
    PutLE<int64_t>(native, masterField.AsLargeInt());
    d->SetData(native);
    break;
  }
  case ftSmallint:
  case ftInteger:
  case ftWord:
  case ftAutoInc:
    d->SetAsInteger(masterField.AsInteger());
    break;
  case ftFloat:
  case ftCurrency:
    d->SetAsFloat(masterField.AsFloat());
    break;
  case ftBoolean:
    d->SetAsBoolean(masterField.AsBoolean());
    break;
  case ftDate:
  case ftTime:
  case ftDateTime:
    d->SetAsDateTime(masterField.AsDateTime());
    break;
  default:
    // A wide master value is copied as the UTF-16 text it is: a wide key keeps its characters,
    // and an 8-bit key refuses the ones its code page lacks rather than storing '?'.
    if (masterField.DataType() == ftWideString || d->DataType() == ftWideString)
      d->SetAsWideString(masterField.AsWideString());
    else
      d->SetAsString(masterField.AsString());
    break;
  }
}
