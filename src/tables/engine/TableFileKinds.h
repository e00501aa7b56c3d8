#pragma once
// Every kind of file a table T keeps in its store, in one list that creating, deleting, renaming,
// restructuring and recovering a table all use.
#include <array>
#include <cstddef>

namespace TableFileKinds {

constexpr const char* kData = ".dat";
constexpr const char* kIndex = ".idx";
constexpr const char* kBlobHeaders = ".bif";
constexpr const char* kBlobData = ".bdf";
// The group of changes being put on disk, or the mark of a table being created.
constexpr const char* kJournal = ".jnl";
// A restructure under way (names the table being built) and one whose swap has begun.
constexpr const char* kBuildMark = ".bld";
constexpr const char* kSwapMark = ".swp";
// A rename under way: in T.ren, the name the table is being renamed to; the new name's .swp mark,
// once whole, says that the rename is decided (see TableRebuild.cpp).
constexpr const char* kRenameMark = ".ren";
// In a folder: how processes share the table while it is open (see TableLockFile.h). In none of
// the lists below: only its last user removes it, for another may hold a lock on it.
constexpr const char* kLock = ".lck";

// The files that hold the table itself, in the order the journal numbers them.
constexpr std::array<const char*, 4> kContent = {kData, kIndex, kBlobHeaders, kBlobData};
// The files that only say how the content files are to be read or finished.
constexpr std::array<const char*, 4> kMarks = {kJournal, kSwapMark, kBuildMark, kRenameMark};
// All of them, in the order a table is removed or renamed: the marks first (a mark left behind
// the files it speaks of would be read against other files), T.dat last (while it is there the
// table is seen to exist, and the next open finishes or refuses what is left).
constexpr std::array<const char*, 8> kRemovalOrder = {kRenameMark, kSwapMark, kBuildMark, kJournal,
                                                      kBlobData,   kBlobHeaders, kIndex, kData};

}  // namespace TableFileKinds
