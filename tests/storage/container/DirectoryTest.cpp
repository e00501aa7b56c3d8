/*
 * Tests of the container's directory: splitting paths into folder and name, wildcard matching, the
 * chain of directory pages and reuse of freed item slots, resolving paths to items, cutting names
 * that are too long, searches, renames, and a creation that finds no room for another page. Each
 * test makes a fresh container in a temporary folder through NewContainer and drives it through
 * TESingleFileSystem and its Directory(). Some tests then close the container and open it again
 * read-only, to check what reached the file.
 */
#include "storage/container/Directory.h"

#include "platform/system/UserLocale.h"
#include "storage/base/Collation.h"
#include "storage/container/SingleFileSystem.h"
#include "TestSupport.h"
#include "../../platform/system/UnderLocale.h"

namespace {
// The container is returned owned so that a test can reset it, which closes it before the same
// path is opened again.
std::unique_ptr<TESingleFileSystem> NewContainer(const std::string& path, int pageSize = 4096, int extent = 8)
{
  return std::make_unique<TESingleFileSystem>(path, kModeCreate, false, "", "", "", pageSize, extent, -1);
}

// Folder and Name are compared only when Splits, the expected return of SplitPath, is true.
struct TSplitCase {
  std::string Path;
  bool Splits;
  std::string Folder, Name;
};

void ExpectSplits(const std::vector<TSplitCase>& cases)
{
  // A failed ASSERT leaves the helper at the first case whose return differs, since its folder and
  // name would then mean nothing.
  for (const auto& c : cases) {
    std::string folder, name;
    ASSERT_EQ(SplitPath(c.Path, folder, name), c.Splits) << c.Path;
    if (c.Splits) {
      EXPECT_EQ(folder, c.Folder) << c.Path;
      EXPECT_EQ(name, c.Name) << c.Path;
    }
  }
}
}  // namespace

TEST(DirectoryPaths, SplitPath)
{
  // A path without a separator, or with one only at its end, does not split. A leading separator
  // gives "\\" as the folder, "/" counts as a separator, and a trailing one is dropped, so "x/y/"
  // gives folder "x" and name "y".
  ExpectSplits({
      {"", false, "", ""},          {"a", false, "", ""},           {"a\\", false, "", ""},
      {"\\a", true, "\\", "a"},     {"x\\y\\z", true, "x\\y", "z"}, {"x/y/", true, "x", "y"},
      {"/a", true, "\\", "a"},
  });
}

TEST(DirectoryPaths, WildcardMatch)
{
  struct TCase {
    const char* Name;
    const char* Mask;
    bool Expected;
  };
  // With the third argument true, case is ignored, for the single-byte accented letters too. "*"
  // matches an empty name, and "r*.*" needs a dot that "readme" lacks.
  const TCase cases[] = {
      {"Data.DAT", "*.dat", true}, {"data.dat", "*.DAT", true}, {"readme", "r*.*", false},
      {"readme", "*.*", true},     {"[x]", "{x]", true},        {"abc", "a?c", true},
      {"abc", "a*", true},         {"abc", "*d", false},        {"", "*", true},
      {"ab", "ab*c", false},       {"\xe9t\xe9", "\xc9T\xc9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.Name, c.Mask, true), c.Expected) << c.Name << " ~ " << c.Mask;
  EXPECT_FALSE(WildcardMatch("ABC", "abc", false));
  // Many stars against a long name must not take exponential time.
  EXPECT_FALSE(WildcardMatch(std::string(250, 'a'), "*a*a*a*a*a*a*a*a*b", false));
}

TEST(Directory, SecondPageAndSlotReuse)
{
  TTempDir dir;
  auto fs = NewContainer(dir / "db");
  // Eight items need a second directory page, so one page holds fewer than eight.
  for (int i = 0; i < 8; ++i) ASSERT_GE(fs->FileCreate(std::string("f").append(std::to_string(i))), 0);
  const auto& pages = fs->Directory().DirPages();
  ASSERT_EQ(pages.Count(), 2);
  TPage page;
  fs->PageFile().InitPage(page);
  ASSERT_TRUE(fs->PageFile().ReadPage(page, pages[0], 0, ""));
  EXPECT_EQ(page.Next, pages[1]);
  ASSERT_TRUE(fs->PageFile().ReadPage(page, pages[1], 0, ""));
  EXPECT_EQ(page.Next, pages[1]);  // a new page names itself

  // Deleting f3 frees slot 3, and the next creation takes that slot rather than a new one, so the
  // count stays at 8.
  ASSERT_TRUE(fs->FileDelete("f3"));
  int slot = fs->FileCreate("new");
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(fs->Directory().Items().ItemCount(), 8);
  fs.reset();
  TESingleFileSystem back(dir / "db", kModeReadOnly, false, "", "", "", 4096, 8, -1);
  EXPECT_TRUE(back.FileExists("new"));
  EXPECT_FALSE(back.FileExists("f3"));
  EXPECT_TRUE(back.FileExists("f7"));
}

TEST(Directory, ResolvePathForms)
{
  TTempDir dir;
  auto fs = NewContainer(dir / "db");
  int file = fs->FileCreate("Table.dat");
  ASSERT_TRUE(fs->Directory().ForceDirectories("\\sub\\deeper"));
  int inner = fs->FileCreate("\\sub\\deeper\\x");
  struct TCase {
    const char* Path;
    int Expected;
  };
  // The root itself ("\\" or "/") gives -1. An empty, malformed or missing name gives -2. A name
  // looked for in the wrong folder, or ".." above the root, gives -3. ".." inside a path steps
  // back one folder.
  const TCase cases[] = {
      {"Table.dat", file},       {"\\TABLE.DAT", file}, {"/table.Dat", file},  {"table.dat\\", file},
      {"\\", -1},                {"/", -1},             {"", -2},             {"a\\\\b", -2},
      {"nothing", -2},           {"sub\\Table.dat", -3}, {"sub/deeper/X", inner},
      {"sub\\deeper\\..\\deeper\\x", inner},           {"..", -3},
  };
  for (const auto& c : cases) EXPECT_EQ(fs->Directory().ResolvePath(c.Path), c.Expected) << c.Path;
}

TEST(Directory, LongNamesAreCutTo259)
{
  TTempDir dir;
  auto fs = NewContainer(dir / "db");
  // Lookup cuts the long name the same way, so the full name still finds the cut item.
  for (size_t len : {260u, 300u}) {
    std::string name(len, char('a' + len % 26));
    int item = fs->FileCreate(name);
    ASSERT_GE(item, 0);
    EXPECT_EQ(fs->Directory().Items().Item(item).Name.size(), 259u);
    EXPECT_EQ(fs->Directory().ResolvePath(name), item);
  }
}

// In a double-byte code page a trail byte with the value of '\\' is part of its character: 表
// (0x95 0x5C in code page 932) names a file or a folder, never a folder and what follows. A name
// longer than an item holds is cut at a character's edge, stored and looked up alike.
TEST(Directory, DoubleByteNamesKeepTheirTrailBytes)
{
  // The test returns without checks when the locale cannot be set.
  if (!UnderLocale("ja_JP.UTF-8")) return;
  ASSERT_EQ(UserCodePage(), 932);
  const std::string table = "\x95\x5C", ten = "\x8F\x5C";  // 表, 十
  ExpectSplits({
      {table, false, "", ""},
      {table + ".dat", false, "", ""},
      {table + "\\", false, "", ""},
      {table + "\\" + ten, true, table, ten},
      {std::string("a\\") + table + "\\", true, "a", table},
      {ten + table + "/" + table + ".jnl", true, ten + table, table + ".jnl"},
  });

  TTempDir dir;
  auto fs = NewContainer(dir / "db");
  const int dat = fs->FileCreate(table + ".dat");
  ASSERT_GE(dat, 0);
  EXPECT_EQ(fs->Directory().Items().Item(dat).Name, table + ".dat");
  EXPECT_EQ(fs->Directory().Items().Item(dat).Parent, -1);
  EXPECT_EQ(fs->Directory().ResolvePath(table + ".dat"), dat);
  ASSERT_TRUE(fs->Directory().ForceDirectories(table + "\\" + ten));
  const int inner = fs->FileCreate(table + "\\" + ten + "\\" + table + ".jnl");
  ASSERT_GE(inner, 0);
  EXPECT_EQ(fs->Directory().ResolvePath(std::string("\\") + table + "/" + ten + "/" + table + ".JNL"), inner);
  // Resolving the bare name gives the parent of table\ten, so ForceDirectories made that folder at
  // the root.
  EXPECT_EQ(fs->Directory().ResolvePath(table), fs->Directory().Items().Item(fs->Directory().ResolvePath(table + "\\" + ten)).Parent);

  // 130 × う and "A": 261 bytes, kept as 129 whole characters, never 129 and a lone lead byte.
  std::string u;
  for (int i = 0; i < 130; ++i)
    u += "\x82\xA4";
  const int cut = fs->FileCreate(u + "A");
  ASSERT_GE(cut, 0);
  // 258 bytes are 129 whole two-byte characters. A cut at 259 would keep the lead byte of the
  // 130th.
  EXPECT_EQ(fs->Directory().Items().Item(cut).Name, u.substr(0, 258));
  EXPECT_EQ(fs->Directory().ResolvePath(u + "A"), cut);
  // "B" differs only past the cut, so it resolves to the same item.
  EXPECT_EQ(fs->Directory().ResolvePath(u + "B"), cut) << "looked up cut the same way";
  EXPECT_EQ(CutItemName(std::string("x") + u), std::string("x") + u.substr(0, 258));
  // FirstOverlongName gives the first path component longer than 259 bytes, or "" when there is
  // none. u plus "A" is 261 bytes, and u alone is 260.
  EXPECT_EQ(FirstOverlongName(u + "A"), u + "A");
  EXPECT_EQ(FirstOverlongName(std::string("a\\") + u.substr(0, 258) + "\\b"), "");
  EXPECT_EQ(FirstOverlongName(std::string("a\\") + u + "\\b"), u);
  EXPECT_EQ(FirstOverlongName(std::string(259, 'n')), "");
  EXPECT_EQ(FirstOverlongName(std::string(259, 'n') + "\\" + std::string(260, 'm')), std::string(260, 'm'));
}

TEST(Directory, SearchesAndAttributes)
{
  TTempDir dir;
  auto fs = NewContainer(dir / "db");
  fs->FileCreate("a.dat");
  fs->FileCreate("B.DAT");
  fs->FileCreate("c.idx");
  fs->Directory().CreateDir("folder");
  fs->Directory().CreateDir("empty");
  // The names are sorted, so the checks do not depend on the order of the search.
  auto list = [&](const std::string& path, int attr) {
    std::vector<std::string> names;
    TSearchRec rec;
    for (int rc = fs->FindFirst(path, attr, rec); rc == 0; rc = fs->FindNext(rec)) names.push_back(rec.Name);
    fs->FindClose(rec);
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(list("*.dat", 0), (std::vector<std::string>{"B.DAT", "a.dat"}));
  EXPECT_EQ(list("\\*", 0).size(), 3u);
  // The root holds three files and two folders. Attribute 0 finds only the files, and faDirectory
  // adds the folders.
  EXPECT_EQ(list("\\*", faDirectory).size(), 5u);
  TSearchRec rec;
  // An empty folder gives -5 and a missing one -2. A FindNext after FindClose gives -4.
  EXPECT_EQ(fs->FindFirst("empty\\*", faAnyFile, rec), -5);
  fs->FindClose(rec);
  EXPECT_EQ(fs->FindFirst("nowhere\\*", faAnyFile, rec), -2);
  fs->FindClose(rec);
  ASSERT_EQ(fs->FindFirst("*", faAnyFile, rec), 0);
  fs->FindClose(rec);
  EXPECT_EQ(fs->FindNext(rec), -4);
}

TEST(Directory, Rename)
{
  TTempDir dir;
  auto fs = NewContainer(dir / "db");
  fs->FileCreate("one");
  fs->FileCreate("two");
  // A name held by another item in other letters is refused, while the same item may change the
  // case of its own name.
  EXPECT_FALSE(fs->FileRename("one", "TWO"));  // another item has the name
  EXPECT_TRUE(fs->FileRename("one", "ONE"));   // the same item in other letters
  EXPECT_EQ(fs->Directory().Items().Item(fs->Directory().ResolvePath("one")).Name, "ONE");
  int h = fs->FileOpen("two", kModeReadWrite);
  EXPECT_FALSE(fs->FileRename("two", "three"));  // open
  fs->FileClose(h);
  // Missing folders on the new path are made along the way.
  EXPECT_TRUE(fs->FileRename("two", "made\\on\\the\\way"));
  EXPECT_TRUE(fs->FileExists("\\made\\on\\the\\way"));
  // A folder cannot move below itself.
  EXPECT_FALSE(fs->FileRename("made", "made\\on\\inside"));
  EXPECT_TRUE(fs->FileExists("made"));
  EXPECT_FALSE(fs->FileRename("missing", "x"));
}

TEST(Directory, NoSpaceForANewPage)
{
  TTempDir dir;
  auto fs = NewContainer(dir / "db");
  int fired = 0;
  fs->OnNoSpace = [&](TESingleFileSystem*) { ++fired; };
  // For the limit's lifetime the file may grow only three pages past its present size. The loop
  // records the counts before each try, so they hold the values from before the failing one.
  TFileSizeLimit limit(std::filesystem::file_size(dir / "db") + 3 * 4096);
  int rc = 0, items = 0, pages = 0;
  for (int i = 0; i < 200 && rc >= 0; ++i) {
    items = fs->Directory().Items().ItemCount();
    pages = fs->Directory().DirPages().Count();
    rc = fs->FileCreate(std::string("h").append(std::to_string(i)));
  }
  // The failure returns -1, sets LastError to -17 and calls OnNoSpace once.
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(fs->LastError(), -17);
  EXPECT_EQ(fired, 1);
  // The failed creation changed nothing.
  EXPECT_EQ(fs->Directory().Items().ItemCount(), items);
  EXPECT_EQ(fs->Directory().DirPages().Count(), pages);
  // The count stored in the header agrees with the count in memory.
  EXPECT_EQ(fs->PageFile().HeaderInt(HeaderField::DirItemCount), items);
}
