/*
 * Checks TaaBufferLogArray, a queue of record images and BLOB block writes held in memory and
 * written to a data file and a blob file by FlushBuffers. The fixture fixes the tick clock and the
 * free memory through scoped sources. It uses TFlakyFile doubles that can fail a chosen write, so
 * flush limits, write grouping and what stays queued after a failure can be checked exactly.
 * Stored reads back the bytes at a record's place in the data file.
 */
#include "storage/stores/BufferLog.h"

#include <gtest/gtest.h>

#include "FakeTable.h"
#include "platform/runtime/Exception.h"
#include "platform/system/MemoryStatus.h"
#include "platform/system/TickCount.h"

namespace {

// Runs action and returns the message of the Exception it throws, or "(no exception)", so a test
// can compare the full text.
std::string MessageOf(const std::function<void()>& action)
{
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

class BufferLogTest : public ::testing::Test {
protected:
  std::vector<uint8_t> Image(uint8_t fill) { return std::vector<uint8_t>(TFakeTable::kRecordSize, fill); }
  void Add(int32_t recNo, uint8_t fill)
  {
    const auto image = Image(fill);
    FLog.AddEntry(lekRecord, image.data(), 0, nullptr, recNo, int32_t(image.size()));
  }
  std::vector<uint8_t> Stored(int32_t recNo)
  {
    std::vector<uint8_t> image(TFakeTable::kRecordSize);
    FData.SetPosition(TFakeTable::kOffset + int64_t(recNo) * TFakeTable::kRecordSize);
    FData.ReadBuffer(image.data(), int32_t(image.size()));
    return image;
  }

  // FNow is the tick count the log sees. Tests set it before adding entries and again before
  // AutoFlush to give those entries an age.
  uint32_t FNow = 5000;
  TScopedTickSource FClock{[this] { return FNow; }};
  TScopedMemorySource FMemory{[] { return uint64_t(20) * 1000000; }};
  TFlakyFile FData;
  TFlakyFile FBlob;
  TaaBufferLogArray FLog{&FData, 0, TFakeTable::kOffset, 16, &FBlob};
};

TEST_F(BufferLogTest, LimitsComeFromSettingsAndMemory)
{
  EXPECT_EQ(FLog.MaxEntries, 10000);
  // With the memory source at 20,000,000 bytes, that is 20,000,000 / 20 + 1 = 1,000,001.
  EXPECT_EQ(FLog.MaxBytes, 1000001);   // a twentieth of the free memory, plus one
  EXPECT_EQ(FLog.MaxAge, 1000u);
}

TEST_F(BufferLogTest, AutoFlushOnCountBytesOrAge)
{
  struct Case {
    const char* label;
    int32_t entries;
    uint32_t queuedAt;
    uint32_t now;
    int64_t maxBytes;
    bool flushes;
  };
  // Each record image is 8 bytes, so two entries total 16. Two entries therefore reach a 16-byte
  // limit but not a 17-byte one. Age flushes only above 1000 ms, and a count flushes at 10000.
  const Case cases[] = {
    {"empty", 0, 5000, 9000, 1 << 30, false},
    {"one entry 1001 ms old", 1, 5000, 6001, 1 << 30, true},
    {"one entry 1000 ms old", 1, 5000, 6000, 1 << 30, false},
    {"9999 young entries", 9999, 5000, 5000, 1 << 30, false},
    {"10000 entries", 10000, 5000, 5000, 1 << 30, true},
    {"byte limit reached", 2, 5000, 5000, 16, true},
    {"just below the byte limit", 2, 5000, 5000, 17, false},
    {"age across the tick wrap", 1, 0xFFFFFF00u, 0x100, 1 << 30, false},
    {"old across the tick wrap", 1, 0xFFFFFF00u, 0x400, 1 << 30, true},
  };
  for (const Case& c : cases) {
    // SetCount(0) empties the log between cases without writing anything.
    FLog.SetCount(0);
    FLog.MaxBytes = c.maxBytes;
    FNow = c.queuedAt;
    for (int32_t i = 0; i < c.entries; ++i)
      Add(i, 1);
    FNow = c.now;
    // Across the tick wrap the age is the unsigned difference: 0x100 - 0xFFFFFF00 = 0x200 (512 ms,
    // kept), and 0x400 - 0xFFFFFF00 = 0x500 (1280 ms, flushed).
    EXPECT_EQ(FLog.AutoFlush(), c.flushes) << c.label;
    EXPECT_EQ(FLog.Count(), c.flushes ? 0 : c.entries) << c.label;
  }
}

TEST_F(BufferLogTest, TheNewestImageOfARecordWinsInTheLogAndOnFile)
{
  Add(3, 0x11);
  Add(4, 0x22);
  Add(3, 0x33);
  uint8_t* image = nullptr;
  // The lookup returns the newest queued image of a record, and on a miss it sets image to
  // nullptr.
  ASSERT_TRUE(FLog.FindRecordBuffer(3, image));
  EXPECT_EQ(image[0], 0x33);
  EXPECT_FALSE(FLog.FindRecordBuffer(5, image));
  EXPECT_EQ(image, nullptr);
  FLog.FlushBuffers();
  EXPECT_EQ(FLog.Count(), 0);
  EXPECT_EQ(FLog.Total(), 0);
  // Each record lands at kOffset + recNo * kRecordSize.
  EXPECT_EQ(Stored(3), Image(0x33));
  EXPECT_EQ(Stored(4), Image(0x22));
  EXPECT_FALSE(FLog.FindRecordBuffer(3, image));
}

TEST_F(BufferLogTest, RunsOfRecordsAndJumpsLandInTheirPlaces)
{
  FData.SetPosition(3);   // wherever the file stands when the flush begins
  for (int32_t r : {5, 6, 7, 0, 1, 9, 6})
    Add(r, uint8_t(0x40 + r));
  FLog.FlushBuffers();
  for (int32_t r : {0, 1, 5, 6, 7, 9})
    EXPECT_EQ(Stored(r), Image(uint8_t(0x40 + r))) << r;
  // Record 9, the highest, ends the file at kOffset plus 10 records.
  EXPECT_EQ(FData.GetSize(), TFakeTable::kOffset + 10 * TFakeTable::kRecordSize);
}

TEST_F(BufferLogTest, BlobBlocksGoToTheirParts)
{
  std::vector<uint8_t> blocks(48);
  for (size_t i = 0; i < blocks.size(); ++i)
    blocks[i] = uint8_t(i);
  // Part {5, 1} puts the first 16 bytes in block 5 (offset 80). Part {1, 2} puts the next 32 bytes
  // in blocks 1 and 2 (offset 16).
  const TBLOBPart parts[] = {{5, 1}, {1, 2}};   // block size 16
  FLog.AddEntry(lekBlob, blocks.data(), 2, parts, 0, int32_t(blocks.size()));
  uint8_t* image = nullptr;
  EXPECT_FALSE(FLog.FindRecordBuffer(0, image));   // BLOB entries are not record images
  FLog.FlushBuffers();
  std::vector<uint8_t> stored(16);
  FBlob.SetPosition(80);
  FBlob.ReadBuffer(stored.data(), 16);
  EXPECT_EQ(stored, std::vector<uint8_t>(blocks.begin(), blocks.begin() + 16));
  stored.resize(32);
  FBlob.SetPosition(16);
  FBlob.ReadBuffer(stored.data(), 32);
  EXPECT_EQ(stored, std::vector<uint8_t>(blocks.begin() + 16, blocks.end()));
}

TEST_F(BufferLogTest, PartsThatNeedMoreThanTheBufferAreRefused)
{
  std::vector<uint8_t> blocks(20);
  const TBLOBPart parts[] = {{0, 2}};
  // One part of two 16-byte blocks needs 32 bytes, but only 20 are given, so AddEntry throws. A
  // negative first block throws too, and neither entry is queued.
  EXPECT_THROW(FLog.AddEntry(lekBlob, blocks.data(), 1, parts, 0, 20), Exception);
  const TBLOBPart negative[] = {{-1, 1}};
  EXPECT_THROW(FLog.AddEntry(lekBlob, blocks.data(), 1, negative, 0, 20), Exception);
  EXPECT_EQ(FLog.Count(), 0);
}

TEST_F(BufferLogTest, AFailedFlushKeepsExactlyTheEntriesNotWritten)
{
  // Records apart from each other: one write each.
  Add(0, 0xA0);
  Add(2, 0xA1);
  Add(4, 0xA2);
  // FailAt = 2 fails the second write, which is record 2's. Record 0 is written and leaves the
  // log, while records 2 and 4 stay with 16 bytes between them.
  FData.FailAt = 2;
  EXPECT_EQ(MessageOf([&] { FLog.FlushBuffers(); }),
            "TaaBufferLogArray.FlushBuffers - error writing data to data file, xx = 3, bc = 8");
  ASSERT_EQ(FLog.Count(), 2);
  EXPECT_EQ(FLog.Total(), 16);
  uint8_t* image = nullptr;
  EXPECT_FALSE(FLog.FindRecordBuffer(0, image));
  ASSERT_TRUE(FLog.FindRecordBuffer(4, image));
  EXPECT_EQ(image[0], 0xA2);
  EXPECT_EQ(Stored(0), Image(0xA0));
  FData.FailAt = 0;
  FLog.FlushBuffers();
  EXPECT_EQ(Stored(2), Image(0xA1));
  EXPECT_EQ(Stored(4), Image(0xA2));
}

// Images of consecutive records go in one write, in queue order; a failed one keeps them all.
TEST_F(BufferLogTest, ConsecutiveRecordsAreWrittenTogether)
{
  Add(3, 0xC3);
  Add(5, 0xC5);
  Add(6, 0xC6);
  Add(7, 0xC7);
  Add(6, 0xD6);  // a later image of record 6 comes after the run
  // Record 3 is written alone. The second write, records 5 to 7 as one 24-byte run, fails, so all
  // four later entries stay queued.
  FData.FailAt = 2;
  EXPECT_EQ(MessageOf([&] { FLog.FlushBuffers(); }),
            "TaaBufferLogArray.FlushBuffers - error writing data to data file, xx = 3, bc = 24");
  EXPECT_EQ(FLog.Count(), 4);
  FData.FailAt = 0;
  FData.Writes = 0;
  FLog.FlushBuffers();
  // On retry the run 5 to 7 goes out in one write and the later image of record 6 in a second, so
  // record 6 ends as 0xD6.
  EXPECT_EQ(FData.Writes, 2);
  EXPECT_EQ(Stored(3), Image(0xC3));
  EXPECT_EQ(Stored(5), Image(0xC5));
  EXPECT_EQ(Stored(6), Image(0xD6));
  EXPECT_EQ(Stored(7), Image(0xC7));
}

TEST_F(BufferLogTest, AShortBlobWriteRaisesAndKeepsTheWholeEntry)
{
  Add(0, 0xB0);
  std::vector<uint8_t> blocks(32, 0xCC);
  const TBLOBPart parts[] = {{0, 1}, {3, 1}};
  FLog.AddEntry(lekBlob, blocks.data(), 2, parts, 0, 32);
  FBlob.FailAt = 2;   // the second part fails
  EXPECT_EQ(MessageOf([&] { FLog.FlushBuffers(); }),
            "TaaBufferLogArray.FlushBuffers - error writing data to blob file, xx = 3, bc = 16");
  // The record entry is gone from the log, but the blob entry stays whole with both parts, though
  // its first part was written.
  ASSERT_EQ(FLog.Count(), 1);
  EXPECT_EQ(FLog.Entry(0).Kind, lekBlob);
  EXPECT_EQ(FLog.Entry(0).Parts->Count(), 2);
  FBlob.FailAt = 0;
  FLog.FlushBuffers();
  // Part {3, 1} ends at block 4, so the blob file is 4 × 16 = 64 bytes.
  EXPECT_EQ(FBlob.GetSize(), 64);
}

TEST_F(BufferLogTest, AMissingFileIsAnErrorNotACrash)
{
  // With both files null, flushing a record or a BLOB entry throws an Exception, and the record
  // entry stays queued.
  TaaBufferLogArray log(nullptr, 0, 0, 16, nullptr);
  const auto image = Image(1);
  log.AddEntry(lekRecord, image.data(), 0, nullptr, 0, 8);
  EXPECT_THROW(log.FlushBuffers(), Exception);
  EXPECT_EQ(log.Count(), 1);
  std::vector<uint8_t> blocks(16);
  const TBLOBPart parts[] = {{0, 1}};
  TaaBufferLogArray blobLog(nullptr, 0, 0, 16, nullptr);
  blobLog.AddEntry(lekBlob, blocks.data(), 1, parts, 0, 16);
  EXPECT_THROW(blobLog.FlushBuffers(), Exception);
}

}  // namespace
