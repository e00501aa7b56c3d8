#include "app/StartupMessages.h"

#include <filesystem>

#include "app/ScreenSaver.h"

std::string NoShowMessage(const std::vector<std::string>& args, const std::string& exe) {
  const std::vector<std::string> typed = TScreenSaver::ShowArguments(args);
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
