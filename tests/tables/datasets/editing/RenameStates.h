#pragma once
// What a rename of table T to U in a folder database leaves when a kill or a power loss cuts it
// short, opened under both names as programs would find it afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "EditingFixture.h"

namespace RenameStates {

// Field and index names, then every record of table `name` (opened read-only, or loaded in memory);
// "absent" when the open says that the table does not exist; the error's text else.
inline std::string Seen(const fs::path& folder, const std::string& name, bool readOnly, bool inMemory = false)
{
  std::string seen;
  try {
    TDbTable t;
    t.SetDatabaseName(folder.string());
    t.SetTableName(name);
    t.SetReadOnly(readOnly);
    t.SetInMemory(inMemory);
    t.Open();
    for (const auto& f : t.Fields())
      seen += f->FieldName + ' ';
    for (int i = 0; i < t.IndexDefs().Count(); ++i)
      seen += t.IndexDefs()[i].Name + ' ';
    for (t.First(); !t.Eof(); t.Next()) {
      seen += '\n';
      for (const auto& f : t.Fields())
        seen += (f->IsNull() ? std::string("-") : f->AsString()) + '|';
    }
    t.Close();
  } catch (const std::exception& e) {
    seen = std::string("error: ") + e.what();
    if (seen.find("does not exist.") != std::string::npos)
      seen = "absent";
  }
  return seen;
}

inline void BuildAnew(const fs::path& folder, const std::string& name)
{
  TDbTable t;
  t.SetDatabaseName(folder.string());
  t.SetTableName(name);
  t.FieldDefs().Add("A", ftInteger);
  t.BuildTable();
}

// The marks and journals in a folder.
inline std::set<std::string> MarksIn(const fs::path& folder)
{
  std::set<std::string> marks;
  for (const auto& [name, bytes] : FilesIn(folder))
    for (const char* ext : {".ren", ".swp", ".bld", ".jnl"})
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ext) == 0)
        marks.insert(name);
  return marks;
}

// Checks the folder `state` that a rename of T (which showed `table`) to U left, on copies of it:
// read-only opens of either name change no file and show the table whole under the name that
// holds it, or say that it does not exist, or that a rename was cut short; then the table is
// whole under exactly one name, the same one, whether T is opened for writing first, or U, or T
// is built anew first (which finishes a decided rename before it makes its own table), and no
// mark is left. True when the table ended under U.
inline bool CheckCutShortRename(const fs::path& state, const std::string& table)
{
  const fs::path readOnly = state.string() + "-ro";
  fs::copy(state, readOnly);
  const auto files = FilesIn(readOnly);
  const std::string roT = Seen(readOnly, "T", true), roU = Seen(readOnly, "U", true);
  EXPECT_EQ(FilesIn(readOnly), files) << "a read-only open changed the files";
  // A copy loaded in memory is read as a read-only open reads the table (an in-memory open says
  // "does not exist" in words of its own).
  auto inMemory = [&](const std::string& name) {
    const std::string seen = Seen(readOnly, name, false, true);
    return seen.find("does not exist or some files of table are missed") != std::string::npos ? "absent" : seen;
  };
  EXPECT_EQ(inMemory("T"), roT);
  EXPECT_EQ(inMemory("U"), roU);
  EXPECT_EQ(FilesIn(readOnly), files) << "an in-memory open changed the files";

  int endedUnderU = -1;
  for (const char* first : {"T", "U", "build T"}) {
    SCOPED_TRACE(std::string("opened first: ") + first);
    const fs::path copy = state.string() + "-" + (first[0] == 'b' ? "b" : first);
    fs::copy(state, copy);
    std::string seenT, seenU;
    if (first[0] == 'b') {
      EXPECT_NO_THROW(BuildAnew(copy, "T"));
      seenU = Seen(copy, "U", false);
      EXPECT_TRUE(seenU == table || seenU == "absent") << seenU;
      if (endedUnderU >= 0) {
        EXPECT_EQ(seenU == table, endedUnderU == 1) << seenU;
      }
    } else {
      if (first[0] == 'T') {
        seenT = Seen(copy, "T", false);
        seenU = Seen(copy, "U", false);
      } else {
        seenU = Seen(copy, "U", false);
        seenT = Seen(copy, "T", false);
      }
      const bool underU = seenU == table;
      EXPECT_TRUE((seenT == table && seenU == "absent") || (underU && seenT == "absent"))
          << "T: " << seenT << "\nU: " << seenU;
      if (endedUnderU >= 0) {
        EXPECT_EQ(underU, endedUnderU == 1);
      }
      endedUnderU = underU ? 1 : 0;
      // What the read-only opens showed: the same, or a refusal that says why.
      for (const auto& [ro, rw] : {std::pair{roT, seenT}, std::pair{roU, seenU}})
        if (ro != rw) {
          EXPECT_THAT(ro, testing::HasSubstr("was being renamed to U when the program stopped")) << rw;
        }
    }
    EXPECT_EQ(MarksIn(copy), std::set<std::string>{}) << "marks left behind";
  }
  return endedUnderU == 1;
}

}  // namespace RenameStates
