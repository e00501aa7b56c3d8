#include "app/StartupMessages.h"

#include <cctype>
#include <cstring>
#include <filesystem>

namespace {

// "/s", "-c", "/p" and the like (also "/c:1234"), and the window number after /p or /a.
bool IsSwitch(const std::string& arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  if (arg.size() == 2 || arg[2] == ':') return std::strchr("scpaSCPA", arg[1]) != nullptr;
  return arg == "-window-id";
}

bool IsNumber(const std::string& arg) {
  if (arg.empty()) return false;
  for (char c : arg)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string NoShowMessage(const std::vector<std::string>& args, const std::string& exe) {
  std::vector<std::string> typed;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsSwitch(args[i])) {
      if (i + 1 < args.size() && IsNumber(args[i + 1])) ++i;
      continue;
    }
    typed.push_back(args[i]);
  }
  if (typed.empty())
    return "slideshow: " + exe + ": no show in this program; name a show file (slideshow SHOW) or make a "
           "self-contained show with makeshow --exe";
  const std::string& path = typed.front();
  if (typed.size() > 1) return "slideshow: " + path + ": give the show file alone, without further arguments";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return "slideshow: " + path + ": no such file";
  if (std::filesystem::is_directory(path, ec)) return "slideshow: " + path + ": a folder, not a show file";
  return "slideshow: " + path + ": not a show (no show database in this file)";
}

std::string OpenFailureMessage(const std::string& file, bool tableExists, const std::exception& failure) {
  if (!tableExists) return "slideshow: " + file + ": not a show: the database has no table \"Data\"";
  return "slideshow: " + file + ": the show cannot be read, it may be damaged (" + failure.what() + ")";
}

std::string NoDisplayMessage() {
  return "slideshow: no X display to show on (DISPLAY is not set or cannot be opened); on a machine without "
         "one, run it under a virtual display: xvfb-run -a slideshow SHOW";
}
