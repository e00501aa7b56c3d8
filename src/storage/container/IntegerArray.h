#pragma once
// A growable list of 32-bit integers (page lists, change flags, directory indexes).
#include <cstddef>
#include <cstdint>
#include <vector>

class TIntegerArray {
public:
  TIntegerArray() = default;
  explicit TIntegerArray(int count) { SetCount(count); }

  int Count() const { return static_cast<int>(FItems.size()); }
  // Grows with zeros or cuts the tail.
  void SetCount(int n) { FItems.resize(n > 0 ? static_cast<size_t>(n) : 0); }
  int32_t& operator[](int i) { return FItems[static_cast<size_t>(i)]; }
  int32_t operator[](int i) const { return FItems[static_cast<size_t>(i)]; }
  int32_t Last() const { return FItems.back(); }
  void Add(int32_t v) { FItems.push_back(v); }
  void Insert(int index, int32_t v) { FItems.insert(FItems.begin() + index, v); }
  void Delete(int index) { FItems.erase(FItems.begin() + index); }
  // Takes the entry at from out and puts it back so that a to computed as an insertion position
  // with the entry still present is honoured: a forward move lands at to - 1, a backward one at to.
  void Move(int from, int to);
  void Sort(bool ascending);
  void Clear() { FItems.clear(); }
  const std::vector<int32_t>& Items() const { return FItems; }

  int Cursor = 0;  // a directory search keeps its position here

private:
  std::vector<int32_t> FItems;
};
