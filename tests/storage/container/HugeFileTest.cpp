#include "storage/container/HugeFile.h"

#include "platform/runtime/Exception.h"
#include "platform/system/VolumeType.h"
#include "TestSupport.h"

#include <cstring>
#include <random>

namespace {
// A single-part file whose logical data starts with the container signature, so that the scan
// accepts it wherever it ends up inside a host file.
void MakeSinglePart(const std::string& path, int64_t maxPartSize, const std::vector<uint8_t>& data)
{
  TESFSHugeFile f(path, false, false, false, maxPartSize);
  ASSERT_TRUE(f.Open(true, false));
  std::vector<uint8_t> bytes(kContainerSignature, kContainerSignature + 8);
  bytes.insert(bytes.end(), data.begin(), data.end());
  f.WriteBuffer(bytes.data(), int(bytes.size()));
}

std::vector<uint8_t> ReadLogical(TESFSHugeFile& f)
{
  std::vector<uint8_t> out(size_t(f.GetSize()));
  f.SetPosition(0);
  f.ReadBuffer(out.data(), int(out.size()));
  return out;
}
}  // namespace

TEST(HugeFile, PartSizeLimit)
{
  TTempDir dir;
  try {
    TESFSHugeFile f(dir / "a", false, false, false, 379);
    FAIL() << "379 accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "File part size is too small. Minimal part size is 380");
  }
  TESFSHugeFile f(dir / "a", false, false, false, 380);
  ASSERT_TRUE(f.Open(true, false));
  std::vector<uint8_t> data = Pattern(250, 1);
  f.WriteBuffer(data.data(), 250);
  ASSERT_EQ(f.PartCount(), 3);  // 100 logical bytes per part
  EXPECT_EQ(std::filesystem::file_size(dir / "a"), 380u);
  EXPECT_EQ(std::filesystem::file_size(dir / "a1"), 380u);
  EXPECT_EQ(std::filesystem::file_size(dir / "a2"), 330u);
}

TEST(HugeFile, EmbeddedScanFindsContainerAfterAnyHost)
{
  TTempDir dir;
  MakeSinglePart(dir / "db", 1 << 20, Pattern(500, 2));
  auto db = ReadAll(dir / "db");
  // Host lengths around the 65,535-byte blocks of the scan: the signature may straddle them.
  for (size_t hostLen : {0u, 1u, 65532u, 65533u, 65534u, 65535u, 65536u, 131069u, 140000u}) {
    std::vector<uint8_t> host = Pattern(hostLen, 7);
    // A stray part signature without the container signature after it is passed over.
    if (hostLen > 400) std::memcpy(&host[100], kPartSignature, 8);
    host.insert(host.end(), db.begin(), db.end());
    WriteAll(dir / "host", host);
    TESFSHugeFile f(dir / "host", true, false, false, -1);
    ASSERT_TRUE(f.Open(false, false)) << hostLen;
    EXPECT_EQ(f.BaseOffset(), int64_t(hostLen));
    EXPECT_EQ(f.GetSize(), 508);
    auto logical = ReadLogical(f);
    EXPECT_EQ(0, std::memcmp(logical.data(), kContainerSignature, 8));
  }
}

TEST(HugeFile, HostWithoutContainerOrTooShortIsRefused)
{
  TTempDir dir;
  WriteAll(dir / "exe", Pattern(100000, 3));
  TESFSHugeFile f(dir / "exe", true, false, false, -1);
  EXPECT_FALSE(f.Open(false, false));
  // Both signatures, but fewer than 288 bytes from the candidate to the end.
  std::vector<uint8_t> shortFile(287, 0);
  std::memcpy(shortFile.data(), kPartSignature, 8);
  std::memcpy(shortFile.data() + 280, kContainerSignature, 7);
  WriteAll(dir / "short", shortFile);
  TESFSHugeFile g(dir / "short", true, false, false, -1);
  EXPECT_FALSE(g.Open(false, false));
  TESFSHugeFile missing(dir / "none", true, false, false, -1);
  EXPECT_FALSE(missing.Open(false, false));
}

TEST(HugeFile, PartBoundaryCreatesAndShrinkDeletesParts)
{
  TTempDir dir;
  TESFSHugeFile f(dir / "db", false, false, false, 1000);
  ASSERT_TRUE(f.Open(true, false));
  auto data = Pattern(1500, 4);
  f.WriteBuffer(data.data(), 1500);
  ASSERT_EQ(f.PartCount(), 3);
  auto head = ReadAll(dir / "db");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&head[16])), "db1");
  f.SetSize(500);
  EXPECT_EQ(f.PartCount(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "db1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "db2"));
  head = ReadAll(dir / "db");
  EXPECT_EQ(head[16], 0);
  EXPECT_EQ(head.size(), 780u);
}

TEST(HugeFile, ReadAndSeekAtAndBeyondTheEnd)
{
  TTempDir dir;
  TESFSHugeFile f(dir / "db", false, false, false, 1000);
  ASSERT_TRUE(f.Open(true, false));
  auto data = Pattern(100, 5);
  f.WriteBuffer(data.data(), 100);
  uint8_t buf[10];
  EXPECT_EQ(f.Read(buf, 10), 0);
  f.Seek(50, 1);
  EXPECT_THROW(f.Read(buf, 10), EReadError);
  EXPECT_EQ(f.Write(buf, 10), 10);  // extends first
  EXPECT_EQ(f.GetSize(), 160);
  EXPECT_THROW(f.Seek(-1, 0), Exception);
  EXPECT_THROW(f.Seek(-200, 2), Exception);
  EXPECT_THROW(f.SetSize(-1), Exception);
}

TEST(HugeFile, PartialChainAndBadNextNames)
{
  TTempDir dir;
  {
    TESFSHugeFile f(dir / "db", false, false, false, 1000);
    ASSERT_TRUE(f.Open(true, false));
    auto data = Pattern(2000, 6);
    f.WriteBuffer(data.data(), 2000);
  }
  std::filesystem::remove(dir / "db1");
  {
    TESFSHugeFile strict(dir / "db", true, false, false, -1);
    EXPECT_FALSE(strict.Open(false, false));
    TESFSHugeFile partial(dir / "db", true, false, false, -1);
    ASSERT_TRUE(partial.Open(false, true));
    EXPECT_EQ(partial.GetSize(), 720);
  }
  // The next-part name must be a bare name, and a chain must not come back to a part.
  auto head = ReadAll(dir / "db");
  for (const char* name : {"../db2", "/etc/passwd", "..", "db"}) {
    std::memset(&head[16], 0, 261);
    std::memcpy(&head[16], name, std::strlen(name));
    WriteAll(dir / "db", head);
    TESFSHugeFile f(dir / "db", true, false, false, -1);
    EXPECT_FALSE(f.Open(false, false)) << name;
  }
  // A name field without its terminator is no name.
  std::memset(&head[16], 'x', 261);
  WriteAll(dir / "db", head);
  TESFSHugeFile f(dir / "db", true, false, false, -1);
  EXPECT_FALSE(f.Open(false, false));
}

TEST(HugeFile, MemoryModeKeepsDataAcrossReopen)
{
  TTempDir dir;
  MakeSinglePart(dir / "db", 1000, Pattern(100, 8));
  TESFSHugeFile f(dir / "db", false, false, true, -1);
  ASSERT_TRUE(f.Open(false, false));
  auto data = Pattern(1500, 9);
  f.SetPosition(108);
  f.WriteBuffer(data.data(), 1500);
  auto before = ReadLogical(f);
  f.Close();
  ASSERT_TRUE(f.Open(false, false));
  EXPECT_EQ(ReadLogical(f), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "db1"));  // memory parts never reach the disk
}

TEST(HugeFile, LocksFollowTheOpenMode)
{
  TTempDir dir;
  MakeSinglePart(dir / "db", 1 << 20, {});
  {
    TESFSHugeFile writer(dir / "db", false, false, false, -1);
    ASSERT_TRUE(writer.Open(false, false));
    TESFSHugeFile reader(dir / "db", true, false, false, -1);
    EXPECT_THROW(reader.Open(false, false), EFOpenError);
    TESFSHugeFile probe(dir / "db", true, false, false, -1, false);
    EXPECT_TRUE(probe.Open(false, false));
  }
  TESFSHugeFile r1(dir / "db", true, false, false, -1), r2(dir / "db", true, false, false, -1);
  EXPECT_TRUE(r1.Open(false, false));
  EXPECT_TRUE(r2.Open(false, false));
  TESFSHugeFile w(dir / "db", false, false, false, -1);
  EXPECT_THROW(w.Open(false, false), EFOpenError);
}

TEST(HugeFile, DefaultPartSizeOfAnOrdinaryVolume)
{
  TTempDir dir;
  int64_t size = GetDefaultPartSize(dir / "x");
  EXPECT_TRUE(size == INT64_MAX - 1 || size == 4294967295LL || size == 2147483647LL) << size;
}

TEST(HugeFile, PartZeroHoldsLessBehindAHost)
{
  TTempDir dir;
  MakeSinglePart(dir / "seed", 1000, {});
  auto host = Pattern(300, 11);
  auto seed = ReadAll(dir / "seed");
  host.insert(host.end(), seed.begin(), seed.end());
  WriteAll(dir / "db", host);
  TESFSHugeFile f(dir / "db", false, false, false, -1);
  ASSERT_TRUE(f.Open(false, false));
  ASSERT_EQ(f.BaseOffset(), 300);
  // Part 0 holds 1000 - 280 - 300 = 420 logical bytes; byte 420 is the first of part 1's data.
  auto data = Pattern(500, 12);
  f.SetPosition(0);
  f.WriteBuffer(data.data(), 500);
  EXPECT_EQ(std::filesystem::file_size(dir / "db"), 1000u);
  EXPECT_EQ(std::filesystem::file_size(dir / "db1"), 280u + 80u);
  auto part1 = ReadAll(dir / "db1");
  EXPECT_TRUE(std::equal(part1.begin() + 280, part1.end(), data.begin() + 420));
  uint8_t b = 0;
  f.SetPosition(420);
  f.ReadBuffer(&b, 1);
  EXPECT_EQ(b, data[420]);
}

// A container made after a program's bytes: they stay as they are, part 0 holds what is left of
// its size after them, and a reopen finds the container where the program ends.
TEST(HugeFile, CreatedAfterAHostKeepsItAndReopens)
{
  TTempDir dir;
  const auto host = Pattern(300, 21);
  const auto data = Pattern(1500, 22);
  {
    WriteAll(dir / "show", host);
    TESFSHugeFile f(dir / "show", false, false, false, 1000);
    ASSERT_TRUE(f.CreateAfterHost());
    EXPECT_EQ(f.BaseOffset(), 300);
    std::vector<uint8_t> bytes(kContainerSignature, kContainerSignature + 8);
    bytes.insert(bytes.end(), data.begin(), data.end());
    f.WriteBuffer(bytes.data(), int(bytes.size()));
    EXPECT_EQ(f.PartCount(), 3);  // 420 + 720 + 368 logical bytes
  }
  const auto part0 = ReadAll(dir / "show");
  ASSERT_EQ(part0.size(), 1000u);
  EXPECT_TRUE(std::equal(host.begin(), host.end(), part0.begin())) << "the program's bytes stay";
  TESFSHugeFile f(dir / "show", true, false, false, -1);
  ASSERT_TRUE(f.Open(false, false));
  EXPECT_EQ(f.BaseOffset(), 300);
  EXPECT_EQ(f.PartCount(), 3);
  const auto logical = ReadLogical(f);
  ASSERT_EQ(logical.size(), data.size() + 8);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), logical.begin() + 8));

  // A program that leaves part 0 no room is refused, and left as it was.
  WriteAll(dir / "big", Pattern(720, 23));
  TESFSHugeFile full(dir / "big", false, false, false, 1000);
  EXPECT_FALSE(full.CreateAfterHost());
  EXPECT_EQ(std::filesystem::file_size(dir / "big"), 720u);
}

// Random reads, writes, size changes and reopens of a multi-part file with a small part size and a
// host in front of part 0, against a byte vector.
TEST(HugeFile, ModelOfRandomOperations)
{
  TTempDir dir;
  const int64_t maxPart = 700;
  const size_t hostLen = 150;
  MakeSinglePart(dir / "seed", maxPart, {});
  auto seed = ReadAll(dir / "seed");
  std::vector<uint8_t> host = Pattern(hostLen, 10);
  host.insert(host.end(), seed.begin(), seed.end());
  WriteAll(dir / "db", host);
  std::vector<uint8_t> model(kContainerSignature, kContainerSignature + 8);

  std::mt19937 rng(1234);
  auto file = std::make_unique<TESFSHugeFile>(dir / "db", false, false, false, -1);
  ASSERT_TRUE(file->Open(false, false));
  ASSERT_EQ(file->BaseOffset(), int64_t(hostLen));
  for (int step = 0; step < 400; ++step) {
    int op = int(rng() % 10);
    if (op < 4) {  // write somewhere, possibly past the end
      size_t pos = rng() % (model.size() + 300), n = 1 + rng() % 900;
      auto data = Pattern(n, uint32_t(step));
      file->SetPosition(int64_t(pos));
      ASSERT_EQ(file->Write(data.data(), int(n)), int(n));
      if (model.size() < pos + n) model.resize(pos + n, 0);
      std::copy(data.begin(), data.end(), model.begin() + long(pos));
    } else if (op < 7) {  // read
      size_t pos = rng() % (model.size() + 1), n = rng() % 1000;
      std::vector<uint8_t> buf(n);
      file->SetPosition(int64_t(pos));
      int got = file->Read(buf.data(), int(n));
      size_t expect = std::min(n, model.size() - pos);
      ASSERT_EQ(got, int(expect)) << step;
      ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + long(expect), model.begin() + long(pos))) << step;
    } else if (op < 9) {  // resize, never below the signature
      size_t n = 8 + rng() % (model.size() + 1500);
      file->SetSize(int64_t(n));
      // Bytes added by growth are whatever the host leaves there: make the model agree.
      size_t old = model.size();
      model.resize(n);
      if (n > old) {
        std::vector<uint8_t> grown(n - old);
        file->SetPosition(int64_t(old));
        file->ReadBuffer(grown.data(), int(grown.size()));
        std::copy(grown.begin(), grown.end(), model.begin() + long(old));
      }
    } else {  // reopen
      file.reset();
      file = std::make_unique<TESFSHugeFile>(dir / "db", false, false, false, -1);
      ASSERT_TRUE(file->Open(false, false)) << step;
      ASSERT_EQ(file->BaseOffset(), int64_t(hostLen));
    }
    ASSERT_EQ(file->GetSize(), int64_t(model.size())) << step;
  }
  EXPECT_EQ(ReadLogical(*file), model);
  // The host bytes are untouched.
  auto onDisk = ReadAll(dir / "db");
  EXPECT_TRUE(std::equal(host.begin(), host.begin() + long(hostLen), onDisk.begin()));
}
