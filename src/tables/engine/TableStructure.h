#pragma once
// Predicates beside the table structure operations (the operations themselves are methods of
// TDbDataManager, in TableStructure.cpp).
#include <cstdint>
#include <string>
#include <vector>

class TFieldDefs;
class TStream;

// Longest field or index name CreateTable accepts.
constexpr size_t kMaxDefinitionName = 253;

// A name is valid when it holds none of ".", "[", "]" and neither starts nor ends with a
// character at or below the blank.
bool IsValidFieldName(const std::string& name);
// True when a definition has that name (A-Z case ignored).
bool FieldDefExists(const TFieldDefs& fieldDefs, const std::string& name);
bool IsBLOBFieldType(uint8_t fieldType);
// The types an index key may use: 1 to 11, 24 and 25.
bool IsIndexableFieldType(uint8_t fieldType);
// True when the stream begins with the graphic header: 01 00 00 01, four bytes, then "BM".
// The stream is left at its start.
bool IsStreamGraphic(TStream& stream);
// Splits a field list: items separated by runs of "," and ";", each trimmed; empty items dropped.
std::vector<std::string> SplitFieldList(const std::string& list);
