// sfs: a small command-line tool over the single-file container.
//   sfs create FILE [--password P] [--mode compact|normal|large]
//   sfs ls FILE | put FILE NAME < data | get FILE NAME > data | rm FILE NAME | check FILE
// ls lists every folder level; put makes the folders of a NAME such as a\b\c.txt.
// The password comes from --password or SFS_PASSWORD, else from the terminal when standard input
// is one, and is never printed. A container appended to
// another file is found by every command. Exit status 0 on success, 1 with one line on stderr.
#include "platform/cipher/Cipher.h"
#include "platform/system/UserLocale.h"
#include "storage/base/FileError.h"
#include "storage/container/ContainerCheck.h"
#include "storage/container/SingleFileSystem.h"
#include "TerminalPassword.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
struct TArgs {
  std::string Command, File, Name, Password, Mode = "normal";
  bool PasswordGiven = false;
};

[[noreturn]] void Fail(const std::string& message)
{
  std::cerr << "sfs: " << message << '\n';
  std::exit(1);
}

TArgs Parse(int argc, char** argv)
{
  TArgs a;
  std::vector<std::string> plain;
  if (const char* env = std::getenv("SFS_PASSWORD")) {
    a.Password = env;
    a.PasswordGiven = true;
  }
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    if (s == "--password" || s == "--mode") {
      if (i + 1 >= argc) Fail("missing value for " + s);
      (s == "--password" ? a.Password : a.Mode) = argv[++i];
      if (s == "--password") a.PasswordGiven = true;
    } else {
      plain.push_back(s);
    }
  }
  if (plain.size() < 2) Fail("usage: sfs create|ls|put|get|rm|check FILE [NAME] [--password P] [--mode M]");
  a.Command = plain[0];
  a.File = plain[1];
  bool needsName = a.Command == "put" || a.Command == "get" || a.Command == "rm";
  if (needsName != (plain.size() == 3) || plain.size() > 3) Fail("wrong number of arguments for " + a.Command);
  // The name and the password are typed in UTF-8; the container holds them in its code page.
  try {
    if (needsName) a.Name = UserTextToCodePage(plain[2], UserCodePage(), "the name");
    a.Password = UserTextToCodePage(a.Password, UserCodePage(), "the password", true);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return a;
}

TESingleFileSystem Open(TArgs& a, bool write)
{
  if (!IsESFSContainerFile(a.File)) Fail(a.File + " holds no container");
  if (!IsESFSPasswordValid(a.File, a.Password)) {
    if (a.PasswordGiven || !AskTerminalPassword("Password for " + a.File + ": ", a.Password) ||
        !IsESFSPasswordValid(a.File, a.Password))
      Fail("wrong password for " + a.File);
  }
  return TESingleFileSystem(a.File, write ? kModeReadWrite : kModeReadOnly, false, a.Password, "", "", 4096, 8, -1);
}

// Lists a folder and, below each folder, its contents ("d" folders, "-" files; size and path).
void ListFolder(TESingleFileSystem& fs, const std::string& folder, int depth)
{
  if (depth > 64) return;  // folders nest no deeper in anything we write
  std::vector<std::pair<std::string, bool>> entries;
  TSearchRec rec;
  for (int rc = fs.FindFirst(folder + "\\*", faAnyFile, rec); rc == 0; rc = fs.FindNext(rec)) {
    std::string path = folder.empty() ? rec.Name : folder + "\\" + rec.Name;
    std::cout << (rec.Attr & faDirectory ? "d " : "- ") << rec.Size << ' ' << CodePageToUtf8(path, UserCodePage()) << '\n';
    entries.emplace_back(path, (rec.Attr & faDirectory) != 0);
  }
  fs.FindClose(rec);
  for (const auto& [path, isFolder] : entries)
    if (isFolder) ListFolder(fs, path, depth + 1);
}

int Run(TArgs& a)
{
  if (a.Command == "create") {
    TDatabaseFileMode mode = a.Mode == "compact" ? dfmCompact : a.Mode == "large" ? dfmLarge : dfmNormal;
    if (a.Mode != "compact" && a.Mode != "normal" && a.Mode != "large") Fail("unknown mode " + a.Mode);
    int pageSize, extentPages;
    GetFileModeGeometry(mode, pageSize, extentPages);
    TESingleFileSystem fs(a.File, kModeCreate, false, a.Password, "", "", pageSize, extentPages, -1);
    fs.Close();
    return 0;
  }
  if (a.Command == "ls") {
    auto fs = Open(a, false);
    ListFolder(fs, "", 0);
    return 0;
  }
  if (a.Command == "put") {
    // Opened first: a password typed on the terminal comes before the data.
    auto fs = Open(a, true);
    std::string data((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::string folder, leaf;
    if (SplitPath(a.Name, folder, leaf) && !fs.Directory().ForceDirectories(folder)) Fail("cannot make folder " + folder);
    int h = fs.FileOpen(a.Name, kModeCreate);
    if (h < 0) Fail("cannot create " + CodePageToUtf8(a.Name, UserCodePage()) + " (" + std::to_string(h) + ")");
    for (size_t done = 0; done < data.size();) {
      int n = static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20));
      fs.PageFile().HugeFile().ClearError();
      int put = fs.FileWrite(h, data.data() + done, n);
      // Stops before anything of this file is committed.
      if (put != n && fs.PageFile().HugeFile().LastErrorCode() != 0)
        Fail(EFileError(fs.PageFile().HugeFile().LastErrorPath(), fs.PageFile().HugeFile().LastErrorCode()).what());
      if (put != n) Fail("write to " + CodePageToUtf8(a.Name, UserCodePage()) + " failed (" + std::to_string(fs.LastError()) + ")");
      done += size_t(n);
    }
    fs.FileClose(h);
    fs.Close();
    return 0;
  }
  if (a.Command == "get") {
    auto fs = Open(a, false);
    int h = fs.FileOpen(a.Name, kModeReadOnly);
    if (h < 0) Fail("no file " + CodePageToUtf8(a.Name, UserCodePage()));
    std::vector<char> buf(1 << 20);
    for (;;) {
      int n = fs.FileRead(h, buf.data(), static_cast<int>(buf.size()));
      if (fs.LastError() != 0) Fail("read of " + CodePageToUtf8(a.Name, UserCodePage()) + " failed (" + std::to_string(fs.LastError()) + ")");
      if (n <= 0) break;
      std::cout.write(buf.data(), n);
    }
    fs.FileClose(h);
    return std::cout.good() ? 0 : 1;
  }
  if (a.Command == "rm") {
    auto fs = Open(a, true);
    if (!fs.FileExists(a.Name)) Fail("no file " + CodePageToUtf8(a.Name, UserCodePage()));
    if (!fs.FileDelete(a.Name)) Fail("cannot delete " + CodePageToUtf8(a.Name, UserCodePage()));
    fs.Close();
    return 0;
  }
  if (a.Command == "check") {
    auto fs = Open(a, false);
    auto problems = CheckContainer(fs);
    for (const auto& p : problems) std::cout << p << '\n';
    if (!problems.empty()) Fail(std::to_string(problems.size()) + " problem(s) in " + a.File);
    return 0;
  }
  Fail("unknown command " + a.Command);
}
}  // namespace

int main(int argc, char** argv)
{
  TArgs args = Parse(argc, argv);
  try {
    int rc = Run(args);
    WipeString(args.Password);
    return rc;
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}
