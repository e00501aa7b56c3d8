#pragma once
// A slideshow table in memory: record 1 the project record, 2..n the slides. Moves like the
// dataset's cursor: Next on the last record sets Eof and stays there; Prior from Eof goes to
// the record before the last. An "Image", "Options" or "Comment" of "DAMAGED" makes its read fail. Layer and Music
// are the project record's fields of those names.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/SlideShow.h"

struct TSlideRecord {
  std::string Options;  // option XML text
  std::string Image;    // picture bytes
  std::string Comment;
};

class TMemorySlideTable : public TSlideTable {
public:
  explicit TMemorySlideTable(std::vector<TSlideRecord> records, std::string music = {})
      : Music(std::move(music)), FRecords(std::move(records)) {}
  void Open() override {}
  void First() override {
    FRecNo = 1;
    FEof = false;
  }
  void Next() override {
    if (FRecNo < static_cast<int>(FRecords.size()))
      ++FRecNo;
    else
      FEof = true;
  }
  void Prior() override {
    FEof = false;
    if (FRecNo > 1) --FRecNo;
  }
  bool Eof() override { return FEof; }
  int RecNo() override { return FRecNo; }
  int RecordCount() override { return static_cast<int>(FRecords.size()); }
  std::string FieldText(const std::string& field) override {
    if (field != "Comment") throw Exception("Field '" + field + "' not found");
    if (Current().Comment == "DAMAGED") throw Exception("Record read error");
    return Current().Comment;
  }
  std::unique_ptr<TStream> OpenBlob(const std::string& field) override {
    if (field == "Options") {
      if (Current().Options == "DAMAGED") throw Exception("Blob CRC error");
      return std::make_unique<TStringStream>(Current().Options);
    }
    if (field == "Image") {
      if (Current().Image == "DAMAGED") throw Exception("Blob CRC error");
      return std::make_unique<TStringStream>(Current().Image);
    }
    if (field == "Layer" && FRecNo == 1) return std::make_unique<TStringStream>(Layer);
    if (field == "Music" && FRecNo == 1) return std::make_unique<TStringStream>(Music);
    return std::make_unique<TStringStream>();
  }

  uint64_t ContentVersion() override { return FVersion; }
  // Another show written over this one while it plays: the cursor stays where it was.
  void Replace(std::vector<TSlideRecord> records) {
    FRecords = std::move(records);
    FRecNo = std::min(FRecNo, static_cast<int>(FRecords.size()));
    ++FVersion;
  }

  std::string Music;  // the project record's "Music" field (a music container)
  std::string Layer;

private:
  const TSlideRecord& Current() { return FRecords.at(static_cast<size_t>(FRecNo - 1)); }
  std::vector<TSlideRecord> FRecords;
  int FRecNo = 1;
  bool FEof = false;
  uint64_t FVersion = 0;
};
