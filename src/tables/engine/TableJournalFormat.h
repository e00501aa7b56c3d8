#pragma once
// The bytes of a table journal (layout in TableJournal.cpp) and the checks a journal read back
// must pass before any of it touches the table's files.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/stores/HeldWritesFile.h"

namespace TableJournal {

// The first bytes of a file that a journal keeps to know the file again.
constexpr size_t kIdentityBytes = 512;

// What a journal says of one of the table's files.
struct TFileChanges {
  // The journal knows the file it was written for (false in journals of the first layout).
  bool Identified = false;
  int64_t SizeBefore = 0;
  std::vector<uint8_t> HeadBefore;
  std::vector<TPendingChange> Changes;
};

struct TContent {
  bool Creating = false;
  std::array<TFileChanges, 4> Files;
};

// A file as it stands now: its size and first bytes (at most kIdentityBytes); Missing when there
// is no such file.
struct TFileState {
  bool Missing = false;
  int64_t Size = 0;
  std::vector<uint8_t> Head;
};

// The journal of a group: per file (nil or without changes: none) its changes, and the size and
// first bytes it has on disk now. A write that a later size change of the same file cuts off is
// kept only up to that size (the rest never reaches the disk anyway), so that writing the journal
// again over files that already took some of it never reaches past their end.
std::vector<uint8_t> Encode(bool creating, const std::array<THeldWritesFile*, 4>& files);

// False for anything but a whole journal: short, torn, or with a checksum that does not match.
bool Decode(const std::vector<uint8_t>& in, TContent& content);

// Empty when the journal's changes of a file may be applied to it as it stands now; else why
// not, in a few words: the file is not the one the journal was written for, or a change reaches
// further than the journal's own bytes can carry the file (a forged or damaged journal).
std::string Check(const TFileChanges& journal, const TFileState& now);

}  // namespace TableJournal
