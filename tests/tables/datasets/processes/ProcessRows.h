#pragma once
// The rows that the processes tests write and check: a name and a BLOB value that both tell the
// row's key and the version the writer gave it.
#include <string>

#include "../DatasetFixture.h"

inline std::string NameOf(int key, int version) { return Tagged("n", key) + Tagged("-v", version); }

// A value of a few blocks whose size changes with each version, so that rewriting it moves it to
// other blocks and hands its old ones to the next value.
inline std::string PicOf(int key, int version)
{
  const std::string unit = Tagged("p", key) + Tagged("-v", version) + ";";
  std::string pic;
  const size_t size = 200 + static_cast<size_t>(key * 37 + version * 1009) % 3000;
  while (pic.size() < size)
    pic += unit;
  return pic;
}

// Builds a table anew in the layout the processes tests share: an automatic ID, Order (a unique
// index), Name and the BLOB Pic.
inline void BuildRowsTable(TDbTable& t)
{
  t.FieldDefs().Add("ID", ftAutoInc);
  t.FieldDefs().Add("Order", ftInteger);
  t.FieldDefs().Add("Name", ftString, 24);
  t.FieldDefs().Add("Pic", ftBlob);
  t.IndexDefs().Add("ixOrder", "Order", TIndexOptions{ixUnique});
  t.BuildTable();
}
