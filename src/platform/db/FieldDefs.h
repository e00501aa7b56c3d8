#pragma once
// Field definitions: what a dataset's table holds, before any TField object exists.
// A definition's FieldNo is its 1-based position in the list that made it.
#include <string>

#include "platform/db/DefList.h"
#include "platform/db/FieldType.h"

class TFieldDef {
public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;          // characters for strings, bytes for byte fields, 0 for fixed-size types
  int Precision = 0;
  bool Required = false;
  int FieldNo = 0;       // 1-based
};

class TFieldDefs : public TDefList<TFieldDef> {
public:
  TFieldDef& Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
  // Raises EDatabaseError "Field 'NAME' not found" when absent.
  TFieldDef& Find(const std::string& name) const;
};
