#include "storage/container/IncompleteFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/runtime/ByteCodec.h"
#include "storage/container/HugeFile.h"
#include "storage/container/FreeSpace.h"
#include "storage/container/PageFile.h"
#include "storage/container/SingleFileSystem.h"

namespace {

// The 64-bit ELF header fields read, little-endian (the only kind the slideshow is built as).
constexpr int kElfHeaderSize = 64;
constexpr int kElfProgramOffset = 0x20, kElfSectionOffset = 0x28, kElfProgramEntrySize = 0x36,
              kElfProgramCount = 0x38, kElfSectionEntrySize = 0x3A, kElfSectionCount = 0x3C;
// In a program header: p_offset at 8, p_filesz at 32.
constexpr int kSegmentOffset = 8, kSegmentFileSize = 32;

// Where an ELF program's own headers say its bytes end; 0 when the file is no 64-bit
// little-endian ELF file or its headers make no sense.
int64_t ElfEnd(std::ifstream& in, int64_t size) {
  uint8_t h[kElfHeaderSize];
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(h), kElfHeaderSize)) return 0;
  if (std::memcmp(h, "\x7F" "ELF", 4) != 0 || h[4] != 2 || h[5] != 1) return 0;
  const uint64_t sectionTable = GetLE<uint64_t>(h + kElfSectionOffset);
  const uint64_t sectionEnd = sectionTable + uint64_t(GetLE<uint16_t>(h + kElfSectionEntrySize)) *
                                                 GetLE<uint16_t>(h + kElfSectionCount);
  // Numbers past any file are no marks: the header is no header.
  constexpr uint64_t kLargest = uint64_t(1) << 40;
  if (sectionTable > kLargest) return 0;
  uint64_t end = sectionEnd;
  const uint64_t programTable = GetLE<uint64_t>(h + kElfProgramOffset);
  const uint16_t entrySize = GetLE<uint16_t>(h + kElfProgramEntrySize), count = GetLE<uint16_t>(h + kElfProgramCount);
  // The program headers are read only where the file has them; past the cut, the section table
  // already tells.
  if (entrySize >= kSegmentFileSize + 8 && programTable < uint64_t(size) &&
      programTable + uint64_t(entrySize) * count <= uint64_t(size)) {
    std::vector<uint8_t> table(size_t(entrySize) * count);
    in.seekg(static_cast<std::streamoff>(programTable));
    if (in.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(table.size())))
      for (size_t k = 0; k < count; ++k) {
        const uint8_t* e = table.data() + k * entrySize;
        const uint64_t offset = GetLE<uint64_t>(e + kSegmentOffset), bytes = GetLE<uint64_t>(e + kSegmentFileSize);
        if (offset <= kLargest && bytes <= kLargest) end = std::max(end, offset + bytes);
      }
  }
  return end <= kLargest ? static_cast<int64_t>(end) : 0;
}

}  // namespace

bool IsCutShort(const std::string& file, TCutShort& cut, const std::string& password) {
  std::error_code ec;
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(file, ec));
  if (ec) return false;
  bool container = false;
  try {
    container = IsESFSContainerFile(file);
    if (container) {
      // The file ends where its last page in use ends, or later: free pages at the end are cut
      // off by the writer itself, so the header's page count is no mark. Only the header and the
      // free-space maps are read (a probe, holding no lock): the directory may be past the cut.
      TPageFileManager pages(file, 0, password, "", "", false, 4096, 8, -1, false);
      TFreeSpaceManager space(pages);
      space.Load();
      const int64_t needed = (int64_t(space.LastUsedPage()) + 1) * pages.PageSize();
      const int64_t has = pages.FileSize();
      if (needed <= has) return false;
      // The bytes of every part, with what comes before the container's own (part headers, a
      // program): what the user can compare with the copy they made.
      int64_t parts = 0;
      TESFSHugeFile& huge = pages.HugeFile();
      for (int k = 0; k < huge.PartCount(); ++k) {
        const uintmax_t bytes = std::filesystem::file_size(huge.PartFileName(k), ec);
        parts += ec ? 0 : static_cast<int64_t>(bytes);
      }
      cut = {parts, parts + (needed - has), false};
      return true;
    }
  } catch (const std::exception&) {
    // A container that does not open says so in its own words.
  }
  if (container) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const int64_t end = ElfEnd(in, size);
  if (end <= size) return false;
  cut = {size, end, true};
  return true;
}

std::string MissingContainerPart(const std::string& file) {
  try {
    TESFSHugeFile parts(file, true, false, false, -1, false);
    if (parts.Open(false, false)) return {};
    return parts.MissingPart();
  } catch (const std::exception&) {
    return {};
  }
}

std::string IncompleteFileText(const std::string& file, const std::string& password) {
  if (const std::string part = MissingContainerPart(file); !part.empty())
    return "is in parts and its part " + part + " is missing; copy every part of it into the same folder";
  TCutShort cut;
  if (!IsCutShort(file, cut, password)) return {};
  const std::string has = std::to_string(cut.Size), ends = std::to_string(cut.Ends);
  return "is cut short: it has " + has + " bytes where " + (cut.Program ? "the program at its start" : "it") +
         " needs at least " + ends + "; copy it again whole";
}
