#pragma once
// The list behind field and index definitions: owned items with a Name, looked up without
// regard to ASCII case, refilled by their owner on Update.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Names.h"
#include "platform/runtime/Exception.h"

template <typename Item>
class TDefList {
public:
  TDefList() = default;
  TDefList(const TDefList&) = delete;
  TDefList& operator=(const TDefList&) = delete;

  void Clear() { FItems.clear(); }
  void Assign(const TDefList& source)
  {
    if (&source == this)
      return;
    FItems.clear();
    for (const auto& d : source.FItems)
      FItems.push_back(std::make_unique<Item>(*d));
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  Item& Items(int index) const
  {
    if (index < 0 || index >= Count())
      throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return *FItems[static_cast<size_t>(index)];
  }
  Item& operator[](int index) const { return Items(index); }
  // -1 when absent.
  int IndexOf(const std::string& name) const
  {
    for (int i = 0; i < Count(); ++i)
      if (SameName(FItems[static_cast<size_t>(i)]->Name, name))
        return i;
    return -1;
  }

  // The owner refills the list on Update (a dataset reads its table's headers).
  std::function<void()> OnUpdate;
  void Update()
  {
    if (OnUpdate)
      OnUpdate();
  }

protected:
  Item& Append()
  {
    FItems.push_back(std::make_unique<Item>());
    return *FItems.back();
  }
  std::vector<std::unique_ptr<Item>> FItems;
};
