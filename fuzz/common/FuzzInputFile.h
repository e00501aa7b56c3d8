#pragma once
// Writes a fuzz input to a file private to this process (name + process id in the temporary
// folder) and returns its path, for code that reads files by name. The file is removed when the
// process ends normally.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

inline std::string FuzzInputFile(const std::string& name, const uint8_t* data, size_t size)
{
  const std::string path =
      (std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))).string();
  struct TWritten {
    std::set<std::string> Paths;
    ~TWritten()
    {
      std::error_code ignored;
      for (const std::string& written : Paths)
        std::filesystem::remove(written, ignored);
    }
  };
  static TWritten written;
  written.Paths.insert(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}
