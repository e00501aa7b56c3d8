/*
 * Checks the page file manager end to end on real files in a temporary folder: the container
 * header's layout and XOR checksum, refusal of damaged headers and bad create arguments, the page
 * checksum kinds, page round trips with and without the cipher, password records, read-only
 * growth, and decoding of raw page images. Most tests build a file with Create, edit its bytes
 * with PutLE and FixChecksum, write it back, and reopen it with Open to see what is refused.
 */
#include "storage/container/PageFile.h"

#include "platform/cipher/Cipher.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "TestSupport.h"

#include <cstring>

namespace {
// Builds a new container with the given page size and 8 extent pages; callers keep the manager
// alive only as long as they need it, and Create(dir / "db") alone leaves the file behind once the
// temporary is destroyed.
std::unique_ptr<TPageFileManager> Create(const std::string& path, const std::string& password = "", int pageSize = 4096)
{
  return std::make_unique<TPageFileManager>(path, kModeCreate, password, "", "", false, pageSize, 8, -1);
}

// Reopens an existing container; the page size passed here is always 4096, so tests that reopen
// files use Create's default page size.
std::unique_ptr<TPageFileManager> Open(const std::string& path, uint16_t mode = kModeReadWrite, const std::string& password = "")
{
  return std::make_unique<TPageFileManager>(path, mode, password, "", "", false, 4096, 8, -1);
}

// Container header offset inside the file: after the 280-byte part header.
constexpr size_t kHeaderAt = kPartHeaderSize;

// Rewrites the header checksum at offset 8 so that a test can change one field and have only that
// field's own check refuse the header, not the checksum.
void FixChecksum(std::vector<uint8_t>& file)
{
  uint32_t x = 0;
  // Words at offsets 12, 16, and so on up to 252 are folded together: 61 words, none past byte 256
  // of the header.
  for (size_t i = 12; i < 256; i += 4) x ^= GetLE<uint32_t>(&file[kHeaderAt + i]);
  PutLE<uint32_t>(&file[kHeaderAt + 8], x);
}
}  // namespace

TEST(PageFile, NewContainerIsOnePageWithXorChecksum)
{
  TTempDir dir;
  Create(dir / "db");
  auto file = ReadAll(dir / "db");
  // A new container is the part header followed by exactly one page, the header page.
  ASSERT_EQ(file.size(), 280u + 4096u);
  const uint8_t* h = &file[kHeaderAt];
  EXPECT_EQ(0, std::memcmp(h, "AASFSSGN", 8));
  uint32_t x = 0;
  for (int i = 12; i < 256; i += 4) x ^= GetLE<uint32_t>(h + i);
  EXPECT_EQ(GetLE<uint32_t>(h + 8), x);
  EXPECT_FLOAT_EQ(GetLE<float>(h + 12), 2.6f);
  EXPECT_EQ(GetLE<int32_t>(h + 16), 4096);
  EXPECT_EQ(GetLE<int32_t>(h + 20), 8);
  // The word at 24 is the first extent page and the word at 48 the total page count, both 1 in a
  // new file; byte 224 is the encrypted flag the damaged-header cases change.
  EXPECT_EQ(GetLE<int32_t>(h + 24), 1);
  EXPECT_EQ(GetLE<int32_t>(h + 48), 1);
  EXPECT_EQ(h[224], 0);
}

TEST(PageFile, DamagedHeadersAreRefused)
{
  TTempDir dir;
  Create(dir / "db");
  const auto good = ReadAll(dir / "db");
  struct TCase {
    const char* What;
    size_t Offset;
    int32_t Value;
    bool FixSum;
  };
  // Only the signature and checksum cases leave the sum alone; every other case fixes it, so the
  // refusal comes from the field's value.
  const TCase cases[] = {
      {"signature", 0, 0x41414141, false},    {"checksum", 8, 1, false},
      {"page size 0", 16, 0, true},            {"page size huge", 16, 1 << 30, true},
      {"extent pages 0", 20, 0, true},         {"extent pages beyond a page", 20, 40000, true},
      {"total pages 0", 48, 0, true},          {"first extent page", 24, 7, true},
      {"encrypted flag", 224, 7, true},
  };
  for (const auto& c : cases) {
    auto file = good;
    PutLE<int32_t>(&file[kHeaderAt + c.Offset], c.Value);
    if (c.FixSum) FixChecksum(file);
    WriteAll(dir / "db", file);
    try {
      Open(dir / "db");
      ADD_FAILURE() << c.What << " accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "TESingleFileSystem.LoadHeader - Invalid ESFS file, header is corrupted.") << c.What;
    }
  }
  // A missing file and a file with no container header fail differently: an open error, and a
  // message naming the file.
  EXPECT_THROW(Open(dir / "missing"), EFOpenError);
  WriteAll(dir / "junk", Pattern(5000, 1));
  try {
    Open(dir / "junk");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "File junk has corrupted header.");
  }
}

TEST(PageFile, CreateArgumentLimits)
{
  TTempDir dir;
  try {
    // 543 is one byte below the smallest page size the message allows.
    TPageFileManager m(dir / "db", kModeCreate, "", "", "", false, 543, 8, -1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TPageFileManager.Create - page size should be >= 544bytes .");
  }
  try {
    TPageFileManager m(dir / "db", kModeCreate, "", "", "", false, 4096, 0, -1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TPageFileManager.Create - extent page count should be >= 1 Page.");
  }
}

TEST(PageFile, ChecksumKinds)
{
  uint8_t seven[7] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF};
  // The XOR kind covers whole 4-byte words only, so 7 bytes give just the first word, 1; kind 1 is
  // the CRC-16 that the image test below names.
  EXPECT_EQ(PageChecksum(seven, 7, 0), 1u);  // the three trailing bytes are not covered
  EXPECT_EQ(PageChecksum(reinterpret_cast<const uint8_t*>("123456789"), 9, 1), 0xBB3Du);
  EXPECT_EQ(PageChecksum(seven, 7, 9), 0u);
  // The XOR kind word by word, whatever the length and wherever the words sit in the sums.
  std::vector<uint8_t> bytes(4100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 8) * 7 + 3);
  // Lengths hit zero, exact words, odd tails, 512 as the data of a 544-byte page, 4064 as a
  // 4096-byte page's data, and 4099, which leaves 3 bytes uncovered.
  for (int n : {0, 4, 8, 12, 31, 32, 36, 63, 64, 100, 544 - 32, 4064, 4099}) {
    uint32_t words = 0;
    for (int i = 0; i + 4 <= n; i += 4) words ^= GetLE<uint32_t>(bytes.data() + i);
    EXPECT_EQ(PageChecksum(bytes.data(), n, 0), words) << n;
  }
}

TEST(PageFile, PagesRoundTripAndCorruptionIsCaught)
{
  TTempDir dir;
  auto m = Create(dir / "db", "pw");
  // 4064 is 4096 minus the 32-byte page header.
  EXPECT_EQ(m->PageDataSize(), 4064);
  // Two pages are added to the header page, so pages 1 and 2 can be written and 3 is past the end.
  ASSERT_TRUE(m->GrowFile(2));
  EXPECT_EQ(m->TotalPages(), 3);
  TPage page;
  m->InitPage(page);
  auto data = Pattern(4064, 3);
  std::copy(data.begin(), data.end(), page.Data.begin());
  page.Kind = pkUserData;
  page.Cipher = 1;
  ASSERT_TRUE(m->WritePage(page, 1, -1, ""));
  EXPECT_NE(page.Data, data);  // enciphered in place
  TPage back;
  m->InitPage(back);
  ASSERT_TRUE(m->ReadPage(back, 1, -1, ""));
  EXPECT_EQ(back.Data, data);
  // Header only: the stored checksum is kept.
  ASSERT_TRUE(m->ReadPage(back, 1, 0, ""));
  back.Next = 77;
  ASSERT_TRUE(m->WritePage(back, 1, 0, ""));
  m->InitPage(back);
  ASSERT_TRUE(m->ReadPage(back, 1, -1, ""));
  EXPECT_EQ(back.Next, 77);
  EXPECT_EQ(back.Data, data);
  // Page numbers outside the container are refused, not read.
  EXPECT_FALSE(m->ReadPage(back, 0, -1, ""));
  EXPECT_FALSE(m->ReadPage(back, 3, -1, ""));
  EXPECT_EQ(m->LastError(), errHeaderRead);
  m.reset();

  auto file = ReadAll(dir / "db");
  // 280 bytes of part header, 4096 of page 0 and 32 of page 1's header put this flip at data byte
  // 100 of page 1, which the reopened manager reports as errChecksum.
  file[280 + 4096 + 32 + 100] ^= 1;
  WriteAll(dir / "db", file);
  m = Open(dir / "db", kModeReadWrite, "pw");
  EXPECT_FALSE(m->ReadPage(back, 1, -1, ""));
  EXPECT_EQ(m->LastError(), errChecksum);
}

TEST(PageFile, UnknownCipherByte)
{
  TTempDir dir;
  auto m = Create(dir / "db");
  ASSERT_TRUE(m->GrowFile(1));
  TPage page;
  m->InitPage(page);
  ASSERT_TRUE(m->WritePage(page, 1, -1, ""));
  // A cipher byte of 2 makes a full write throw, yet a header-only write stores it, so the next
  // full read cannot decipher the page.
  page.Cipher = 2;
  EXPECT_THROW(
      {
        try {
          m->WritePage(page, 1, -1, "");
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "TPageFileManager.EncodeBuffer - Unknown encryption type");
          throw;
        }
      },
      Exception);
  ASSERT_TRUE(m->WritePage(page, 1, 0, ""));  // header alone: no enciphering
  EXPECT_FALSE(m->ReadPage(page, 1, -1, ""));
  EXPECT_EQ(m->LastError(), errDecipher);
}

TEST(PasswordRecord, LimitsAndChecks)
{
  uint8_t record[kPasswordRecordSize];
  // Filling with 0xEE shows that calls refused for a 33-character password or a 101-character
  // second argument write nothing.
  std::memset(record, 0xEE, sizeof record);
  EXPECT_NO_THROW(MakePasswordRecord(record, std::string(32, 'p'), std::string(100, 'q'), "a"));
  uint8_t untouched[kPasswordRecordSize];
  std::memset(untouched, 0xEE, sizeof untouched);
  EXPECT_THROW(MakePasswordRecord(untouched, std::string(33, 'p'), "", ""), Exception);
  EXPECT_THROW(MakePasswordRecord(untouched, "p", std::string(101, 'q'), "a"), Exception);
  for (uint8_t b : untouched) ASSERT_EQ(b, 0xEE);

  MakePasswordRecord(record, "secret", "", "");
  for (int i = 32; i < 64; ++i) EXPECT_EQ(record[i], 0);
  std::string key1, key2, wrong;
  EXPECT_TRUE(CheckPasswordRecord(record, "secret", key1));
  EXPECT_TRUE(CheckPasswordRecord(record, "secret", key2));
  EXPECT_EQ(key1, key2);
  // The key is 33 bytes ending in NUL and the same on each check; a failed check leaves the key
  // argument as it was.
  EXPECT_EQ(key1.size(), 33u);
  EXPECT_EQ(key1.back(), '\0');
  EXPECT_FALSE(CheckPasswordRecord(record, "Secret", wrong));
  std::string kept = "kept";
  EXPECT_FALSE(CheckPasswordRecord(record, "", kept));
  EXPECT_EQ(kept, "kept");
  // Two records of one password carry different random bytes.
  uint8_t other[kPasswordRecordSize];
  MakePasswordRecord(other, "secret", "", "");
  EXPECT_NE(0, std::memcmp(record, other, 32));
}

TEST(PageFile, ReadOnlyCannotGrow)
{
  TTempDir dir;
  Create(dir / "db");
  auto before = ReadAll(dir / "db");
  auto m = Open(dir / "db", kModeReadOnly);
  // A read-only manager refuses to grow, keeps its page count, and leaves every byte of the file
  // as it found it.
  EXPECT_TRUE(m->ReadOnly());
  EXPECT_FALSE(m->GrowFile(1));
  EXPECT_EQ(m->TotalPages(), 1);
  m.reset();
  EXPECT_EQ(ReadAll(dir / "db"), before);
}

TEST(PageFile, PageImagesDecodeInPlaceAndIntoABufferForEveryDataLength)
{
  // An encrypted page with the XOR checksum is checked from the decipher's chain; lengths with a
  // tail of whole words after the last 16-byte block, and of bytes the checksum leaves out, must
  // check and decipher as the two separate steps would. Plain pages and CRC-16 pages as well.
  const TPageCipher cipher("page key");
  struct Case {
    int DataLen;
    uint8_t Cipher, ChecksumKind;
  };
  for (const Case& c : {Case{4064, 1, 0}, Case{968, 1, 0}, Case{970, 1, 0}, Case{13, 1, 0}, Case{512, 0, 0},
                        Case{970, 1, 1}, Case{512, 0, 1}}) {
    SCOPED_TRACE(std::to_string(c.DataLen) + " " + std::to_string(c.Cipher) + " " + std::to_string(c.ChecksumKind));
    const auto plain = Pattern(size_t(c.DataLen), 9);
    std::vector<uint8_t> image(kPageHeaderSize + plain.size(), 0);
    std::copy(plain.begin(), plain.end(), image.begin() + kPageHeaderSize);
    if (c.Cipher) cipher.Encrypt(image.data() + kPageHeaderSize, plain.size());
    // Byte 9 of the image holds the cipher, byte 10 the checksum kind, and bytes 4 to 7 the
    // checksum, computed over the enciphered data.
    image[9] = c.Cipher;
    image[10] = c.ChecksumKind;
    PutLE<uint32_t>(image.data() + 4, PageChecksum(image.data() + kPageHeaderSize, c.DataLen, c.ChecksumKind));

    auto inPlace = image;
    ASSERT_EQ(DecodePageImage(inPlace.data(), c.DataLen, &cipher), 0);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), inPlace.begin() + kPageHeaderSize));
    auto source = image;
    std::vector<uint8_t> out(plain.size(), 0xCC);
    ASSERT_EQ(DecodePageImage(source.data(), c.DataLen, &cipher, out.data()), 0);
    EXPECT_EQ(out, plain);
    // A changed byte the checksum covers is caught, in the blocks and in the tail words.
    for (int at : {0, c.DataLen / 16 * 16 - 1, c.DataLen / 4 * 4 - 1}) {
      if (at < 0) continue;
      auto bad = image;
      bad[size_t(kPageHeaderSize + at)] ^= 0x40;
      EXPECT_EQ(DecodePageImage(bad.data(), c.DataLen, &cipher, out.data()), errChecksum) << at;
    }
  }
}
