#pragma once
// Sets the process's command line as the run-time sees it (ParamStr/ParamCount), for tests.
#include <string>
#include <vector>

#include "platform/runtime/SysUtils.h"

inline void SetArguments(std::vector<std::string> args) {
  static std::vector<std::string> keep;
  static std::vector<char*> argv;
  keep = std::move(args);
  keep.insert(keep.begin(), "slideshow");
  argv.clear();
  for (auto& a : keep) argv.push_back(a.data());
  SetCommandLine(static_cast<int>(argv.size()), argv.data());
}
