// The scan for a container appended to a host file, around the seams between its reads.
#include "storage/container/HugeFile.h"

#include "platform/runtime/ByteCodec.h"
#include "TestSupport.h"

#include <cstring>

namespace {

constexpr int64_t kBlock = kContainerScanBlockSize;
constexpr int64_t kMaxPart = int64_t(64) << 20;

// A one-part file as it is appended to a host: the part header, then logical data that starts
// with the container signature.
std::vector<uint8_t> PartImage()
{
  const std::vector<uint8_t> data = Pattern(300, 5);
  std::vector<uint8_t> part(kPartHeaderSize + 8 + data.size(), 0);
  std::memcpy(part.data(), kPartSignature, 8);
  PutLE<int64_t>(part.data() + 8, kMaxPart);
  std::memcpy(part.data() + kPartHeaderSize, kContainerSignature, 8);
  std::memcpy(part.data() + kPartHeaderSize + 8, data.data(), data.size());
  return part;
}

void PutText(std::vector<uint8_t>& host, int64_t at, const char* text)
{
  std::memcpy(host.data() + at, text, std::strlen(text));
}

struct TScanCase {
  const char* Name;
  int64_t HostLength;  // the container starts here
  // Decoys written into the host: a part signature at an offset, without a container after it.
  std::vector<std::pair<int64_t, const char*>> Decoys;
};

class ContainerScan : public ::testing::TestWithParam<TScanCase> {};

TEST_P(ContainerScan, FindsTheContainerWhereverTheReadsSplitIt)
{
  TTempDir dir;
  const TScanCase& c = GetParam();
  std::vector<uint8_t> host = Pattern(size_t(c.HostLength), 11);
  for (const auto& [at, text] : c.Decoys) PutText(host, at, text);
  const std::vector<uint8_t> part = PartImage();
  host.insert(host.end(), part.begin(), part.end());
  WriteAll(dir / "host", host);

  TESFSHugeFile f(dir / "host", true, false, false, -1);
  ASSERT_TRUE(f.Open(false, false));
  EXPECT_EQ(f.BaseOffset(), c.HostLength);
  EXPECT_EQ(f.GetSize(), 308);
  uint8_t head[8] = {};
  f.SetPosition(0);
  f.ReadBuffer(head, 8);
  EXPECT_EQ(0, std::memcmp(head, kContainerSignature, 8));
}

const TScanCase ScanCases[] = {
    {"EndsAtTheFirstSeam", kBlock - 8, {}},
    {"OneByteAcross", kBlock - 7, {}},
    {"HalfAcross", kBlock - 4, {}},
    {"OneByteBefore", kBlock - 1, {}},
    {"StartsAtTheSeam", kBlock, {}},
    {"AcrossTheSecondSeam", 2 * kBlock - 3, {}},
    {"BeyondTwoReads", 2 * kBlock + 1000, {}},
    // A full part signature across the seam, not followed by a container: passed over.
    {"DecoyAcrossTheSeam", kBlock + 5000, {{kBlock - 3, "AAMVHFSS"}}},
    // The signature's first seven bytes right before the real one: the search must not skip
    // into the real signature.
    {"PartialSignatureJustBefore", kBlock - 2, {{kBlock - 9, "AAMVHFS"}}},
    {"RepeatedPrefixAcrossTheSeam", kBlock + 1, {{kBlock - 7, "AAMVAAMV"}}},
};

INSTANTIATE_TEST_SUITE_P(Seams, ContainerScan, ::testing::ValuesIn(ScanCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ContainerScan, ASignatureCutByTheEndOfTheHostIsNoContainer)
{
  TTempDir dir;
  for (int64_t cut : {1, 4, 7, 8, 287}) {
    std::vector<uint8_t> host = Pattern(size_t(kBlock), 13);
    const std::vector<uint8_t> part = PartImage();
    host.insert(host.end(), part.begin(), part.begin() + cut);
    WriteAll(dir / "host", host);
    TESFSHugeFile f(dir / "host", true, false, false, -1);
    EXPECT_FALSE(f.Open(false, false)) << cut;
  }
}

}  // namespace
