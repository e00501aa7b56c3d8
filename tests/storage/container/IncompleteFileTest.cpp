// A file called cut short only where its own marks say so: a container whose last page in use
// lies past its end, a program whose headers lie past its end; never a whole container whose
// writer cut its free pages off the end, nor a whole program. A container in parts names the
// part that is not there.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "storage/container/IncompleteFile.h"
#include "storage/container/SingleFileSystem.h"

namespace {

void Put(TESingleFileSystem& fs, const std::string& name, const std::vector<uint8_t>& data)
{
  const int h = fs.FileOpen(name, kModeCreate);
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs.FileWrite(h, data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
  fs.FileClose(h);
}

TEST(IncompleteFile, ACutIsToldByTheLastPageInUseNotByThePageCount)
{
  TTempDir dir;
  const std::string file = dir / "box";
  {
    TESingleFileSystem fs(file, kModeCreate, false, "", "", "", 4096, 8, -1);
    Put(fs, "kept", Pattern(20000, 1));
    Put(fs, "dropped", Pattern(60000, 2));
    fs.Close();
  }
  {
    // Removing the last file frees the pages at the end: the writer cuts them off the file and
    // keeps the header's page count.
    TESingleFileSystem fs(file, kModeReadWrite, false, "", "", "", 4096, 8, -1);
    ASSERT_TRUE(fs.FileDelete("dropped"));
    fs.Close();
  }
  TCutShort cut;
  EXPECT_FALSE(IsCutShort(file, cut)) << "a whole container is not cut short";
  EXPECT_EQ(IncompleteFileText(file), "");

  // Free pages at the end may stay in the file; a cut through them loses nothing.
  const uintmax_t whole = std::filesystem::file_size(file);
  std::filesystem::resize_file(file, whole / 2);
  ASSERT_TRUE(IsCutShort(file, cut));
  EXPECT_FALSE(cut.Program);
  EXPECT_EQ(cut.Size, static_cast<int64_t>(whole / 2));
  EXPECT_GT(cut.Ends, cut.Size);
  EXPECT_LE(cut.Ends, static_cast<int64_t>(whole));
  EXPECT_EQ(IncompleteFileText(file), "is cut short: it has " + std::to_string(cut.Size) + " bytes where it needs at least " +
                                          std::to_string(cut.Ends) + "; copy it again whole");
}

// A 64-bit little-endian ELF header whose section table ends at byte end.
std::vector<uint8_t> ElfHeader(uint64_t sectionTable, uint16_t sections)
{
  std::vector<uint8_t> h(64, 0);
  h[0] = 0x7F, h[1] = 'E', h[2] = 'L', h[3] = 'F', h[4] = 2, h[5] = 1, h[6] = 1;
  for (int i = 0; i < 8; ++i) h[0x28 + i] = static_cast<uint8_t>(sectionTable >> (8 * i));
  h[0x3A] = 64;  // section entry size
  h[0x3C] = static_cast<uint8_t>(sections), h[0x3D] = static_cast<uint8_t>(sections >> 8);
  return h;
}

TEST(IncompleteFile, AProgramIsCutShortWhenItsSectionTableLiesPastItsEnd)
{
  TTempDir dir;
  const std::string file = dir / "program";
  std::vector<uint8_t> bytes = ElfHeader(4096, 10);
  bytes.resize(4096 + 640, 0x90);
  WriteAll(file, bytes);
  TCutShort cut;
  EXPECT_FALSE(IsCutShort(file, cut)) << "whole";
  bytes.resize(3000);
  WriteAll(file, bytes);
  ASSERT_TRUE(IsCutShort(file, cut));
  EXPECT_TRUE(cut.Program);
  EXPECT_EQ(cut.Size, 3000);
  EXPECT_EQ(cut.Ends, 4096 + 640);
  // A header whose numbers lie past any file is no mark.
  WriteAll(file, ElfHeader(uint64_t(1) << 50, 10));
  EXPECT_FALSE(IsCutShort(file, cut));
  // Nor is text.
  WriteAll(file, Pattern(5000, 3));
  EXPECT_FALSE(IsCutShort(file, cut));
}

TEST(IncompleteFile, AContainerInPartsNamesThePartThatIsNotThere)
{
  TTempDir dir;
  const std::string file = dir / "split";
  {
    TESingleFileSystem fs(file, kModeCreate, false, "", "", "", 4096, 8, 40000);
    Put(fs, "data", Pattern(100000, 4));
    fs.Close();
  }
  ASSERT_TRUE(std::filesystem::exists(dir / "split1"));
  EXPECT_EQ(MissingContainerPart(file), "");
  std::filesystem::rename(dir / "split1", dir / "elsewhere");
  EXPECT_EQ(MissingContainerPart(file), dir / "split1");
  EXPECT_EQ(IncompleteFileText(file),
            "is in parts and its part " + dir / "split1" + " is missing; copy every part of it into the same folder");
}

}  // namespace
