#include "app/StartupMessages.h"

#include <filesystem>

#include "app/ProgramName.h"
#include "app/ScreenSaver.h"
#include "storage/container/HugeFile.h"

namespace {

// The part of a split show that its first part names but that is not there; empty when the file
// is no split show or has all its parts.
std::string MissingPart(const std::string& file) {
  try {
    TESFSHugeFile parts(file, true, false, false, -1, false);
    if (parts.Open(false, false)) return {};
    return parts.MissingPart();
  } catch (const std::exception&) {
    return {};
  }
}

std::string MissingPartMessage(const std::string& file, const std::string& part) {
  return ProgramName() + ": " + file + ": the show is in parts and its part " + part +
         " is missing; copy every part of the show into the same folder";
}

}  // namespace

std::string NoShowMessage(const std::vector<std::string>& args, const std::string& exe) {
  const std::string program = ProgramName();
  const std::vector<std::string> typed = TScreenSaver::ShowArguments(args);
  if (typed.empty()) {
    if (const std::string part = MissingPart(exe); !part.empty()) return MissingPartMessage(exe, part);
    return program + ": " + exe + ": no show in this program; name a show file (slideshow SHOW) or make a "
           "self-contained show with makeshow --exe";
  }
  const std::string& path = typed.front();
  if (typed.size() > 1) return program + ": " + path + ": give the show file alone, without further arguments";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return program + ": " + path + ": no such file";
  if (std::filesystem::is_directory(path, ec)) return program + ": " + path + ": a folder, not a show file";
  if (const std::string part = MissingPart(path); !part.empty()) return MissingPartMessage(path, part);
  return program + ": " + path + ": not a show (no show database in this file)";
}

std::string OpenFailureMessage(const std::string& file, bool tableExists, const std::exception& failure) {
  if (!tableExists) return ProgramName() + ": " + file + ": not a show: the database has no table \"Data\"";
  return ProgramName() + ": " + file + ": the show cannot be read, it may be damaged (" + failure.what() + ")";
}

std::string NoDisplayMessage(bool carriesShow) {
  const std::string program = ProgramName();
  return program + ": no X display to show on (DISPLAY is not set or cannot be opened); on a machine without "
         "one, run it under a virtual display: xvfb-run -a " + program + (carriesShow ? "" : " SHOW");
}
