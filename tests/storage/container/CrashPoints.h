#pragma once
// Copies of files taken after each write that a group of changes makes to the disk: what a crash
// at that moment leaves. The copy function puts the files of interest into the folder it is given.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "storage/container/WriteHook.h"

struct TCrashPoints {
  using TCopy = std::function<void(const std::filesystem::path& into)>;
  static inline TCrashPoints* Current = nullptr;
  std::filesystem::path To;
  TCopy Copy;
  std::vector<std::pair<std::string, std::filesystem::path>> Points;

  TCrashPoints(std::filesystem::path to, TCopy copy) : To(std::move(to)), Copy(std::move(copy))
  {
    Current = this;
    SetFileWriteHook([](const char* what) { Current->Take(what); });
  }
  ~TCrashPoints()
  {
    SetFileWriteHook(nullptr);
    Current = nullptr;
  }
  TCrashPoints(const TCrashPoints&) = delete;
  TCrashPoints& operator=(const TCrashPoints&) = delete;
  void Take(const char* what)
  {
    const std::filesystem::path dir = To / std::to_string(Points.size());
    std::filesystem::create_directories(dir);
    Copy(dir);
    Points.emplace_back(what, dir);
  }
};
