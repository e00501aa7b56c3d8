/*
 * Moves one entry within the list by an erase followed by an insert, and sorts the list ascending
 * or, with std::greater, descending.
 */
#include "storage/container/IntegerArray.h"

#include <algorithm>
#include <functional>

void TIntegerArray::Move(int from, int to)
{
  if (from == to) return;
  int32_t v = FItems[static_cast<size_t>(from)];
  FItems.erase(FItems.begin() + from);
  // The erase shifted later entries down by one: from 1 to 4 in [a,b,c,d,e] inserts at 3, giving
  // [a,c,d,b,e].
  if (to > from) --to;
  FItems.insert(FItems.begin() + to, v);
}

void TIntegerArray::Sort(bool ascending)
{
  if (ascending)
    std::sort(FItems.begin(), FItems.end());
  else
    std::sort(FItems.begin(), FItems.end(), std::greater<int32_t>());
}
