/*
 * Gives each test its own folder under the system temp directory, cleared both when created and
 * when destroyed. It also provides whole-file read and write helpers and a seeded byte generator
 * whose output tests regenerate to compare against.
 */
#pragma once
// Shared helpers of the container tests: a private temporary folder per test and small file tools.
#include <cstdint>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class TTempDir {
public:
  TTempDir()
  {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info ? info->test_suite_name() : "t") + "_" + (info ? info->name() : "t");
    // A '/' left in a test name would create nested folders.
    for (char& c : name)
      if (c == '/') c = '_';
    // The process id keeps test runs that happen at the same time apart.
    FPath = std::filesystem::temp_directory_path() / ("container_tests_" + std::to_string(::getpid())) / name;
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
  }
  ~TTempDir() { std::filesystem::remove_all(FPath); }
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  // A missing file yields an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    // Each byte is bits 16-23 of a linear congruential state. The same seed always gives the same
    // bytes, and a shorter pattern is a prefix of a longer one with the same seed.
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

#include "../FileSizeLimit.h"
