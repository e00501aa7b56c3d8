/*
 * Tests of TXMLIni, a key/value store over an XML tree. OpenKey selects a current key by a
 * backslash path, values are attributes of that key, and UpdateFile writes the tree either after a
 * stream's text or to a file. Most value calls need an open key other than the root, or they raise
 * IniException. The file tests check what a save must preserve: the earlier text when a save
 * fails, permissions, symbolic links, whole text under two concurrent savers, and read-only files.
 * They use private temporary folders, child processes and, when installed, xmllint as an
 * independent reader.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "TreeDump.h"
#include "Xmllint.h"
#include "xml/XMLIni.h"

namespace {

std::unique_ptr<TXMLIni> StoreOver(TStringStream& stream)
{
  return TXMLIni::CreateFromStream(stream);
}

std::string ReadFile(const std::string& name)
{
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(XMLIni, OpenKeyWithoutCreatingFailsAndLeavesNoKey)
{
  TStringStream text("<Options/>");
  auto ini = StoreOver(text);
  // A failed OpenKey leaves no current key, so any later read raises.
  EXPECT_FALSE(ini->OpenKey("Options\\TMainOptions", false));
  EXPECT_EQ(ini->GetNativeKey(), nullptr);
  try {
    ini->ReadString("Use", "");
    FAIL() << "a read without a key must raise";
  } catch (const IniException& e) {
    EXPECT_EQ(e.Message(), "Open key before writing");
  }
}

TEST(XMLIni, KeyCheckRefusesTheRootForEveryKeyOperation)
{
  TStringStream text("");
  auto ini = StoreOver(text);
  // An empty path opens the root, which every key operation refuses; ValueCount gives 0 instead of
  // raising.
  ASSERT_TRUE(ini->OpenKey("", false));  // no parts: the root
  EXPECT_EQ(ini->GetNativeKey(), ini->Root());
  EXPECT_THROW(ini->WriteString("a", "1"), IniException);
  EXPECT_THROW(ini->ReadString("a", ""), IniException);
  EXPECT_THROW(ini->ReadInteger("a", 0), IniException);
  EXPECT_THROW(ini->ReadBool("a", false), IniException);
  EXPECT_THROW(ini->WritePoint("a", {}), IniException);
  EXPECT_THROW(ini->WriteChoice("a", "x,y", 0), IniException);
  EXPECT_THROW(ini->ClearKey(), IniException);
  EXPECT_THROW(ini->DeleteKey(), IniException);
  EXPECT_THROW(ini->SortKey(""), IniException);
  EXPECT_EQ(ini->ValueCount(), 0);
}

TEST(XMLIni, OpenKeyCreatesAndPicksByIndex)
{
  TStringStream text("<Item n=\"0\"/><Item n=\"1\"/>");
  auto ini = StoreOver(text);
  // With two Item elements, index 0 opens the second (n=1), -1 opens the first (n=0), and 1 opens
  // neither.
  ASSERT_TRUE(ini->OpenKey("Item", false, 0));
  EXPECT_EQ(ini->ReadString("n", ""), "1");
  ASSERT_TRUE(ini->OpenKey("Item", false, -1));
  EXPECT_EQ(ini->ReadString("n", ""), "0");
  EXPECT_FALSE(ini->OpenKey("Item", false, 1));
  // A missing key, when creation is asked for, is appended as the root's third child.
  ASSERT_TRUE(ini->OpenKey("Options", true));
  EXPECT_EQ(ini->Root()->Child(2)->Name, "Options");
  // A leading "\" continues from the current key.
  ASSERT_TRUE(ini->OpenKey("\\Sub\\\\Deeper", true));
  // The empty part between the doubled backslashes is skipped.
  EXPECT_EQ(ini->GetNativeKey()->GetPath(), "Root\\Options\\Sub\\Deeper");
}

TEST(XMLIni, KeyExistsMovesToTheDeepestKeyFound)
{
  TStringStream text("<A/>");
  auto ini = StoreOver(text);
  // A failed KeyExists still moves the current key to A, the deepest part that existed.
  EXPECT_FALSE(ini->KeyExists("A\\B"));
  EXPECT_EQ(ini->GetNativeKey()->Name, "A");
  // A path of only backslashes has no parts and counts as found, and names match regardless of
  // case.
  EXPECT_TRUE(ini->KeyExists("\\\\"));
  EXPECT_TRUE(ini->KeyExists("a"));
}

TEST(XMLIni, ValueTypes)
{
  TStringStream text("<k Use=\"\" n=\"$1F\" bad=\"1x\" b1=\"TRUE\" b2=\"yes\" r=\"(1,2,3,4)\" p=\"[5,6]\"/>");
  auto ini = StoreOver(text);
  ASSERT_TRUE(ini->OpenKey("k", false));
  EXPECT_EQ(ini->ReadString("Use", "dflt"), "dflt");  // an empty value gives the default
  // '$' marks hexadecimal, so $1F is 31; text that does not parse gives the default.
  EXPECT_EQ(ini->ReadInteger("n", 0), 31);
  EXPECT_EQ(ini->ReadInteger("bad", 7), 7);
  EXPECT_TRUE(ini->ReadBool("b1", false));
  // "yes" reads as false even against a true default; only a missing value gives the default.
  EXPECT_FALSE(ini->ReadBool("b2", true));
  EXPECT_TRUE(ini->ReadBool("absent", true));
  EXPECT_EQ(ini->ReadRect("r", {}), (TRect{1, 2, 3, 4}));
  EXPECT_EQ(ini->ReadRect("absent", {9, 8, 7, 6}), (TRect{9, 8, 7, 6}));
  // X and Y are folded into one number so both are compared at once: [5,6] gives 5*10+6 = 56.
  TPoint p = ini->ReadPoint("p", {});
  EXPECT_EQ(p.X * 10 + p.Y, 56);
  p = ini->ReadPoint("absent", {1, 2});
  EXPECT_EQ(p.X * 10 + p.Y, 12);
  ini->WriteInteger("i", -5);
  ini->WriteBool("w", true);
  ini->WriteRect("wr", {1, 2, 3, 4});
  ini->WritePoint("wp", {7, 8});
  EXPECT_EQ(ini->ReadString("i", ""), "-5");
  EXPECT_EQ(ini->ReadString("w", ""), "True");
  // Rects and points are written in square brackets, although rects are also read from
  // parentheses.
  EXPECT_EQ(ini->ReadString("wr", ""), "[1,2,3,4]");
  EXPECT_EQ(ini->ReadString("wp", ""), "[7,8]");
  // Writing an empty string removes the value, so the default comes back.
  ini->WriteString("i", "");
  EXPECT_EQ(ini->ReadString("i", "gone"), "gone");
  ini->DeleteValue("w");
  EXPECT_EQ(ini->ReadString("w", "gone"), "gone");
  // WriteChoice takes the index of an item in the ';'-separated list, and ReadChoice returns that
  // index.
  ini->WriteChoice("c", "red;green", 1);
  EXPECT_EQ(ini->ReadChoice("c", "red;green", 0), 1);
}

TEST(XMLIni, StringListsAsItemChildren)
{
  TStringStream text("<k><L><Item>one</Item><Other>two</Other></L></k>");
  auto ini = StoreOver(text);
  ASSERT_TRUE(ini->OpenKey("k", false));
  EXPECT_EQ(ini->ReadStrings("L"), "one\r\ntwo");  // any child name counts
  EXPECT_EQ(ini->ReadStrings("Missing"), "");
  // The last argument is the last index written, so 1 keeps "a" and "b"; -1 writes every line.
  ini->WriteStrings("MusicList", "a\r\nb\r\nc", 1);
  EXPECT_EQ(ini->ReadStrings("MusicList"), "a\r\nb");
  // LF, CR and CR LF all end a line, and reading joins the lines with CR LF and no final break.
  ini->WriteStrings("MusicList", "x\ny\rz", -1);
  EXPECT_EQ(ini->ReadStrings("MusicList"), "x\r\ny\r\nz");
  EXPECT_EQ(DumpTree(*ini->GetNativeKey()->FindChild("MusicList"), false),
            "MusicList(Item\"x\",Item\"y\",Item\"z\")");
}

TEST(XMLIni, DeleteAndClearKey)
{
  TStringStream text("<a x=\"1\"><b/></a><c/>");
  auto ini = StoreOver(text);
  ASSERT_TRUE(ini->OpenKey("a", false));
  // ClearKey drops the key's attributes and children but keeps the key itself.
  ini->ClearKey();
  EXPECT_EQ(DumpTree(*ini->Root(), false), "Root(a,c)");
  ini->DeleteKey();
  // DeleteKey removes the current key and leaves no key open.
  EXPECT_EQ(ini->GetNativeKey(), nullptr);
  EXPECT_EQ(DumpTree(*ini->Root(), false), "Root(c)");
}

TEST(XMLIni, OpenKeyByAttribute)
{
  TStringStream text("<L><e id=\"1\"/><e id=\"2\" v=\"x\"/></L>");
  auto ini = StoreOver(text);
  // The second argument is a name=value pair, and the e whose id is 2 is opened.
  ASSERT_TRUE(ini->OpenKeyByAttribute("L\\e", "id=2", false));
  EXPECT_EQ(ini->ReadString("v", ""), "x");
  EXPECT_FALSE(ini->OpenKeyByAttribute("L\\e", "id=3", false));
  EXPECT_EQ(ini->GetNativeKey(), nullptr);
  // With creation on, a new e is appended with the attribute written, even with a trailing
  // backslash in the path.
  ASSERT_TRUE(ini->OpenKeyByAttribute("L\\e\\", "id=3", true));
  EXPECT_EQ(ini->ReadString("id", ""), "3");
  EXPECT_EQ(DumpTree(*ini->Root(), false), "Root(L(e[id=1],e[id=2;v=x],e[id=3]))");
}

TEST(XMLIni, MoveKeySwapsNames)
{
  TStringStream text("<A><x/></A><B/>");
  auto ini = StoreOver(text);
  // The element that held x is now named B, and the other is named A. The returned node is the one
  // named A.
  IxXMLNodePtr moved = ini->MoveKey("A", "B");
  EXPECT_EQ(DumpTree(*ini->Root(), false), "Root(B(x),A)");
  EXPECT_EQ(moved->GetName(), "A");
  // A source inside the cleared target is refused instead of used after it was freed.
  TStringStream text2("<T><S/></T>");
  auto ini2 = StoreOver(text2);
  EXPECT_THROW(ini2->MoveKey("T\\S", "T"), IniException);
}

TEST(XMLIni, StreamStoreWritesAfterWhatTheStreamHolds)
{
  TStringStream text("<a v=\"1\"/>");
  auto ini = StoreOver(text);
  ASSERT_TRUE(ini->UpdateFile());
  EXPECT_EQ(text.DataString().substr(0, 20), "<a v=\"1\"/><?xml vers");
  ini->SetReadOnly(true);
  // A read-only store does not save, and UpdateFile returns false.
  EXPECT_FALSE(ini->UpdateFile());
}

TEST(XMLIni, FileStoreReadsWritesAndNeverFailsOnWrite)
{
  std::string dir = std::string(TEST_BINARY_DIR) + "/ini-store";
  std::string name = dir + "/sub/opts.xml";
  std::remove(name.c_str());
  {
    TXMLIni ini(name);  // a missing file gives an empty tree
    EXPECT_EQ(ini.Root()->ChildCount(), 0);
    ASSERT_TRUE(ini.OpenKey("Options\\K", true));
    ini.WriteString("v", "a&b");
    EXPECT_TRUE(ini.UpdateFile());  // creates the missing folders
  }
  EXPECT_NE(ReadFile(name).find("<K v=\"a&amp;b\" />"), std::string::npos);
  {
    TXMLIni ini(name);
    ASSERT_TRUE(ini.OpenKey("Options\\K", false));
    EXPECT_EQ(ini.ReadString("v", ""), "a&b");
  }
  // A folder that cannot be made makes UpdateFile return false instead of raising.
  TXMLIni bad("/proc/no-such-place/x.xml");
  ASSERT_TRUE(bad.OpenKey("K", true));
  EXPECT_FALSE(bad.UpdateFile());
  std::remove(name.c_str());
}

TEST(XMLIni, SetFileNameWritesTheOldFileAndReadsTheNewOne)
{
  std::string first = std::string(TEST_BINARY_DIR) + "/ini-first.xml";
  std::string second = std::string(TEST_BINARY_DIR) + "/ini-second.xml";
  std::remove(first.c_str());
  {
    TxmlNode tree;
    tree.AddNamedChild("Other");
    TFileStream f(second, fmCreate);
    std::string text = "<Other/>";
    f.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  }
  TXMLIni ini(first);
  ini.OpenKey("Mine", true);
  // SetFileName saves the current tree to the old file, then loads the new file in place of it.
  ini.SetFileName(second);
  EXPECT_NE(ReadFile(first).find("<Mine />"), std::string::npos);
  EXPECT_EQ(DumpTree(*ini.Root(), false), "Root(Other)");
  std::remove(first.c_str());
  std::remove(second.c_str());
}

TEST(XMLIni, KeyFreedThroughAnInterfaceReadsAsNoKey)
{
  TStringStream text("<a/>");
  auto ini = StoreOver(text);
  ASSERT_TRUE(ini->OpenKey("a", false));
  IxXMLNodePtr key = ini->GetCurrentKeyNode();
  // Deleting the key through its interface clears the store's current key, so writes raise.
  key->Delete();
  EXPECT_EQ(ini->GetNativeKey(), nullptr);
  EXPECT_THROW(ini->WriteString("x", "1"), IniException);
  EXPECT_THROW(key->GetName(), Exception);
}

TEST(XMLIni, RootAndCurrentNodeInterfaces)
{
  TStringStream text("<a><b/></a>");
  auto ini = StoreOver(text);
  EXPECT_EQ(ini->RootNode()->GetName(), "Root");
  // The current key can be set from a node interface, and CurrentNode returns it.
  ini->SetCurrentKeyNode(ini->RootNode()->FindPath("a\\b"));
  EXPECT_EQ(ini->CurrentNode()->GetPath(), "Root\\a\\b");
  // After SetRootNode, paths resolve from the a element.
  ini->SetRootNode(ini->RootNode()->GetChild(0));
  EXPECT_TRUE(ini->OpenKey("b", false));  // paths now start at "a"
  ini->SetCurrentKeyNode(nullptr);
  EXPECT_EQ(ini->GetCurrentKeyNode(), nullptr);
  EXPECT_TRUE(ini->CheckNodes());
}

}  // namespace

namespace {

TEST(XMLIni, ReloadWritesBackWithoutReadingAgain)
{
  std::string name = std::string(TEST_BINARY_DIR) + "/ini-reload.xml";
  std::remove(name.c_str());
  TXMLIni ini(name);
  ASSERT_TRUE(ini.OpenKey("K", true));
  ini.WriteString("v", "1");
  // Reload writes the tree to the file and keeps the same tree in memory.
  ini.Reload();
  EXPECT_NE(ReadFile(name).find("<K v=\"1\" />"), std::string::npos);
  ASSERT_TRUE(ini.OpenKey("K", false));  // the tree in memory is the same one
  ini.ReparseFile();                     // a parse that is not kept
  EXPECT_EQ(ini.ReadString("v", ""), "1");
  ini.SetReadOnly(true);
  // A read-only store still changes the tree, but Reload does not save it.
  ini.WriteString("v", "2");
  ini.Reload();
  EXPECT_NE(ReadFile(name).find("<K v=\"1\" />"), std::string::npos);  // read-only writes nothing
  std::remove(name.c_str());
}

TEST(XMLIni, SortKeySortsTheKeysChildren)
{
  TStringStream text("<L><e n=\"10\"/><e n=\"2\"/><e n=\"x\"/></L>");
  auto ini = StoreOver(text);
  ASSERT_TRUE(ini->OpenKey("L", false));
  // Children are ordered by the attribute value. The result x, 2, 10 shows numbers compared by
  // value, so 2 comes before 10, and the non-number placed first.
  ini->SortKey("n");
  EXPECT_EQ(DumpTree(*ini->GetNativeKey(), false), "L(e[n=x],e[n=2],e[n=10])");
  // An empty attribute name is accepted and all three children remain.
  ini->SortKey("");
  EXPECT_EQ(ini->GetNativeKey()->ChildCount(), 3);
}

// A private folder for one test's files, removed afterwards.
class TempFolder {
public:
  TempFolder()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "xmlini-XXXXXX").string();
    // mkdtemp replaces the X's with a unique name and creates the folder with owner-only access.
    // On failure FPath stays empty, which tests check before use.
    if (::mkdtemp(pattern.data()))
      FPath = pattern;
  }
  ~TempFolder()
  {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing in the destructor.
    std::filesystem::remove_all(FPath, ec);
  }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// A save stopped part-way (here by the file-size limit, as a full disk would stop it) reports
// the failure and leaves the earlier file whole: every value of the earlier save reads back.
TEST(XMLIni, FailedSaveKeepsTheEarlierFile)
{
  TempFolder dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string name = dir / "options.xml";
  {
    TXMLIni ini(name);
    ASSERT_TRUE(ini.OpenKey("Options\\TMainOptions", true));
    for (int i = 0; i < 20; ++i)
      ini.WriteString("v" + std::to_string(i), "value " + std::to_string(i));
    ASSERT_TRUE(ini.UpdateFile());
  }
  // The earlier text is kept to compare with the file after the failed save.
  const std::string earlier = ReadFile(name);

  // The limited save runs in a child process, so the size limit and the ignored signal never reach
  // this test program.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A write past the limit fails with EFBIG (the signal ignored) after the part that fits.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    // The new text holds 20 values of 100 characters, far past the 200-byte limit.
    limit.rlim_cur = limit.rlim_max = 200;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    TXMLIni ini(name);
    ini.OpenKey("Options\\TMainOptions", true);
    for (int i = 0; i < 20; ++i)
      ini.WriteString("v" + std::to_string(i), std::string(100, 'x'));
    ::_exit(ini.UpdateFile() ? 1 : 0);
  }
  // The child exits 0 only when UpdateFile returned false, and _exit skips the test framework's
  // exit handlers.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save must be reported by UpdateFile";

  EXPECT_EQ(ReadFile(name), earlier);
  TXMLIni ini(name);
  ASSERT_TRUE(ini.OpenKey("Options\\TMainOptions", false));
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(ini.ReadString("v" + std::to_string(i), ""), "value " + std::to_string(i));
  // Nothing of the failed save is left beside the file.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    files += entry.is_regular_file() ? 1 : 0;
  // Exactly one regular file remains, so no temporary file of the failed save was left.
  EXPECT_EQ(files, 1);
}

// A file store over name with one value in key K, saved; the result of UpdateFile.
bool SaveOneValue(const std::string& name, const std::string& value)
{
  TXMLIni ini(name);
  ini.OpenKey("K", true);
  ini.WriteString("v", value);
  return ini.UpdateFile();
}

TEST(XMLIni, SaveKeepsTheFilesPermissions)
{
  TempFolder dir;
  const std::string name = dir / "options.xml";
  ASSERT_TRUE(SaveOneValue(name, "1"));
  ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
  ASSERT_TRUE(SaveOneValue(name, "2"));
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  // Masking with 07777 compares only the permission bits, which the replacing file must carry.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// An options file that is a link into a folder kept elsewhere stays a link: each save replaces
// the file it points to, resolved at that save, and an edit made there is read by the next load.
TEST(XMLIni, SaveThroughALinkReplacesTheFileItPointsTo)
{
  TempFolder dir;
  std::filesystem::create_directories(dir / "kept/deeper");
  const std::string link = dir / "options.xml";
  const std::string target = dir / "kept/deeper/options.xml";
  // Relative, and through a second link: each is followed from the folder that holds it.
  ASSERT_EQ(::symlink("kept/hop.xml", link.c_str()), 0);
  ASSERT_EQ(::symlink("deeper/options.xml", (dir / "kept/hop.xml").c_str()), 0);
  ASSERT_TRUE(SaveOneValue(link, "first")) << "a link to no file yet makes the file";
  ASSERT_TRUE(SaveOneValue(link, "second"));
  // Both links are still links after two saves, and the text landed in the final target.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "kept/hop.xml"));
  ASSERT_TRUE(std::filesystem::is_regular_file(target));
  EXPECT_NE(ReadFile(target).find("second"), std::string::npos);
  // Edited where it is kept: read through the link.
  ASSERT_TRUE(SaveOneValue(target, "edited"));
  {
    TXMLIni ini(link);
    ASSERT_TRUE(ini.OpenKey("K", false));
    EXPECT_EQ(ini.ReadString("v", ""), "edited");
  }
  // The link pointed elsewhere: the next save follows it there.
  ASSERT_EQ(::unlink((dir / "kept/hop.xml").c_str()), 0);
  // hop.xml now points at other.xml. The next save follows the new chain, and the old target keeps
  // its edited text.
  ASSERT_EQ(::symlink("other.xml", (dir / "kept/hop.xml").c_str()), 0);
  ASSERT_TRUE(SaveOneValue(link, "third"));
  EXPECT_NE(ReadFile(dir / "kept/other.xml").find("third"), std::string::npos);
  EXPECT_NE(ReadFile(target).find("edited"), std::string::npos);
  // Nothing left beside the files.
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
    files += entry.is_regular_file() && !entry.is_symlink() ? 1 : 0;
  // is_regular_file follows links, so links are excluded by is_symlink; the two files counted are
  // the two targets.
  EXPECT_EQ(files, 2);
}

// Two programs saving one options file (through a link) at once: every save succeeds, and the
// file ends as one saver's whole text, with no temporary file left. The savers are this test
// program started again by exec, each saving its own text many times.
TEST(XMLIni, TwoProgramsSavingAtOnceLeaveOneSaversWholeText)
{
  constexpr int kSaves = 40, kValues = 200;
  // Each value is 500 copies of the saver's letter plus its index, so any mix of the two savers'
  // text shows up.
  auto text = [](char who, int i) { return std::string(500, who) + std::to_string(i); };
  // Built by appending (GCC 12 warns wrongly on a short literal put before a string).
  auto key = [](int i) {
    std::string name = "v";
    return name += std::to_string(i);
  };
  // When the variable is set, this same test runs as a saver: it saves kSaves times and returns.
  if (const char* saver = std::getenv("XMLINI_SAVER")) {
    // In a saver: "<who><file>".
    const char who = saver[0];
    // The file name follows the one-letter saver id.
    const std::string file = saver + 1;
    for (int n = 0; n < kSaves; ++n) {
      TXMLIni ini(file);
      ASSERT_TRUE(ini.OpenKey("K", true));
      for (int i = 0; i < kValues; ++i)
        ini.WriteString(key(i), text(who, i));
      ASSERT_TRUE(ini.UpdateFile()) << "save " << n << " of " << who;
    }
    return;
  }
  TempFolder dir;
  std::filesystem::create_directories(dir / "kept");
  const std::string link = dir / "options.xml";
  ASSERT_EQ(::symlink("kept/options.xml", link.c_str()), 0);
  // The filter makes the re-executed program run only this test.
  const std::string filter = std::string("--gtest_filter=XMLIni.TwoProgramsSavingAtOnceLeaveOneSaversWholeText");
  std::vector<pid_t> savers;
  for (const char who : {'a', 'b'}) {
    // putenv keeps the pointer, not a copy, so env must stay alive until execl replaces the child.
    const std::string env = std::string("XMLINI_SAVER=") + who + link;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::putenv(const_cast<char*>(env.c_str()));
      ::execl("/proc/self/exe", "saver", filter.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    savers.push_back(child);
  }
  for (const pid_t child : savers) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a saver failed (status " << status << ")";
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  TXMLIni ini(link);
  ASSERT_TRUE(ini.OpenKey("K", false));
  // The first value picks the saver, and every value must then be that saver's text.
  const char who = ini.ReadString("v0", "?")[0];
  ASSERT_TRUE(who == 'a' || who == 'b');
  for (int i = 0; i < kValues; ++i)
    ASSERT_EQ(ini.ReadString(key(i), ""), text(who, i)) << "value " << i;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "kept"))
    files += entry.is_regular_file() ? 1 : 0;
  // Only the target file may remain in the kept folder.
  EXPECT_EQ(files, 1) << "a temporary file was left";
}

TEST(XMLIni, ReadOnlyFileIsNotReplaced)
{
  // Root ignores file permissions, so a read-only file would not stop the save.
  if (::geteuid() == 0)
    GTEST_SKIP() << "root may write any file";
  TempFolder dir;
  const std::string name = dir / "options.xml";
  ASSERT_TRUE(SaveOneValue(name, "1"));
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  const std::string earlier = ReadFile(name);
  // A save over a 0444 file must fail and leave the earlier text in place.
  EXPECT_FALSE(SaveOneValue(name, "2"));
  EXPECT_EQ(ReadFile(name), earlier);
}

struct StoredString {
  const char* name;
  std::string value;
};

// Values an application keeps, each written by the store, saved, and read back by the store and
// by an independent XML reader.
const StoredString kStoredStrings[] = {
    {"CrLf", "line1\r\nline2"},
    {"Lf", "a\nb"},
    {"Cr", "a\rb"},
    {"Tab", "a\tb"},
    {"Markup", "<a href=\"x\">&amp; 'q'</a>"},
    {"Apostrophe", "it's"},
    {"Utf8", "\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
    {"Spaces", "a  b"},
    {"Slash", "C:/Music/"},
    {"Big", "-9223372036854775808"},
};

TEST(XMLIni, ValuesReadBackByTheStoreAndAnIndependentReader)
{
  TempFolder dir;
  const std::string name = dir / "values.xml";
  {
    TXMLIni ini(name);
    ASSERT_TRUE(ini.OpenKey("Options\\Values", true));
    for (const StoredString& c : kStoredStrings)
      ini.WriteString(c.name, c.value);
    ASSERT_TRUE(ini.UpdateFile());
  }
  TXMLIni ini(name);
  ASSERT_TRUE(ini.OpenKey("Options\\Values", false));
  // Without xmllint only the store reads the values back, and the test is then marked skipped at
  // the end.
  const bool lint = HaveXmllint();
  for (const StoredString& c : kStoredStrings) {
    EXPECT_EQ(ini.ReadString(c.name, ""), c.value) << c.name;
    if (lint) {
      bool ok = false;
      EXPECT_EQ(XmllintString(name, std::string("/Options/Values/@") + c.name, ok), c.value) << c.name;
      EXPECT_TRUE(ok) << "xmllint refused the text at " << c.name << ":\n" << ReadFile(name);
    }
  }
  if (!lint)
    GTEST_SKIP() << "xmllint (libxml2-utils) is not installed: read back by the store only";
}

// A text written by another program: references, entities and comments read as XML reads them.
TEST(XMLIni, ForeignTextReadsAsXmlReadsIt)
{
  TempFolder dir;
  const std::string name = dir / "foreign.xml";
  const char* names[] = {"e", "cjk", "emoji", "lf", "apos", "five", "hex", "crlf"};
  {
    std::ofstream out(name, std::ios::binary);
    // Two comments come before the root element and one inside it. The values use decimal and
    // hexadecimal character references and the five predefined entities.
    out << "<?xml version=\"1.0\"?>\n<!---->\n<!-- - -->\n<Options>\n<!---->"
           "<K e=\"&#233;\" cjk=\"&#x65E5;&#26412;\" emoji=\"&#x1F600;\" lf=\"a&#10;b\" apos=\"&apos;x&apos;\" "
           "five=\"&amp;&lt;&gt;&quot;&apos;\" hex=\"&#x41;&#x42;\" crlf=\"1&#13;&#10;2\"/>\n</Options>\n";
  }
  TXMLIni ini(name);
  ASSERT_TRUE(ini.OpenKey("Options\\K", false)) << "a comment must not end the text";
  const std::string expected[] = {"\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80", "a\nb",
                                  "'x'", "&<>\"'", "AB", "1\r\n2"};
  for (size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(ini.ReadString(names[i], ""), expected[i]) << names[i];
  if (!HaveXmllint())
    GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  for (size_t i = 0; i < std::size(names); ++i) {
    bool ok = false;
    EXPECT_EQ(XmllintString(name, std::string("/Options/K/@") + names[i], ok), expected[i]) << names[i];
    EXPECT_TRUE(ok);
  }
}

// Dates and rectangles: written, saved and read back as they were.
TEST(XMLIni, DatesAndRectsReadBackAsWritten)
{
  // The dates cover both ends of the year range, milliseconds, days before 1899-12-30, and a time
  // with no date.
  const TDateTime dates[] = {
      EncodeDate(2024, 3, 15) + EncodeTime(12, 34, 56, 0),
      EncodeDate(2000, 1, 1),
      EncodeDate(9999, 12, 31),
      EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999),
      EncodeDate(1, 1, 1),
      EncodeDate(1850, 6, 1) - EncodeTime(18, 0, 0, 0),  // 18:00 on a day before 1899-12-30
      EncodeDate(1899, 12, 31),
      EncodeTime(7, 8, 9, 10),
  };
  // The rects reach both ends of the int32 range.
  const TRect rects[] = {{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
                         {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
                         {INT32_MIN, -1, 0, INT32_MAX}};
  TempFolder dir;
  const std::string name = dir / "typed.xml";
  {
    TXMLIni ini(name);
    ASSERT_TRUE(ini.OpenKey("Options\\Typed", true));
    for (size_t i = 0; i < std::size(dates); ++i)
      ini.GetNativeKey()->WriteDateTime("d" + std::to_string(i), dates[i]);
    for (size_t i = 0; i < std::size(rects); ++i)
      ini.WriteRect("r" + std::to_string(i), rects[i]);
    ASSERT_TRUE(ini.UpdateFile());
  }
  TXMLIni ini(name);
  ASSERT_TRUE(ini.OpenKey("Options\\Typed", false));
  for (size_t i = 0; i < std::size(dates); ++i) {
    const std::string n = "d" + std::to_string(i);
    // Both sides are formatted to the millisecond, so a date matches when it is equal at that
    // precision.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", ini.GetNativeKey()->ReadDateTime(n)),
              FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", dates[i]))
        << n << " written as " << ini.ReadString(n, "");
  }
  for (size_t i = 0; i < std::size(rects); ++i)
    EXPECT_EQ(ini.ReadRect("r" + std::to_string(i), {1, 2, 3, 4}), rects[i]) << ini.ReadString("r" + std::to_string(i), "");
}

}  // namespace
