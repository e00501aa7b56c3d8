#pragma once
// The search state of one dataset: its three parsers over the dataset as their host, the
// matches of FindFirst/FindNext, and the master-detail link. Private to the search sources.
#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "tables/datasets/DbDataset.h"
#include "tables/search/FilterParser.h"

// The dataset as the parsers' host: field lookup, value conversion and condition tests.
class TDatasetSearchHost : public TSearchParserHost {
public:
  explicit TDatasetSearchHost(TDbDataset& dataset) : FDataset(dataset) {}
  int SearchFieldNo(const std::string& name) override;
  void PrepareSearchValue(int fieldNo, uint8_t& op, uint8_t*& buffer, const std::string& text) override;
  void FreeSearchValue(uint8_t*& buffer) override { FDataset.FreeValueBuffer(buffer); }
  int32_t SearchRecordCount() override;
  void MarkMatchedRecords(const TSearchOperation& operation, uint8_t options, TBitsArray& level) override
  {
    FDataset.MarkMatchedRecords(operation, options, level);
  }
  bool IsRecordMatches(const TSearchOperation& operation, uint8_t options, const uint8_t* record) override
  {
    return FDataset.IsRecordMatches(operation, options, record);
  }

private:
  TDbDataset& FDataset;
};

// Watches the master's data source and calls the detail back when the master's current record
// or its field list changes.
class TDbMasterDataLink : public TDataLink {
public:
  explicit TDbMasterDataLink(TDbDataset& detail) : FDetail(detail) {}
  const std::string& MasterFieldNames() const { return FNames; }
  void SetMasterFieldNames(const std::string& value);
  const std::vector<TField*>& Fields() const { return FFields; }

protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void DataSetChanged() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

private:
  TDbDataset& FDetail;
  std::string FNames;
  std::vector<TField*> FFields;
};

// Conditions a dataset builds itself; their value buffers go back on every way out.
class TOwnedConditions {
public:
  explicit TOwnedConditions(TDbDataset& dataset) : FDataset(dataset) {}
  ~TOwnedConditions()
  {
    for (TSearchOperation& op : Items)
      FDataset.FreeValueBuffer(op.ValueBuffer);
  }
  TOwnedConditions(const TOwnedConditions&) = delete;
  TOwnedConditions& operator=(const TOwnedConditions&) = delete;
  TSearchOperations Items;

private:
  TDbDataset& FDataset;
};

struct TDbSearchState {
  explicit TDbSearchState(TDbDataset& dataset)
      : Host(dataset), FilterParser(Host), MasterParser(Host), FindParser(Host), Link(dataset)
  {
  }
  TDatasetSearchHost Host;
  TSearchParser FilterParser, MasterParser, FindParser;
  // The table the compiled values are laid out for.
  const TDbDataManager* Engine = nullptr;
  int32_t RecordSize = 0;
  // FindRecord: matches in cursor order, the index of the last one found, and the table's
  // change counter when they were taken (a change makes them stale).
  std::vector<int32_t> FindMatches;
  int32_t FindCurrent = -1;
  uint32_t FindChangeCounter = 0;
  TDbMasterDataLink Link;
};
