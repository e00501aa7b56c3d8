/*
 * Makes a unique scratch directory under the gtest temp directory with mkdtemp and removes it with
 * all its contents on destruction. Copying is deleted so that only one object ever removes a given
 * directory.
 */
#pragma once
// A scratch directory for one test, removed with everything in it afterwards.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

class TTempDir {
public:
  TTempDir()
  {
    std::string templ = ::testing::TempDir() + "stores-test-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    // mkdtemp rewrites the XXXXXX in place, so the buffer must be writable and null-terminated; on
    // failure the path is left empty.
    FPath = ::mkdtemp(buffer.data()) ? buffer.data() : "";
  }
  ~TTempDir()
  {
    std::error_code ec;
    // Gives the owner full rights first, since a test may have made the folder read-only; errors
    // from both calls go to ec and are ignored.
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(FPath, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
  std::string FPath;
};
