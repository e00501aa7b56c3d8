#pragma once
// What a file's own marks say about a container that cannot be whole: cut short (copied or
// downloaded only in part), or in parts one of which is not beside the first. The programs say
// this instead of "holds no container" or the engine's words about the page they failed on.
//
// The marks trusted, each compared only with the file's size:
//   - an ELF program (a self-contained show is one, with the container after it): its section
//     header table and its segments lie inside the file;
//   - a container: its last page in use, by its free-space map, lies inside its parts' bytes
//     (not its header's page count: a writer cuts free pages off the end and keeps the count).
// A file larger than its marks say is never called cut short: a writer may reserve room ahead.
// An encrypted container's map is read only with its password.
#include <cstdint>
#include <string>

// How a file falls short of its marks.
struct TCutShort {
  int64_t Size = 0;  // the bytes the file has (with its later parts, for a container in parts)
  int64_t Ends = 0;  // where its own header says it ends, at least
  bool Program = false;  // the mark is the ELF program's, the container being past the cut
};

// True, with what it lacks, when file is cut short by its own marks.
bool IsCutShort(const std::string& file, TCutShort& cut, const std::string& password = {});

// The part of a container in parts that its previous part names but that is not there (a path
// beside the first part); empty when the file is no such container or has all its parts.
std::string MissingContainerPart(const std::string& file);

// Why file cannot be a whole container, in words that follow "<file> ": "is cut short: ...",
// "is in parts and its part ... is missing; ..."; empty when its marks show neither.
std::string IncompleteFileText(const std::string& file, const std::string& password = {});
