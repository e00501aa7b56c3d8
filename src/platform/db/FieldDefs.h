#pragma once
// Field definitions: what a dataset's table holds, before any TField object exists.
// A definition's FieldNo is its 1-based position in the list that made it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

class TFieldDefs {
public:
  TFieldDefs() = default;
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  TFieldDef& Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
  void Clear() { FItems.clear(); }
  void Assign(const TFieldDefs& source);
  int Count() const { return static_cast<int>(FItems.size()); }
  TFieldDef& Items(int index) const;
  TFieldDef& operator[](int index) const { return Items(index); }
  // Names match without regard to ASCII case; -1 when absent.
  int IndexOf(const std::string& name) const;
  // Raises EDatabaseError "Field 'NAME' not found" when absent.
  TFieldDef& Find(const std::string& name) const;

  // The owner refills the list on Update (a dataset reads its table's definitions).
  std::function<void()> OnUpdate;
  void Update()
  {
    if (OnUpdate)
      OnUpdate();
  }

private:
  std::vector<std::unique_ptr<TFieldDef>> FItems;
};
