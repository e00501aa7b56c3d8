// sfs: a small command-line tool over the single-file container.
//   sfs create FILE [--password P] [--mode compact|normal|large] [--force]
//   sfs ls FILE | put FILE NAME < data | get FILE NAME > data | rm FILE NAME | check FILE
// ls lists every folder level; put makes the folders of a NAME such as a\b\c.txt.
// The password comes from --password or SFS_PASSWORD, else from the terminal when standard input
// is one, and is never printed. A container appended to another file is found by every command.
// Exit status 0 on success, 1 with one line on stderr, 2 for a command line it cannot take.
#include "platform/cipher/Cipher.h"
#include "platform/system/UserLocale.h"
#include "storage/base/FileError.h"
#include "storage/container/ContainerCheck.h"
#include "storage/container/IncompleteFile.h"
#include "storage/container/SingleFileSystem.h"
#include "platform/runtime/CommandLine.h"
#include "storage/base/EngineMessage.h"
#include "ShowText.h"
#include "TerminalPassword.h"
#include "tables/engine/Session.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const Usage =
    "usage: sfs COMMAND FILE [NAME] [--mode M] [--password P] [--force] [--verbose]\n"
    "Works on the inner files of a single-file container, also one appended to another file.\n"
    "  sfs create FILE [--mode M]  make an empty container; M: compact, normal (default) or large\n"
    "                              (a FILE that exists is kept unless --force is given)\n"
    "  sfs ls FILE                 list every folder and file: d or -, the size, the path\n"
    "  sfs put FILE NAME < DATA    store standard input as NAME (the folders of a\\b\\c.txt are made)\n"
    "  sfs get FILE NAME > DATA    write NAME to standard output\n"
    "  sfs rm FILE NAME            remove NAME\n"
    "  sfs check FILE              check the header, the free-space maps, the directory, the page\n"
    "                              maps and the checksum of every page in use\n"
    "  --force                     create: replace a FILE that exists\n"
    "  -v, --verbose               with a damaged FILE, also the engine's own words\n"
    "  --                          the end of the options: a NAME that begins with - may follow\n"
    "  -h, --help                  this text\n"
    "An encrypted container's password: sfs asks for it when standard input is a terminal, or takes\n"
    "it from SFS_PASSWORD (create encrypts with it). --password P works too, but other users can\n"
    "read a command line in the process list.\n"
    "Exit status: 0 done, 1 failed (one line on stderr), 2 a command line sfs cannot take.\n";

struct TArgs {
  // Name: as stored, in the container's code page; TypedName: as typed (UTF-8).
  std::string Command, File, Name, TypedName, Password, Mode = "normal";
  int CodePage = 0;
  bool PasswordGiven = false;
  bool Force = false;
  bool Verbose = false;
  bool Help = false;
};

[[noreturn]] void Fail(const std::string& message)
{
  std::cerr << "sfs: " << message << '\n';
  std::exit(1);
}

TArgs Parse(const std::vector<std::string>& args)
{
  TArgs a;
  std::vector<std::string> plain;
  if (const char* env = std::getenv("SFS_PASSWORD")) {
    a.Password = env;
    a.PasswordGiven = true;
  }
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (!options || s.size() < 2 || s[0] != '-') {
      plain.push_back(s);
    } else if (IsHelpArgument(s)) {
      a.Help = true;
      return a;
    } else if (s == "--password") {
      a.Password = OptionValue(args, i);
      a.PasswordGiven = true;
    } else if (s == "--mode") {
      a.Mode = OptionValue(args, i);
      if (a.Mode != "compact" && a.Mode != "normal" && a.Mode != "large")
        throw EUsageError("--mode: compact, normal or large, not '" + a.Mode + "'");
    } else if (s == "--verbose" || s == "-v") {
      a.Verbose = true;
    } else if (s == "--force") {
      a.Force = true;
    } else if (s == "--") {
      options = false;  // a NAME that begins with '-' follows
    } else {
      throw EUsageError("unknown option " + s);
    }
  }
  if (plain.empty()) throw EUsageError("no command given");
  a.Command = plain[0];
  const bool needsName = a.Command == "put" || a.Command == "get" || a.Command == "rm";
  if (!needsName && a.Command != "create" && a.Command != "ls" && a.Command != "check")
    throw EUsageError("unknown command '" + a.Command + "'");
  const size_t wanted = needsName ? 3 : 2;
  if (plain.size() < wanted)
    throw EUsageError(a.Command + (needsName ? " needs FILE and NAME" : " needs FILE"));
  if (plain.size() > wanted) throw EUsageError("too many arguments for " + a.Command + ": '" + plain[wanted] + "'");
  a.File = plain[1];
  // The name and the password are typed in UTF-8; the password is kept in the user's code page,
  // the name in the container's (known once it is open).
  if (needsName) a.TypedName = plain[2];
  if (needsName && a.TypedName.empty()) throw EUsageError(a.Command + ": the NAME is empty; give the name of a file in FILE");
  try {
    a.Password = UserTextToCodePage(a.Password, UserCodePage(), "the password", true);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return a;
}

TESingleFileSystem Open(TArgs& a, bool write)
{
  struct stat st;
  if (::stat(a.File.c_str(), &st) != 0) Fail("no such file: " + a.File);
  if (S_ISDIR(st.st_mode)) Fail(a.File + " is a folder, not a container");
  // A copy cut short, or a container in parts without one of them, is said to be so before its
  // pages are read.
  if (const std::string incomplete = IncompleteFileText(a.File); !incomplete.empty()) Fail(a.File + " " + incomplete);
  if (!IsESFSContainerFile(a.File)) Fail(a.File + " holds no container");
  if (!IsESFSPasswordValid(a.File, a.Password)) {
    if (a.PasswordGiven) Fail("wrong password for " + a.File);
    // Nobody to ask, or nothing typed: no password was given at all.
    if (!AskTerminalPassword("Password for " + a.File + ": ", a.Password))
      Fail(PasswordNeededMessage(a.File, "SFS_PASSWORD"));
    if (!IsESFSPasswordValid(a.File, a.Password)) Fail("wrong password for " + a.File);
  }
  // A show's names are in the code page its text is written in, whatever the user's locale.
  a.CodePage = ShowFileCodePage(a.File, a.Password);
  ContainerNameCodePage = a.CodePage;
  try {
    if (!a.TypedName.empty()) a.Name = UserTextToCodePage(a.TypedName, a.CodePage, "the name");
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  // The container would keep the name cut short: another file's, perhaps, and never the user's.
  const std::string overlong = FirstOverlongName(a.Name);
  if (!overlong.empty())
    Fail("the name " + CodePageToUtf8(overlong, a.CodePage) + " is too long: a container holds names of at most " +
         std::to_string(kMaxItemName) + " bytes, and it takes " + std::to_string(overlong.size()) + " in code page " +
         std::to_string(a.CodePage));
  return TESingleFileSystem(a.File, write ? kModeReadWrite : kModeReadOnly, false, a.Password, "", "", 4096, 8, -1);
}

// Visits every entry of a folder, then the contents of each of its folders; visit(path, rec).
template <class TVisit>
void WalkFolder(TESingleFileSystem& fs, const std::string& folder, int depth, const TVisit& visit)
{
  if (depth > 64) return;  // folders nest no deeper in anything we write
  std::vector<std::pair<std::string, bool>> entries;
  TSearchRec rec;
  for (int rc = fs.FindFirst(folder + "\\*", faAnyFile, rec); rc == 0; rc = fs.FindNext(rec)) {
    std::string path = folder.empty() ? rec.Name : folder + "\\" + rec.Name;
    visit(path, rec);
    entries.emplace_back(path, (rec.Attr & faDirectory) != 0);
  }
  fs.FindClose(rec);
  for (const auto& [path, isFolder] : entries)
    if (isFolder) WalkFolder(fs, path, depth + 1, visit);
}

// Lists every folder and file ("d" folders, "-" files; size and path).
void ListFolders(TESingleFileSystem& fs, int cp)
{
  WalkFolder(fs, "", 0, [cp](const std::string& path, const TSearchRec& rec) {
    std::cout << (rec.Attr & faDirectory ? "d " : "- ") << rec.Size << ' ' << CodePageToUtf8(path, cp) << '\n';
  });
}

int Run(TArgs& a)
{
  if (a.Command == "create") {
    // A show, a document or a full container under that name would be lost without a word.
    struct stat st;
    if (!a.Force && ::lstat(a.File.c_str(), &st) == 0) Fail(a.File + " exists: remove it first, or give --force");
    TDatabaseFileMode mode = a.Mode == "compact" ? dfmCompact : a.Mode == "large" ? dfmLarge : dfmNormal;
    int pageSize, extentPages;
    GetFileModeGeometry(mode, pageSize, extentPages);
    TESingleFileSystem fs(a.File, kModeCreate, false, a.Password, "", "", pageSize, extentPages, -1);
    fs.Close();
    return 0;
  }
  if (a.Command == "ls") {
    auto fs = Open(a, false);
    ListFolders(fs, a.CodePage);
    return 0;
  }
  if (a.Command == "put") {
    // Opened first: a password typed on the terminal comes before the data.
    auto fs = Open(a, true);
    std::string data((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::string folder, leaf;
    if (SplitPath(a.Name, folder, leaf) && !fs.Directory().ForceDirectories(folder)) Fail("cannot make folder " + CodePageToUtf8(folder, a.CodePage));
    int h = fs.FileOpen(a.Name, kModeCreate);
    if (h < 0) Fail("cannot create " + a.TypedName + " (" + std::to_string(h) + ")");
    for (size_t done = 0; done < data.size();) {
      int n = static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20));
      fs.PageFile().HugeFile().ClearError();
      int put = fs.FileWrite(h, data.data() + done, n);
      // Stops before anything of this file is committed.
      if (put != n && fs.PageFile().HugeFile().LastErrorCode() != 0)
        Fail(EFileError(fs.PageFile().HugeFile().LastErrorPath(), fs.PageFile().HugeFile().LastErrorCode()).what());
      if (put != n) Fail("write to " + a.TypedName + " failed (" + std::to_string(fs.LastError()) + ")");
      done += size_t(n);
    }
    fs.FileClose(h);
    fs.Close();
    return 0;
  }
  if (a.Command == "get") {
    auto fs = Open(a, false);
    int h = fs.FileOpen(a.Name, kModeReadOnly);
    if (h < 0) Fail("no file " + a.TypedName);
    std::vector<char> buf(1 << 20);
    for (;;) {
      int n = fs.FileRead(h, buf.data(), static_cast<int>(buf.size()));
      if (fs.LastError() != 0)
        Fail(a.File + " is damaged: a page of " + a.TypedName + " cannot be read (" + PageReadErrorText(fs.LastError()) +
             ")" +
             (a.Verbose ? " [read failed (" + std::to_string(fs.LastError()) + ")]" : std::string()));
      if (n <= 0) break;
      std::cout.write(buf.data(), n);
    }
    fs.FileClose(h);
    return std::cout.good() ? 0 : 1;
  }
  if (a.Command == "rm") {
    auto fs = Open(a, true);
    if (!fs.FileExists(a.Name)) Fail("no file " + a.TypedName);
    if (!fs.FileDelete(a.Name)) Fail("cannot delete " + a.TypedName);
    fs.Close();
    return 0;
  }
  if (a.Command == "check") {
    auto fs = Open(a, false);
    auto problems = CheckContainer(fs);
    for (const auto& p : problems) std::cout << CodePageToUtf8(p, a.CodePage) << '\n';
    if (!problems.empty()) Fail(CountOf(problems.size(), "problem") + " in " + a.File);
    size_t files = 0, folders = 0;
    WalkFolder(fs, "", 0, [&](const std::string&, const TSearchRec& rec) { ++(rec.Attr & faDirectory ? folders : files); });
    std::cout << "checked " << a.File << " (header, free-space maps, directory, " << CountOf(files, "file") << " and "
              << CountOf(folders, "folder") << "): OK\n";
    return 0;
  }
  Fail("unknown command " + a.Command);
}
}  // namespace

int main(int argc, char** argv)
{
  TArgs args;
  int status = 0;
  if (!ReadCommandLine(argc, argv, "sfs", Usage, Parse, args, status)) return status;
  try {
    int rc = Run(args);
    WipeString(args.Password);
    DoneDbEngine();
    return rc;
  } catch (const std::exception& e) {
    Fail(UserFailureText(e.what(), args.File, args.Verbose));
  }
}
