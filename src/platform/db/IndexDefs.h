#pragma once
// Index definitions: name, key fields (names joined by ";") and options.
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

class TIndexDefs {
public:
  TIndexDefs() = default;
  TIndexDefs(const TIndexDefs&) = delete;
  TIndexDefs& operator=(const TIndexDefs&) = delete;

  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  void Clear() { FItems.clear(); }
  void Assign(const TIndexDefs& source);
  int Count() const { return static_cast<int>(FItems.size()); }
  TIndexDef& Items(int index) const;
  TIndexDef& operator[](int index) const { return Items(index); }
  // Names match without regard to ASCII case; -1 when absent.
  int IndexOf(const std::string& name) const;
  // Raises EDatabaseError "Index 'NAME' not found" when absent.
  TIndexDef& Find(const std::string& name) const;
  // The first definition whose key fields begin with the given ";"-separated names (ASCII case
  // ignored), and that is case-insensitive when asked; nullptr when none fits.
  TIndexDef* FindIndexForFields(const std::string& fields, bool caseInsensitive = false) const;
  // As FindIndexForFields, raising EDatabaseError "No index for fields 'FIELDS'" when none fits.
  TIndexDef& GetIndexForFields(const std::string& fields, bool caseInsensitive = false) const;

  // The owner refills the list on Update (a dataset reads its table's index headers).
  std::function<void()> OnUpdate;
  void Update()
  {
    if (OnUpdate)
      OnUpdate();
  }

private:
  std::vector<std::unique_ptr<TIndexDef>> FItems;
};
