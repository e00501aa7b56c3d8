// Matched records and filters: one condition over all records or against one record image,
// the dataset's visibility predicate (master link, range, Filter, OnFilterRecord), Filtered and
// FindFirst/FindNext/FindPrior/FindLast.
#include <algorithm>
#include <cstring>

#include "platform/runtime/ByteCodec.h"
#include "storage/base/Collation.h"
#include "storage/base/EngineException.h"
#include "tables/datasets/DbSearchState.h"
#include "tables/datasets/DbSessionLock.h"

namespace {
// The text of a NUL-terminated 8-bit value stored in size bytes.
std::string StoredText(const uint8_t* at, int32_t size)
{
  const size_t n = static_cast<size_t>(std::max(size, 0));
  const void* nul = std::memchr(at, 0, n);
  return std::string(reinterpret_cast<const char*>(at), nul ? static_cast<const uint8_t*>(nul) - at : n);
}

// The same for a UTF-16 value (two-byte NUL).
std::u16string StoredWideText(const uint8_t* at, int32_t size)
{
  std::u16string s;
  for (int32_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = GetLE<uint16_t>(at + i);
    if (c == 0)
      break;
    s += c;
  }
  return s;
}

// A memo's text ends at its first zero byte.
std::string StreamText(TMemoryStream& stream)
{
  const size_t size = static_cast<size_t>(stream.Size());
  const uint8_t* data = stream.Memory();
  const void* nul = size ? std::memchr(data, 0, size) : nullptr;
  return std::string(reinterpret_cast<const char*>(data), nul ? static_cast<const uint8_t*>(nul) - data : size);
}

bool IsMemoType(uint8_t t) { return t == ftMemo || t == ftFmtMemo; }
bool IsBlobKind(uint8_t t) { return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo; }
}  // namespace

// ---- the parsers' host

int TDatasetSearchHost::SearchFieldNo(const std::string& name)
{
  // An empty name must not fall onto a hidden record-ID field whose name is empty too.
  if (name.empty())
    throw Exception("Error in TDbDataManager.InternalGetFieldNo - field \"\" not found!");
  return FDataset.DataManager()->InternalGetFieldNo(name, true);
}

void TDatasetSearchHost::PrepareSearchValue(int fieldNo, uint8_t& op, uint8_t*& buffer, const std::string& text)
{
  FDataset.PrepareValueBuffer(fieldNo, op, buffer, text);
}

int32_t TDatasetSearchHost::SearchRecordCount()
{
  return std::max(FDataset.DataManager()->TableHeader().RecordCount, 0);
}

// ---- the search state

void TDbDataset::FreeSearchState(TDbSearchState* state) { delete state; }

TDbSearchState& TDbDataset::Search()
{
  if (!FSearch)
    FSearch.reset(new TDbSearchState(*this));
  // Compiled values are laid out for one table: another table (or none) means compiling anew.
  if (FSearch->Engine != FEngine || FSearch->RecordSize != FRecordBufferSize) {
    ReleaseSearchValues();
    FSearch->Engine = FEngine;
    FSearch->RecordSize = FRecordBufferSize;
  }
  return *FSearch;
}

void TDbDataset::ReleaseSearchValues()
{
  if (!FSearch)
    return;
  FSearch->FilterParser.SetExpression("");
  FSearch->MasterParser.SetExpression("");
  FSearch->FindParser.SetExpression("");
  FSearch->FindMatches.clear();
  FSearch->FindCurrent = -1;
}

TSearchParser& TDbDataset::FilterParser() { return Search().FilterParser; }
TSearchParser& TDbDataset::MasterParser() { return Search().MasterParser; }

// ---- one condition

int TDbDataset::SearchCompare(const TSearchOperation& operation, uint8_t options, const uint8_t* record,
                              bool partial)
{
  // The condition as a one-field ascending key, without the index case flags.
  IndexHeaderType key;
  key.KeyFields = {operation.FieldNo};
  key.Ascending = {1};
  key.CaseInsensitive = {0};
  unsigned compareOptions = kcoExactDates;
  if (options & kSearchCaseInsensitive)
    compareOptions |= kcoIgnoreCase;
  if (partial)
    compareOptions |= kcoPartial;
  const TKeyLayout layout = FEngine->KeyLayout();
  // KeyCompare gives +1 when the record comes first; c is negative then.
  return -KeyCompare(record, operation.ValueBuffer, key, 1, compareOptions, layout);
}

namespace {
bool Decide(uint8_t op, int c)
{
  switch (op) {
  case sopEqual: return c == 0;
  case sopNotEqual: return c != 0;
  case sopLessEqual: return c <= 0;
  case sopGreaterEqual: return c >= 0;
  case sopLess: return c < 0;
  case sopGreater: return c > 0;
  default:
    throw Exception("TDbDataSet.IsRecordMatches - Unsupported search operation in TDbDataSet.IsRecordMatches");
  }
}

// The text of a memo value compared with a search value: collated, over the value's length only
// for a partial compare. Negative when the memo comes first.
int CompareMemoText(const std::string& text, const std::string& value, bool ignoreCase, bool partial,
                    const TCollation& collation)
{
  int r;
  if (partial) {
    const int n = static_cast<int>(value.size());
    r = ignoreCase ? collation.LIComp(text.c_str(), value.c_str(), n) : collation.LComp(text.c_str(), value.c_str(), n);
  } else {
    r = ignoreCase ? collation.IComp(text.c_str(), value.c_str()) : collation.Comp(text.c_str(), value.c_str());
  }
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
}  // namespace

bool TDbDataset::UsesPartialCompare(const TSearchOperation& operation, uint8_t options)
{
  return operation.PartialCompare == 1 || (options & kSearchNoPartialCompare) == 0;
}

std::string TDbDataset::RecordBlobText(const TSearchOperation& operation, const uint8_t* record)
{
  const size_t slot = static_cast<size_t>(operation.FieldNo);
  if ((State() == dsEdit || State() == dsInsert) && slot < FBlobCache.size() && FBlobCache[slot].Stream)
    return StreamText(*FBlobCache[slot].Stream);  // the value being edited
  // The stored value of the record whose ID the image holds; errors read as no value.
  try {
    std::vector<uint8_t> key(static_cast<size_t>(RecordImageSize()), 0);
    PutLE<int32_t>(key.data() + FEngine->Geometry().IdOffset(), RecordIdOf(record));
    const int p = FindKeyInIndex(key.data(), 0, true, true, 1);
    if (p >= 0) {
      TMemoryStream stream;
      FEngine->ReadBLOBValue(stream, operation.FieldNo, FEngine->IndexArray(0)[p]);
      return StreamText(stream);
    }
  } catch (const Exception&) {
  }
  return std::string();
}

bool TDbDataset::IsRecordMatches(const TSearchOperation& operation, uint8_t options, const uint8_t* record)
{
  const bool ignoreCase = (options & kSearchCaseInsensitive) != 0;
  const bool like = operation.Operator == sopLike || operation.Operator == sopNotLike;
  const bool known = operation.FieldNo >= 0 && operation.FieldNo < static_cast<int>(FEngine->FieldHeaders().size());
  const TFieldHeader* fh = known ? &FEngine->FieldHeaders()[static_cast<size_t>(operation.FieldNo)] : nullptr;
  const bool memo = fh && IsMemoType(fh->FieldType);
  if (!like && !memo)
    return Decide(operation.Operator, SearchCompare(operation, options, record, UsesPartialCompare(operation, options)));
  if (!fh)
    return operation.Operator == sopNotLike;
  const TRecordGeometry& g = FEngine->Geometry();
  // The rule of the test over all records: a NULL value is neither like nor not like.
  const bool recordNull = IsFieldNull(record, g, operation.FieldNo);
  if (!like) {
    // A memo holds no key of its own in the record: its text is compared, NULL first.
    const bool valueNull = IsFieldNull(operation.ValueBuffer, g, operation.FieldNo);
    int c;
    if (recordNull || valueNull) {
      c = recordNull == valueNull ? 0 : (recordNull ? -1 : 1);
    } else {
      const std::string* value = MemoSearchValue(operation.ValueBuffer, operation.FieldNo);
      c = CompareMemoText(RecordBlobText(operation, record), value ? *value : std::string(), ignoreCase,
                          UsesPartialCompare(operation, options), FEngine->Collation());
    }
    return Decide(operation.Operator, c);
  }
  if (recordNull)
    return false;
  bool match = false;
  if (IsBlobKind(fh->FieldType)) {
    const std::string text = RecordBlobText(operation, record);
    const std::string* pattern = MemoSearchValue(operation.ValueBuffer, operation.FieldNo);
    match = !text.empty() && pattern && FEngine->Collation().Like(text.c_str(), pattern->c_str(), ignoreCase);
  } else if (fh->FieldType == ftWideString) {
    const std::u16string value = StoredWideText(record + fh->Offset, fh->Size);
    const std::u16string pattern = StoredWideText(operation.ValueBuffer + fh->Offset, fh->Size);
    match = FEngine->Collation().LikeW(value.c_str(), pattern.c_str(), ignoreCase);
  } else {
    const std::string value = StoredText(record + fh->Offset, fh->Size);
    const std::string pattern = StoredText(operation.ValueBuffer + fh->Offset, fh->Size);
    match = FEngine->Collation().Like(value.c_str(), pattern.c_str(), ignoreCase);
  }
  return operation.Operator == sopLike ? match : !match;
}

int TDbDataset::UsableIndexFor(const TSearchOperation& operation, uint8_t options)
{
  // A memo's text is not in the record: no index orders it.
  if (operation.FieldNo >= 0 && operation.FieldNo < static_cast<int>(FEngine->FieldHeaders().size()) &&
      IsMemoType(FEngine->FieldHeaders()[static_cast<size_t>(operation.FieldNo)].FieldType))
    return -1;
  const int i = MatchIndexByFields(operation.FieldName, "", (options & kSearchCaseInsensitive) == 0);
  return i >= 0 && i < FEngine->IndexCount() ? i : -1;
}

void TDbDataset::GetMatchedRecordsArray(const TSearchOperation& operation, uint8_t options, int32_t& count,
                                        std::vector<int32_t>& records, int mode)
{
  count = 0;
  records.clear();
  const int32_t recordCount = std::max(FEngine->TableHeader().RecordCount, 0);
  if (recordCount == 0)
    return;
  TDataManagerLock engineLock(*FEngine);
  const int indexNo = UsableIndexFor(operation, options);
  if (indexNo < 0) {
    for (int32_t rec = 0; rec < recordCount; ++rec) {
      if (!IsRecordMatches(operation, options, FEngine->GetRecordBuffer(rec)))
        continue;
      ++count;
      if (mode != 1)
        records.push_back(rec);
      if (mode == 2)
        break;
    }
    if (mode == 1)
      records.resize(static_cast<size_t>(count));
    return;
  }
  if (operation.Operator == sopLike || operation.Operator == sopNotLike)
    throw Exception("TDbDataSet.GetMatchedRecordsArray - Like operator is not supported in GetMatchedRecordsArray "
                    "procedure.");
  EnsureIndexBuilt(indexNo);
  TIndexList& order = FEngine->IndexArray(indexNo);
  const int32_t n = std::min(recordCount, order.Count());
  const bool partial = UsesPartialCompare(operation, options);
  auto recordAt = [&](int32_t pos) {
    const int32_t rec = order[pos];
    if (rec < 0 || rec >= recordCount)
      throw ETblException(1089, this);  // an index entry that names no record
    return rec;
  };
  auto compareAt = [&](int32_t pos) {
    return SearchCompare(operation, options, FEngine->GetRecordBuffer(recordAt(pos)), partial);
  };
  // first: the first position not before the value; after: the first position after it.
  int32_t lo = 0, hi = n;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (compareAt(mid) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  const int32_t first = lo;
  hi = n;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (compareAt(mid) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  const int32_t after = lo;
  std::vector<std::pair<int32_t, int32_t>> slices;  // [from, to)
  switch (operation.Operator) {
  case sopEqual: slices = {{first, after}}; break;
  case sopNotEqual: slices = {{0, first}, {after, n}}; break;
  case sopLess: slices = {{0, first}}; break;
  case sopLessEqual: slices = {{0, after}}; break;
  case sopGreater: slices = {{after, n}}; break;
  case sopGreaterEqual: slices = {{first, n}}; break;
  default:
    throw Exception("TDbDataSet.IsRecordMatches - Unsupported search operation in TDbDataSet.IsRecordMatches");
  }
  for (const auto& [from, to] : slices) {
    if (to <= from)
      continue;
    if (mode == 2) {
      count = 1;
      records.push_back(recordAt(from));
      return;
    }
    count += to - from;
    if (mode == 0)
      for (int32_t pos = from; pos < to; ++pos)
        records.push_back(recordAt(pos));
  }
  if (mode == 1)
    records.resize(static_cast<size_t>(count));
}

void TDbDataset::MarkMatchedRecords(const TSearchOperation& operation, uint8_t options, TBitsArray& level)
{
  const int32_t recordCount = std::min(std::max(FEngine->TableHeader().RecordCount, 0), level.Size());
  if (recordCount == 0)
    return;
  if (operation.Operator != sopLike && operation.Operator != sopNotLike) {
    int32_t count = 0;
    std::vector<int32_t> records;
    GetMatchedRecordsArray(operation, options, count, records, 0);
    for (int32_t rec : records)
      if (rec < recordCount)
        level.SetValue(rec, 1);
    return;
  }
  const int fieldNo = operation.FieldNo;
  if (fieldNo < 0 || fieldNo >= static_cast<int>(FEngine->FieldHeaders().size()))
    return;
  const TFieldHeader& fh = FEngine->FieldHeaders()[static_cast<size_t>(fieldNo)];
  const TRecordGeometry& g = FEngine->Geometry();
  const bool ignoreCase = (options & kSearchCaseInsensitive) != 0;
  const bool like = operation.Operator == sopLike;
  const std::string* memoPattern = MemoSearchValue(operation.ValueBuffer, fieldNo);
  const std::string pattern = StoredText(operation.ValueBuffer + fh.Offset, fh.Size);
  const std::u16string widePattern =
      fh.FieldType == ftWideString ? StoredWideText(operation.ValueBuffer + fh.Offset, fh.Size) : std::u16string();
  TDataManagerLock engineLock(*FEngine);
  const TCollation& collation = FEngine->Collation();
  for (int32_t rec = 0; rec < recordCount; ++rec) {
    const uint8_t* image = FEngine->GetRecordBuffer(rec);
    if (IsFieldNull(image, g, fieldNo))
      continue;  // NULL is neither like nor not like
    bool match;
    if (fh.FieldType == ftWideString) {
      match = collation.LikeW(StoredWideText(image + fh.Offset, fh.Size).c_str(), widePattern.c_str(), ignoreCase);
    } else if (IsMemoType(fh.FieldType)) {
      if (!memoPattern)
        continue;
      try {
        TMemoryStream stream;
        FEngine->ReadBLOBValue(stream, fieldNo, rec);
        match = collation.Like(StreamText(stream).c_str(), memoPattern->c_str(), ignoreCase);
      } catch (const Exception&) {
        continue;  // a memo that cannot be read leaves its flag alone
      }
    } else if (IsBlobKind(fh.FieldType)) {
      continue;
    } else {
      match = collation.Like(StoredText(image + fh.Offset, fh.Size).c_str(), pattern.c_str(), ignoreCase);
    }
    if (match == like)
      level.SetValue(rec, 1);
  }
}

// ---- the dataset's conditions

bool TDbDataset::HasActiveFilter() const { return Filtered() && !Trim(Filter()).empty(); }

bool TDbDataset::HasActiveMasterLink()
{
  if (!FSearch || !FSearch->Link.Active() || FSearch->Link.Fields().empty() || !FEngine)
    return false;
  const auto& masters = FSearch->Link.Fields();
  if (CurrentIndexKeyCount() < static_cast<int>(masters.size()))
    return false;
  auto numeric = [](TFieldType t) {
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftFloat || t == ftCurrency || t == ftAutoInc ||
           t == ftLargeint;
  };
  for (size_t i = 0; i < masters.size(); ++i) {
    TField* detail = GetIndexField(static_cast<int>(i));
    if (!detail)
      return false;
    const TFieldType a = detail->DataType(), b = masters[i]->DataType();
    if (a != b && numeric(a) != numeric(b))
      return false;
  }
  return true;
}

bool TDbDataset::HasRecordConditions()
{
  return (FSearch && FSearch->Link.Active() && !FSearch->Link.Fields().empty()) || Filtered() || FRangeActive;
}

int32_t TDbDataset::VisibleRecordAt(int position)
{
  SyncVisibleRecordsList();
  if (!FListBuilt)
    RebuildVisibleRecordsList();
  if (position < 0 || position >= VisibleRecordCount())
    return -1;
  return FVisible[static_cast<size_t>(position)];
}

void TDbDataset::CompileFilterIfChanged()
{
  TSearchParser& parser = Search().FilterParser;
  // Also after a failed compile (nothing compiled): the syntax error is raised again.
  if (parser.ExpressionText() != Filter() || parser.OperationCount() == 0)
    parser.SetExpression(Filter());
}

const TBitsArray* TDbDataset::SelectRecordsByConditions()
{
  if (!FEngine)
    return nullptr;
  const bool master = HasActiveMasterLink();
  const bool filter = HasActiveFilter();
  if (!master && !filter)
    return nullptr;
  TDbSearchState& s = Search();
  if (master) {
    BuildMasterFilter();
    s.MasterParser.Parse();
  }
  if (filter) {
    CompileFilterIfChanged();
    s.FilterParser.Parse();
  }
  if (master && filter) {
    s.MasterParser.Result().AndWith(s.FilterParser.Result());
    return &s.MasterParser.Result();
  }
  return master ? &s.MasterParser.Result() : &s.FilterParser.Result();
}

void TDbDataset::CompileRecordConditions()
{
  CompileRecordConditions(HasActiveMasterLink(), HasActiveFilter());
}

void TDbDataset::CompileRecordConditions(bool masterLink, bool filter)
{
  if (masterLink && Search().MasterParser.OperationCount() == 0)
    BuildMasterFilter();
  if (filter)
    CompileFilterIfChanged();
}

bool TDbDataset::IsRecordVisible(const uint8_t* record, bool callFilterEvent)
{
  // Asked once: a locate calls this for every record it passes.
  const bool masterLink = HasActiveMasterLink();
  const bool filter = HasActiveFilter();
  CompileRecordConditions(masterLink, filter);
  bool result = true;
  if (masterLink)
    result = Search().MasterParser.MatchRecord(record);
  if (result && FRangeActive && FKeyBuffers.size() >= 3) {
    const uint8_t* k1 = FKeyBuffers[1];
    const uint8_t* k2 = FKeyBuffers[2];
    // An exclusive bound (its flag byte) leaves out the records equal to it, as the rebuild does.
    const int low = CompareRecordKeys(record, k1 + KeyBufferRecordOffset(), GetLE<int32_t>(k1 + 2), FCurrentIndex);
    const int high = CompareRecordKeys(record, k2 + KeyBufferRecordOffset(), GetLE<int32_t>(k2 + 2), FCurrentIndex);
    result = (k1[1] ? low > 0 : low >= 0) && (k2[1] ? high < 0 : high <= 0);
  }
  if (result && filter)
    result = Search().FilterParser.MatchRecord(record);
  if (result && callFilterEvent && Filtered() && OnFilterRecord) {
    // The handler reads the record's values through the filter record buffer.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max(FRecordBufferSize, RecordImageSize())), 0);
    std::memcpy(buffer.data(), record, static_cast<size_t>(RecordImageSize()));
    result = RecordPassesFilter(buffer.data());
  }
  return result;
}

// ---- Filtered and FindRecord

void TDbDataset::SetFiltered(bool value)
{
  TSessionLock lock(*this);
  LeaveEditState();
  // The options go to the parser also when the dataset is closed: the open compiles with them.
  if (value)
    Search().FilterParser.Options = SearchOptionsByte(FilterOptions);
  // Compiled before anything changes: a text that does not compile leaves the filter as it was.
  if (value && Active())
    Search().FilterParser.SetExpression(Filter());
  TDataSet::SetFiltered(value);
  if (!Active())
    return;
  RebuildVisibleRecordsList();
  First();
}

void TDbDataset::SetFilter(const std::string& text)
{
  TSessionLock lock(*this);
  if (!Active() || !Filtered() || text == Filter()) {
    TDataSet::SetFilter(text);
    return;
  }
  // A new text while filtered takes effect at once, or not at all when it does not compile (the
  // old one stays compiled and shown).
  LeaveEditState();
  TSearchParser& parser = Search().FilterParser;
  parser.Options = SearchOptionsByte(FilterOptions);
  try {
    parser.SetExpression(text);
  } catch (...) {
    parser.SetExpression(Filter());
    throw;
  }
  TDataSet::SetFilter(text);
  RebuildVisibleRecordsList();
  First();
}

void TDbDataset::CollectFindMatches()
{
  TDbSearchState& s = Search();
  s.FindParser.Parse();
  const TBitsArray& flags = s.FindParser.Result();
  s.FindMatches.clear();
  for (int32_t rec : FVisible)
    if (rec < flags.Size() && flags.GetValue(rec))
      s.FindMatches.push_back(rec);
  s.FindChangeCounter = FEngine ? static_cast<uint32_t>(FEngine->TableHeader().ChangeCounter) : 0;
}

bool TDbDataset::FindRecord(bool restart, bool goForward)
{
  TSessionLock lock(*this);
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  CursorPosChanged();
  SyncVisibleRecordsList();
  bool found = false;
  if (Filter().empty() || (BDELikeFilter && !Filtered())) {
    if (restart) {
      if (goForward)
        First();
      else
        Last();
    } else if (goForward) {
      Next();
    } else {
      Prior();
    }
    found = goForward ? !Eof() : !Bof();
  } else {
    TDbSearchState& s = Search();
    if (restart) {
      uint8_t options = SearchOptionsByte(FilterOptions);
      const std::string& text = Filter();
      // Partial compare only for a filter written like Name = 'Jo*'.
      if (!(options & kSearchNoPartialCompare) && !(text.size() >= 2 && text[text.size() - 2] == '*'))
        options |= kSearchNoPartialCompare;
      s.FindParser.Options = options;
      s.FindParser.SetExpression(text);
      CollectFindMatches();
      s.FindCurrent = -1;
    } else if (FEngine && static_cast<uint32_t>(FEngine->TableHeader().ChangeCounter) != s.FindChangeCounter &&
               s.FindParser.OperationCount() > 0) {
      // The table changed since: the same compiled filter, matches taken again.
      const int32_t old = s.FindCurrent;
      CollectFindMatches();
      s.FindCurrent = std::min(old, static_cast<int32_t>(s.FindMatches.size()));
    }
    const int32_t count = static_cast<int32_t>(s.FindMatches.size());
    int32_t pick = -1;
    if (restart) {
      if (count > 0)
        pick = goForward ? 0 : count - 1;
      while (pick >= 0 && pick < count && FindRecordPosition(s.FindMatches[static_cast<size_t>(pick)]) < 0)
        pick += goForward ? 1 : -1;
    } else if (goForward) {
      for (int32_t i = s.FindCurrent + 1; i < count && pick < 0; ++i)
        if (FindRecordPosition(s.FindMatches[static_cast<size_t>(i)]) >= 0)
          pick = i;
    } else {
      for (int32_t i = std::min(s.FindCurrent, count) - 1; i >= 0 && pick < 0; --i)
        if (FindRecordPosition(s.FindMatches[static_cast<size_t>(i)]) >= 0)
          pick = i;
    }
    if (pick >= 0 && pick < count) {
      s.FindCurrent = pick;
      FCursorPos = FindRecordPosition(s.FindMatches[static_cast<size_t>(pick)]);
      FPendingRecordId = -1;  // the position just set wins over a bookmark taken before
      found = true;
      if (Active())
        Resync(TResyncMode{rmExact, rmCenter});
    }
  }
  if (found)
    DoAfterScroll();
  return found;
}
