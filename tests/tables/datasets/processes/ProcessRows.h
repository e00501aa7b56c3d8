#pragma once
// The rows that the processes tests write and check: a name and a BLOB value that both tell the
// row's key and the version the writer gave it.
#include <cstdlib>
#include <string>

#include "platform/db/Field.h"
#include "platform/runtime/Exception.h"
#include "tables/datasets/DbDataset.h"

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

// Rows 0 .. rows-1 inserted at `version`, name and BLOB (the caller commits).
inline void InsertRows(TDbTable& t, int rows, int version)
{
  for (int key = 0; key < rows; ++key) {
    t.Insert();
    t.FieldByName("Order").SetAsInteger(key);
    t.FieldByName("Name").SetAsString(NameOf(key, version));
    t.FieldByName("Pic").SetAsString(PicOf(key, version));
    t.Post();
  }
}

// Every row rewritten to `version`, the edits only (the caller commits).
inline void RewriteAll(TDbTable& t, int version)
{
  for (t.First(); !t.Eof(); t.Next()) {
    const int key = t.FieldByName("Order").AsInteger();
    t.Edit();
    t.FieldByName("Name").SetAsString(NameOf(key, version));
    t.FieldByName("Pic").SetAsString(PicOf(key, version));
    t.Post();
  }
}

// Whether a read was refused because later commits of another program wrote over the value of
// the commit the row shown was read from (the reader is told to read the table again).
inline bool ToldToReadAgain(const std::exception& e)
{
  return std::string(e.what()).find("by another program since it was read; read the table again.") !=
         std::string::npos;
}

// The current row read as a program shows it, the fields first and then the BLOB: its key, and
// the version that its name and BLOB both show; raises when the name is not the key's or the BLOB
// not the name's.
inline int RowVersion(TDbTable& t, int& key)
{
  key = t.FieldByName("Order").AsInteger();
  const std::string name = t.FieldByName("Name").AsString();
  const std::string pic = static_cast<TBlobField&>(t.FieldByName("Pic")).AsString();
  const std::string head = Tagged("n", key) + "-v";
  if (name.rfind(head, 0) != 0)
    throw Exception(Tagged("the row of key ", key) + " reads name \"" + name + "\"");
  const int version = std::atoi(name.c_str() + head.size());
  if (pic != PicOf(key, version))
    throw Exception("row " + name + " reads a BLOB of " + std::to_string(pic.size()) + " bytes starting \"" +
                    pic.substr(0, 16) + "\"");
  return version;
}

// The version that every one of the table's `rowCount` rows (keys 0, 1, ...) shows, name and BLOB
// alike; raises with the first row that differs.
inline int ScanVersion(TDbTable& t, int rowCount)
{
  int version = -1, rows = 0;
  for (t.First(); !t.Eof(); t.Next(), ++rows) {
    int key = -1;
    const int v = RowVersion(t, key);
    if (key != rows)
      throw Exception(Tagged("row ", rows) + Tagged(" reads key ", key));
    if (version >= 0 && v != version)
      throw Exception(Tagged("row ", rows) + Tagged(" of version ", v) + Tagged(" beside rows of version ", version));
    version = v;
  }
  if (rows != rowCount)
    throw Exception(Tagged("a scan found ", rows) + " rows");
  return version;
}
