#pragma once
// Index definitions: name, key fields (names joined by ";") and options.
#include <string>

#include "platform/db/DefList.h"
#include "platform/db/Set.h"

enum TIndexOption : uint8_t {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained,
};
using TIndexOptions = TSmallSet<TIndexOption>;

class TIndexDef {
public:
  std::string Name;
  std::string Fields;
  TIndexOptions Options;
  std::string CaseInsFields;
  std::string DescFields;
  std::string Expression;
  std::string Source;
};

class TIndexDefs : public TDefList<TIndexDef> {
public:
  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  // Raises EDatabaseError "Index 'NAME' not found" when absent.
  TIndexDef& Find(const std::string& name) const;
  // The first definition whose key fields begin with the given ";"-separated names (ASCII case
  // ignored), and that is case-insensitive when asked; nullptr when none fits.
  TIndexDef* FindIndexForFields(const std::string& fields, bool caseInsensitive = false) const;
  // As FindIndexForFields, raising EDatabaseError "No index for fields 'FIELDS'" when none fits.
  TIndexDef& GetIndexForFields(const std::string& fields, bool caseInsensitive = false) const;
};
