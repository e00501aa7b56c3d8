/*
 * Drives a TESingleFileSystem container through its inner-file calls and compares the bytes read
 * back with Pattern data. Most tests then call CheckContainer, which returns an empty list when
 * the container's structure holds. Make creates a fresh container and Reopen opens it again, so
 * tests write, reset the unique_ptr to close it, and reopen to prove the bytes reached the file.
 * ReadInner and WriteInner wrap the open, size, read or write, and close of one inner file. Other
 * tests damage the file on disk, cap its size, append it to an executable, or run random steps
 * against an in-memory model.
 */
#include "storage/container/SingleFileSystem.h"

#include "platform/runtime/Exception.h"
#include "storage/container/ContainerCheck.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

namespace {
// Creates a fresh container at path with the given password and page size. The trailing -1 is the
// argument that MultiPartContainerAndFarPositions sets to 9000, and there the container spreads
// over files db1 to db7 beside db.
std::unique_ptr<TESingleFileSystem> Make(const std::string& path, const std::string& password = "", int pageSize = 4096,
                                         int extent = 8)
{
  return std::make_unique<TESingleFileSystem>(path, kModeCreate, false, password, "", "", pageSize, extent, -1);
}

// Opens an existing container in mode. The 4096 and 8 match Make's defaults, yet containers made
// with 544-byte pages reopen through this and still read back their data.
std::unique_ptr<TESingleFileSystem> Reopen(const std::string& path, uint16_t mode = kModeReadWrite,
                                           const std::string& password = "")
{
  return std::make_unique<TESingleFileSystem>(path, mode, false, password, "", "", 4096, 8, -1);
}

std::vector<uint8_t> ReadInner(TESingleFileSystem& fs, const std::string& name)
{
  int h = fs.FileOpen(name, kModeReadOnly);
  EXPECT_GE(h, 0) << name;
  // FileSize is clamped at zero, so a negative result, as from a failed open, gives an empty
  // vector instead of a huge size_t allocation.
  std::vector<uint8_t> out(size_t(std::max<int64_t>(fs.FileSize(h), 0)));
  if (!out.empty()) {
    EXPECT_EQ(fs.FileRead(h, out.data(), int(out.size())), int(out.size()));
  }
  fs.FileClose(h);
  return out;
}

// Uses ASSERT macros, so it must return void. A failure ends only this helper, and the calling
// test goes on with a missing or short file.
void WriteInner(TESingleFileSystem& fs, const std::string& name, const std::vector<uint8_t>& data)
{
  int h = fs.FileOpen(name, kModeCreate);
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs.FileWrite(h, data.data(), int(data.size())), int(data.size()));
  fs.FileClose(h);
}
}  // namespace

TEST(SingleFileSystem, PagesAndMapsOfAWrite)
{
  TTempDir dir;
  auto fs = Make(dir / "db");
  auto data = Pattern(10000, 1);
  WriteInner(*fs, "f", data);
  int item = fs->Directory().ResolvePath("f");
  TDirItem it = fs->Directory().Items().Item(item);
  TIntegerArray *maps, *pages;
  fs->PageMaps().GetMaps(it, maps, pages);
  // The 10000 bytes span three data pages, and a single map page lists them.
  EXPECT_EQ(pages->Count(), 3);
  EXPECT_EQ(maps->Count(), 1);
  int h = fs->FileOpen("f", kModeReadOnly);
  // FileSeek takes an origin of 0 (start), 1 (current position) or 2 (end) and returns the new
  // position. Here that is 4000, then 4000 + 200 after the read, then 10000 - 10.
  EXPECT_EQ(fs->FileSeek(h, 0, 4000), 4000);
  std::vector<uint8_t> buf(200);
  EXPECT_EQ(fs->FileRead(h, buf.data(), 200), 200);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + 4000));
  EXPECT_EQ(fs->FileSeek(h, 1, 0), 4200);
  EXPECT_EQ(fs->FileSeek(h, 2, -10), 9990);
  EXPECT_EQ(fs->FileSeek(h, 0, -5), 9990);  // a negative position is refused
  // From 9990 only 10 bytes remain, so a 200-byte read returns 10 and the next one, at the end,
  // returns 0.
  EXPECT_EQ(fs->FileRead(h, buf.data(), 200), 10);
  EXPECT_EQ(fs->FileRead(h, buf.data(), 200), 0);
  fs->FileClose(h);
  EXPECT_TRUE(CheckContainer(*fs).empty());
}

TEST(SingleFileSystem, GapsReadAsZerosAndSetSizeFreesPages)
{
  TTempDir dir;
  auto fs = Make(dir / "db");
  int h = fs->FileOpen("f", kModeCreate);
  auto head = Pattern(100, 2), tail = Pattern(50, 3);
  fs->FileWrite(h, head.data(), 100);
  // Seeking to 20000 on a 100-byte file and writing there leaves 19900 bytes never written, which
  // must read back as zeros. The size becomes 20000 + 50.
  fs->FileSeek(h, 0, 20000);
  fs->FileWrite(h, tail.data(), 50);
  EXPECT_EQ(fs->FileSize(h), 20050);
  fs->FileClose(h);
  auto all = ReadInner(*fs, "f");
  ASSERT_EQ(all.size(), 20050u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), all.begin()));
  EXPECT_TRUE(std::all_of(all.begin() + 100, all.begin() + 20000, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.begin() + 20000));

  h = fs->FileOpen("f", kModeReadWrite);
  EXPECT_EQ(fs->FileSetSize(h, 50), 50);
  EXPECT_EQ(fs->FileSetSize(h, 5000), 5000);  // the cut bytes come back as zeros
  fs->FileSeek(h, 0, 0);
  std::vector<uint8_t> again(5000);
  EXPECT_EQ(fs->FileRead(h, again.data(), 5000), 5000);
  EXPECT_TRUE(std::equal(head.begin(), head.begin() + 50, again.begin()));
  EXPECT_TRUE(std::all_of(again.begin() + 50, again.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(fs->FileSetSize(h, -1), -1);
  EXPECT_EQ(fs->FileSetSize(h, 0), 0);
  // Cutting to zero frees every page, so the directory item no longer names a first map page and
  // reads -1.
  EXPECT_EQ(fs->Directory().Items().Item(fs->Directory().ResolvePath("f")).FirstMapPage, -1);
  // A handle that was never opened gives -6.
  EXPECT_EQ(fs->FileSetSize(h + 100, 10), -6);
  fs->FileClose(h);
  EXPECT_TRUE(CheckContainer(*fs).empty());
}

TEST(SingleFileSystem, CreateOpenAndDeleteRules)
{
  TTempDir dir;
  auto fs = Make(dir / "db");
  WriteInner(*fs, "f", Pattern(5000, 4));
  // Creating over a closed file replaces it.
  int item = fs->FileCreate("f");
  EXPECT_GE(item, 0);
  EXPECT_TRUE(ReadInner(*fs, "f").empty());
  int h = fs->FileOpen("f", kModeReadWrite);
  // While a handle is open, creating over the file fails with -16 and deleting it fails too.
  EXPECT_EQ(fs->FileCreate("f"), -16);
  EXPECT_FALSE(fs->FileDelete("f"));
  fs->FileClose(h);
  fs->FileClose(h);  // a closed handle is ignored
  EXPECT_EQ(fs->FileOpen("missing", kModeReadOnly), -1);
  ASSERT_TRUE(fs->Directory().CreateDir("d"));
  EXPECT_EQ(fs->FileOpen("d", kModeReadOnly), -1);
  // Each name is refused: empty, a bare backslash, a forward slash, a path through a missing
  // folder, a .. step, and an empty segment between two backslashes.
  for (const char* bad : {"", "\\", "/", "nowhere\\x", "d\\..", "a\\\\b"}) EXPECT_LT(fs->FileCreate(bad), 0) << bad;
  // A folder with items in it stays.
  WriteInner(*fs, "d\\inner", Pattern(10, 5));
  EXPECT_FALSE(fs->FileDelete("d"));
  EXPECT_TRUE(fs->FileDelete("d\\inner"));
  EXPECT_TRUE(fs->FileDelete("d"));
  // Handles are numbered in order of opening and never reused.
  int a = fs->FileOpen("f", kModeReadOnly), b = fs->FileOpen("f", kModeReadOnly);
  fs->FileClose(a);
  int c = fs->FileOpen("f", kModeReadOnly);
  // Had a's number been reused, c would equal a. Instead b = a + 1 and c = b + 1.
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  EXPECT_TRUE(CheckContainer(*fs).empty());
}

TEST(SingleFileSystem, NoSpaceFailsTheWriteAndFiresOnce)
{
  TTempDir dir;
  auto fs = Make(dir / "db");
  WriteInner(*fs, "f", Pattern(100, 6));
  int fired = 0;
  fs->OnNoSpace = [&](TESingleFileSystem*) { ++fired; };
  int h = fs->FileOpen("f", kModeReadWrite);
  auto big = Pattern(200000, 7);
  {
    TFileSizeLimit limit(std::filesystem::file_size(dir / "db"));
    fs->FileSeek(h, 0, 100);
    // The limit is set to the container's current size, so the write's new pages cannot be added.
    // The call returns 0 rather than a partial count, LastError is -17, OnNoSpace fires once for
    // the whole write, and FileSize stays at 100.
    EXPECT_EQ(fs->FileWrite(h, big.data(), int(big.size())), 0);
    EXPECT_EQ(fs->LastError(), -17);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(fs->FileSize(h), 100);
  }
  fs->FileClose(h);
  EXPECT_TRUE(CheckContainer(*fs).empty());
  fs.reset();
  fs = Reopen(dir / "db");
  // After the reopen the 100 committed bytes are unchanged, so the failed write left nothing
  // behind.
  EXPECT_EQ(ReadInner(*fs, "f"), Pattern(100, 6));
  EXPECT_TRUE(CheckContainer(*fs).empty());
}

TEST(SingleFileSystem, ContainerPassword)
{
  TTempDir dir;
  auto fs = Make(dir / "db", "open sesame");
  EXPECT_TRUE(fs->IsEncrypted());
  auto data = Pattern(9000, 8);
  WriteInner(*fs, "f", data);
  fs.reset();
  // Both probes work on a closed container by path. A password that differs by one trailing
  // character is rejected.
  EXPECT_TRUE(IsESFSContainerEncrypted(dir / "db"));
  EXPECT_TRUE(IsESFSPasswordValid(dir / "db", "open sesame"));
  EXPECT_FALSE(IsESFSPasswordValid(dir / "db", "open sesame!"));
  try {
    // A wrong password makes the constructor throw, so ADD_FAILURE runs only if the open succeeds.
    Reopen(dir / "db", kModeReadWrite, "wrong");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TESingleFileSystem.Create - invalid password specified, file name = \"" + (dir / "db") + "\"");
  }
  fs = Reopen(dir / "db", kModeReadOnly, "open sesame");
  EXPECT_EQ(ReadInner(*fs, "f"), data);
  // No plain text of the inner file on disk.
  auto raw = ReadAll(dir / "db");
  // The first 64 plain bytes of the inner file appear nowhere in the raw container.
  EXPECT_EQ(std::search(raw.begin(), raw.end(), data.begin(), data.begin() + 64), raw.end());

  auto plain = Make(dir / "plain");
  plain.reset();
  EXPECT_FALSE(IsESFSContainerEncrypted(dir / "plain"));
  // An unencrypted container reports any password as valid.
  EXPECT_TRUE(IsESFSPasswordValid(dir / "plain", "anything"));
}

TEST(SingleFileSystem, EncryptedReadsOfWholeAndPartPagesAndDamageInTheData)
{
  // Pages a read takes whole are deciphered straight into the caller's buffer, with the
  // checksum taken on the way; the first and last pages of a read in part go through the
  // transfer buffer. Both must give the plain bytes, and a damaged data byte must stop the read.
  TTempDir dir;
  auto fs = Make(dir / "db", "open sesame");
  auto data = Pattern(30000, 21);
  WriteInner(*fs, "f", data);
  TIntegerArray *maps, *pages;
  fs->PageMaps().GetMaps(fs->Directory().Items().Item(fs->Directory().ResolvePath("f")), maps, pages);
  ASSERT_GE(pages->Count(), 4);
  // The fourth data page of the file is remembered so that its bytes on disk can be damaged after
  // the container is closed.
  const int damagedPage = (*pages)[3];
  fs.reset();
  fs = Reopen(dir / "db", kModeReadOnly, "open sesame");
  EXPECT_EQ(ReadInner(*fs, "f"), data);
  int h = fs->FileOpen("f", kModeReadOnly);
  // At 4064 data bytes per page: 100 for 10000 starts and ends inside pages with whole pages
  // between them. 4064 for 4064 is exactly the second page. 8127 for 21873 begins with the last
  // byte of the second page and runs to the end of the 30000 bytes.
  for (const auto& [from, count] : {std::pair{100, 10000}, std::pair{4064, 4064}, std::pair{8127, 21873}}) {
    ASSERT_EQ(fs->FileSeek(h, 0, from), from);
    std::vector<uint8_t> buf(static_cast<size_t>(count));
    ASSERT_EQ(fs->FileRead(h, buf.data(), count), count) << from;
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + from)) << from;
  }
  fs->FileClose(h);
  fs.reset();

  auto file = ReadAll(dir / "db");
  // The flipped byte lies past the part header, past damagedPage whole 4096-byte pages, and past
  // that page's header, then 1000 bytes into its data.
  file[size_t(kPartHeaderSize) + size_t(damagedPage) * 4096 + kPageHeaderSize + 1000] ^= 0x10;
  WriteAll(dir / "db", file);
  fs = Reopen(dir / "db", kModeReadOnly, "open sesame");
  h = fs->FileOpen("f", kModeReadOnly);
  std::vector<uint8_t> buf(data.size());
  EXPECT_EQ(fs->FileRead(h, buf.data(), int(buf.size())), 3 * 4064);  // the pages before the damaged one
  EXPECT_EQ(fs->LastError(), errChecksum);
  // Those 3 × 4064 = 12192 bytes, the data of pages 0 to 2, match the plain data. Page 3 fails its
  // checksum and contributes nothing.
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 3 * 4064, data.begin()));
  fs->FileClose(h);
}

TEST(SingleFileSystem, FilePasswordAsksUntilValidOrCancelled)
{
  TTempDir dir;
  auto fs = Make(dir / "db");
  // The third argument puts a password on the inner file itself, in a container that has none.
  int h = fs->FileOpen("secret", kModeCreate, "pw");
  auto data = Pattern(5000, 9);
  fs->FileWrite(h, data.data(), 5000);
  fs->FileClose(h);
  EXPECT_EQ(fs->FileOpen("secret", kModeReadOnly), -1);  // nobody to ask
  std::vector<std::string> answers = {"no", "pw"};
  int asked = 0;
  fs->OnPassword = [&](TESingleFileSystem*, const std::string& name, std::string& password, bool& cancel) {
    EXPECT_EQ(name, "secret");
    // Each call hands out the next answer: first "no", which fails, then "pw".
    password = answers[size_t(asked++)];
    cancel = false;
  };
  // The "wrong" password given here fails first. OnPassword is then asked after each failure, so
  // it is called twice before "pw" opens the file.
  h = fs->FileOpen("secret", kModeReadOnly, "wrong");
  EXPECT_GE(h, 0);
  EXPECT_EQ(asked, 2);
  std::vector<uint8_t> back(5000);
  EXPECT_EQ(fs->FileRead(h, back.data(), 5000), 5000);
  EXPECT_EQ(back, data);
  fs->FileClose(h);
  fs->OnPassword = [&](TESingleFileSystem*, const std::string&, std::string&, bool& cancel) { cancel = true; };
  // A handler that sets cancel stops the asking, and the open fails with -1.
  EXPECT_EQ(fs->FileOpen("secret", kModeReadOnly, "wrong"), -1);
}

TEST(SingleFileSystem, AppendedToAnExecutable)
{
  TTempDir dir;
  auto fs = Make(dir / "db");
  auto data = Pattern(30000, 10);
  WriteInner(*fs, "Data.dat", data);
  fs.reset();
  // A real executable as the host (small, so that the scan stays quick under sanitizers).
  auto exe = ReadAll(std::filesystem::exists("/bin/true") ? "/bin/true" : "/proc/self/exe");
  WriteAll(dir / "exe", exe);
  // The host alone holds no container, so the container found after the append is the one copied
  // in.
  EXPECT_FALSE(IsESFSContainerFile(dir / "exe"));
  auto db = ReadAll(dir / "db");
  exe.insert(exe.end(), db.begin(), db.end());
  WriteAll(dir / "host", exe);
  EXPECT_TRUE(IsESFSContainerFile(dir / "host"));
  fs = Reopen(dir / "host");
  // Names are matched without regard to case: "data.DAT" finds the file written as "Data.dat".
  EXPECT_EQ(ReadInner(*fs, "data.DAT"), data);
  WriteInner(*fs, "more", Pattern(70000, 11));
  EXPECT_TRUE(fs->FileDelete("Data.dat"));
  EXPECT_TRUE(CheckContainer(*fs).empty());
  fs.reset();
  auto after = ReadAll(dir / "host");
  // exe now ends with db, so exe.size() - db.size() is the host's own length. Those leading bytes
  // must be untouched after a write and a delete inside the container.
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + long(exe.size() - db.size()), exe.begin()));
  fs = Reopen(dir / "host", kModeReadOnly);
  EXPECT_EQ(ReadInner(*fs, "more"), Pattern(70000, 11));
}

TEST(SingleFileSystem, MultiPartContainerAndFarPositions)
{
  TTempDir dir;
  auto data = Pattern(60000, 16);
  {
    TESingleFileSystem fs(dir / "db", kModeCreate, false, "pw", "", "", 544, 2, 9000);
    WriteInner(fs, "f", data);
    int h = fs.FileOpen("f", kModeReadWrite);
    uint8_t b = 1;
    fs.FileSeek(h, 0, INT64_MAX - 1);
    EXPECT_EQ(fs.FileWrite(h, &b, 1), 0);  // no page can be that far
    EXPECT_EQ(fs.LastError(), -17);
    // A read that far past the end returns 0 bytes.
    fs.FileSeek(h, 0, INT64_MAX);
    EXPECT_EQ(fs.FileRead(h, &b, 1), 0);
    fs.FileClose(h);
  }
  // With 544-byte pages and 9000 as the last constructor argument, the 60000 bytes spread into
  // files db1 through db7 next to db, and db itself stays within 9000 bytes.
  EXPECT_TRUE(std::filesystem::exists(dir / "db1"));
  EXPECT_TRUE(std::filesystem::exists(dir / "db7"));
  EXPECT_LE(std::filesystem::file_size(dir / "db"), 9000u);
  auto fs = Reopen(dir / "db", kModeReadOnly, "pw");
  EXPECT_EQ(ReadInner(*fs, "f"), data);
  EXPECT_TRUE(CheckContainer(*fs).empty());
}

TEST(SingleFileSystem, ReadOnlyContainerRefusesChanges)
{
  TTempDir dir;
  // Creates an empty container. The block below then writes one file and closes it, so the bytes
  // saved as before are a closed, committed state.
  Make(dir / "db").reset();
  {
    auto fs = Reopen(dir / "db");
    WriteInner(*fs, "f", Pattern(10, 1));
  }
  auto before = ReadAll(dir / "db");
  auto fs = Reopen(dir / "db", kModeReadOnly);
  EXPECT_TRUE(fs->ReadOnly());
  int h = fs->FileOpen("f", kModeReadOnly);
  uint8_t b = 0;
  // Every call that would change the container fails, and after closing, the file on disk is byte
  // for byte the same.
  EXPECT_EQ(fs->FileWrite(h, &b, 1), 0);
  EXPECT_LT(fs->FileSetSize(h, 0), 0);
  EXPECT_LT(fs->FileCreate("g"), 0);
  EXPECT_FALSE(fs->FileDelete("f"));
  EXPECT_FALSE(fs->FileRename("f", "g"));
  fs.reset();
  EXPECT_EQ(ReadAll(dir / "db"), before);
}

TEST(SingleFileSystem, InMemoryCreateOverAnExistingFileOpensIt)
{
  TTempDir dir;
  {
    auto fs = Make(dir / "db");
    WriteInner(*fs, "f", Pattern(3000, 12));
  }
  auto before = ReadAll(dir / "db");
  // The true fourth argument keeps the container in memory. kModeCreate over an existing container
  // loads its contents instead of starting empty.
  TESingleFileSystem mem(dir / "db", kModeCreate, true, "", "", "", 4096, 8, -1);
  EXPECT_EQ(ReadInner(mem, "f"), Pattern(3000, 12));
  WriteInner(mem, "g", Pattern(3000, 13));
  EXPECT_EQ(ReadInner(mem, "g"), Pattern(3000, 13));
  EXPECT_EQ(ReadAll(dir / "db"), before);  // memory parts never reach the disk
}

TEST(SingleFileSystem, SecondWriterIsRefused)
{
  TTempDir dir;
  auto fs = Make(dir / "db");
  // While one object holds the container read-write, a second open for writing throws EFOpenError.
  EXPECT_THROW(Reopen(dir / "db"), EFOpenError);
  EXPECT_TRUE(IsESFSContainerFile(dir / "db"));  // probes take no lock
}

// Every single-byte change of a small container either opens and walks cleanly or is refused
// with an exception: never a crash, a hang or a huge allocation.
TEST(SingleFileSystem, DamagedContainersAreRefusedCleanly)
{
  TTempDir dir;
  {
    auto fs = Make(dir / "db", "", 544, 2);
    fs->Directory().CreateDir("d");
    WriteInner(*fs, "d\\a", Pattern(1500, 14));
    WriteInner(*fs, "b", Pattern(700, 15));
  }
  const auto good = ReadAll(dir / "db");
  std::mt19937 rng(5);
  // Headers densely, the pages more sparsely (every open costs a few file-system calls).
  for (size_t pos = 0; pos < good.size(); pos += 1 + rng() % (pos < 600 ? 4 : 40)) {
    auto bad = good;
    // Flips one randomly chosen bit of the byte.
    bad[pos] ^= uint8_t(1u << (rng() % 8));
    WriteAll(dir / "bad", bad);
    try {
      TESingleFileSystem fs(dir / "bad", kModeReadOnly, false, "", "", "", 544, 2, -1);
      // The returned problem list is ignored here. The only requirement is no crash, no hang, and
      // no throw other than a std::exception.
      CheckContainer(fs);
      for (const char* name : {"d\\a", "b"}) {
        int h = fs.FileOpen(name, kModeReadOnly);
        if (h < 0) continue;
        std::vector<uint8_t> buf(4096);
        // Reads until the end or the first error, discarding the data.
        while (fs.FileRead(h, buf.data(), int(buf.size())) > 0) {
        }
        fs.FileClose(h);
      }
    } catch (const std::exception&) {
      // refused: fine
    }
  }
}

// Pages freed at the end of the file are cut off at the next commit; pages taken again before it
// (the file grows back over the cut) keep every byte written to them, a page header written alone
// included.
TEST(SingleFileSystem, PagesFreedAndTakenAgainBeforeTheCommitKeepTheirWrites)
{
  TTempDir dir;
  const std::string path = dir / "db";
  auto fs = Make(path);
  WriteInner(*fs, "keep", Pattern(5000, 1));
  WriteInner(*fs, "gone", Pattern(60000, 2));
  // Flush commits, so the pages of "gone" are part of the committed file before its deletion frees
  // them.
  fs->Flush();
  ASSERT_TRUE(fs->FileDelete("gone"));
  // Map pages and data pages of the new files land where "gone" was, below the held cut.
  const auto small = Pattern(3000, 3), large = Pattern(30000, 4);
  WriteInner(*fs, "small", small);
  WriteInner(*fs, "large", large);
  EXPECT_EQ(ReadInner(*fs, "small"), small);
  fs->PageMaps().ClearCaches();  // the maps as the pages hold them
  EXPECT_EQ(CheckContainer(*fs), std::vector<std::string>());
  fs->Close();
  fs.reset();
  fs = Reopen(path, kModeReadOnly);
  EXPECT_EQ(CheckContainer(*fs), std::vector<std::string>());
  EXPECT_EQ(ReadInner(*fs, "keep"), Pattern(5000, 1));
  EXPECT_EQ(ReadInner(*fs, "small"), small);
  EXPECT_EQ(ReadInner(*fs, "large"), large);
}

// Random create / write / truncate / delete / rename of many inner files against an in-memory
// model, with the container's invariants checked after every step and after each reopen.
TEST(SingleFileSystem, ModelOfManyInnerFiles)
{
  TTempDir dir;
  const std::string path = dir / "db";
  for (bool encrypted : {false, true}) {
    const std::string password = encrypted ? "model" : "";
    auto fs = Make(path, password, 544, 2);
    std::map<std::string, std::vector<uint8_t>> model;
    std::mt19937 rng(encrypted ? 77 : 42);
    auto pickName = [&] { return "file" + std::to_string(rng() % 12); };
    auto existing = [&]() -> std::string {
      if (model.empty()) return "";
      auto it = model.begin();
      std::advance(it, long(rng() % model.size()));
      return it->first;
    };
    for (int step = 0; step < 250; ++step) {
      // Ops 0-1 create (20%), 2-4 write (30%), 5-6 resize (20%), and 7 delete, 8 rename and 9
      // reopen take 10% each.
      int op = int(rng() % 10);
      if (op < 2) {  // create (replaces)
        std::string name = pickName();
        ASSERT_GE(fs->FileCreate(name), 0) << step;
        model[name].clear();
      } else if (op < 5) {  // write at a random place
        std::string name = existing();
        if (name.empty()) continue;
        auto& bytes = model[name];
        // pos can reach bytes.size() + 1999, so a write may start past the end. The model then
        // zero-fills the gap, matching how the container reads gaps.
        size_t pos = rng() % (bytes.size() + 2000), n = 1 + rng() % 3000;
        auto data = Pattern(n, uint32_t(step));
        int h = fs->FileOpen(name, kModeReadWrite);
        ASSERT_GE(h, 0);
        fs->FileSeek(h, 0, int64_t(pos));
        ASSERT_EQ(fs->FileWrite(h, data.data(), int(n)), int(n)) << step;
        fs->FileClose(h);
        if (bytes.size() < pos + n) bytes.resize(pos + n, 0);
        std::copy(data.begin(), data.end(), bytes.begin() + long(pos));
      } else if (op < 7) {  // truncate or extend
        std::string name = existing();
        if (name.empty()) continue;
        size_t n = rng() % 6000;
        int h = fs->FileOpen(name, kModeReadWrite);
        ASSERT_EQ(fs->FileSetSize(h, int64_t(n)), int64_t(n)) << step;
        fs->FileClose(h);
        model[name].resize(n, 0);
      } else if (op < 8) {  // delete
        std::string name = existing();
        if (name.empty()) continue;
        ASSERT_TRUE(fs->FileDelete(name));
        model.erase(name);
      } else if (op < 9) {  // rename
        std::string from = existing(), to = pickName();
        if (from.empty()) continue;
        bool ok = fs->FileRename(from, to);
        // A rename succeeds exactly when the target name is free or equals the source. A same-name
        // rename leaves the model unchanged.
        ASSERT_EQ(ok, !model.count(to) || to == from) << step;
        if (ok && to != from) {
          model[to] = std::move(model[from]);
          model.erase(from);
        }
      } else {  // reopen
        fs.reset();
        fs = Reopen(path, kModeReadWrite, password);
      }
      auto problems = CheckContainer(*fs);
      // gtest evaluates the streamed message only when the assertion fails, so problems.front() is
      // never called on an empty list.
      ASSERT_TRUE(problems.empty()) << "step " << step << ": " << problems.front();
    }
    fs.reset();
    fs = Reopen(path, kModeReadOnly, password);
    auto problems = CheckContainer(*fs);
    ASSERT_TRUE(problems.empty()) << problems.front();
    for (const auto& [name, bytes] : model) EXPECT_EQ(ReadInner(*fs, name), bytes) << name;
    TSearchRec rec;
    size_t listed = 0;
    // All model files live in the root, so the entries that FindFirst and FindNext return for "*"
    // must number the same as the model.
    for (int rc = fs->FindFirst("*", faAnyFile, rec); rc == 0; rc = fs->FindNext(rec)) ++listed;
    fs->FindClose(rec);
    EXPECT_EQ(listed, model.size());
  }
}

// A file removed and made anew under its name at once (the same two-second creation time, and
// often the same first map page) is another file to whoever asks which file the name gives; a
// renamed file, and the container opened again, keep theirs.
TEST(SingleFileSystem, AFileMadeAnewUnderItsNameIsToldFromTheOneRemoved)
{
  TTempDir dir;
  auto fs = Make(dir / "db");
  auto identity = [&](const std::string& name) {
    uint64_t first = 0, second = 0;
    // FileIdentity fills two 64-bit values for a name. A false return fails the expectation, and
    // the pair stays zero.
    EXPECT_TRUE(fs->FileIdentity(name, first, second)) << name;
    return std::make_pair(first, second);
  };
  const auto data = Pattern(10000, 1);
  WriteInner(*fs, "T.dat", data);
  const auto removed = identity("T.dat");
  ASSERT_TRUE(fs->FileDelete("T.dat"));
  WriteInner(*fs, "T.dat", data);
  const auto made = identity("T.dat");
  // Same name, same size and same data, yet the new file's identity differs from the deleted
  // one's.
  EXPECT_NE(made, removed);
  ASSERT_TRUE(fs->FileRename("T.dat", "U.dat"));
  EXPECT_EQ(identity("U.dat"), made);
  fs.reset();
  fs = Reopen(dir / "db");
  // The identity survives both the rename and a reopen of the container.
  EXPECT_EQ(identity("U.dat"), made);
}

// The serial sits in bytes of the item that were reserved and zero: an item written without one
// reads as serial 0, and a serial written reads back.
TEST(SingleFileSystem, AnItemWithoutASerialReadsAsZero)
{
  TDirItem item;
  item.Name = "T.dat";
  std::vector<uint8_t> raw(kDirItemSize);
  EncodeDirItem(item, raw.data());
  // When Serial is 0, every byte from offset 484 to the end of the encoded item is zero.
  EXPECT_EQ(std::count(raw.begin() + 484, raw.end(), 0), kDirItemSize - 484);
  TDirItem read;
  ASSERT_TRUE(DecodeDirItem(raw.data(), read));
  EXPECT_EQ(read.Serial, 0u);
  item.Serial = NewItemSerial();
  EXPECT_NE(item.Serial, 0u);
  // Two calls to NewItemSerial give different non-zero values.
  EXPECT_NE(NewItemSerial(), item.Serial);
  EncodeDirItem(item, raw.data());
  ASSERT_TRUE(DecodeDirItem(raw.data(), read));
  EXPECT_EQ(read.Serial, item.Serial);
}
