/*
 * Builds the single-line stderr messages the slideshow prints when it cannot open or play a show,
 * each starting with ProgramName() and ": ". Every diagnosis checks the file's own marks first: a
 * missing container part, then a cut-short file. Only after that does it look for a page of table
 * Data that cannot be read, and then it falls back to a general damage message. The engine's own
 * words are hidden unless VerboseMessages() finds --verbose or -v, which it reads from the command
 * line on every call. SkippedSlideMessage remembers, for each file, whether that file is cut
 * short.
 */
#include "app/StartupMessages.h"

#include <filesystem>
#include <map>

#include "app/ProgramName.h"
#include "app/ScreenSaver.h"
#include "platform/runtime/SysUtils.h"
#include "storage/base/EngineMessage.h"
#include "storage/container/ContainerCheck.h"
#include "storage/container/IncompleteFile.h"

namespace {

std::string MissingPartMessage(const std::string& file, const std::string& part) {
  return ProgramName() + ": " + file + ": the show is in parts and its part " + part +
         " is missing; copy every part of the show into the same folder";
}

// "<program>: <file>: the show is cut short: ...", or the missing part named; empty when the
// file's own marks show neither.
std::string IncompleteShowMessage(const std::string& file, const std::string& password = {}) {
  // A missing part is checked before the cut-short text, so a show in parts names the absent part
  // rather than its own cut end. The password goes only to IncompleteFileText.
  if (const std::string part = MissingContainerPart(file); !part.empty()) return MissingPartMessage(file, part);
  const std::string text = IncompleteFileText(file, password);
  // The text is appended after "the show ", so IncompleteFileText supplies the rest of that
  // sentence.
  return text.empty() ? std::string() : ProgramName() + ": " + file + ": the show " + text;
}

// " (words)" when the words are the program's own or --verbose asks for the engine's.
std::string Because(const std::string& words) {
  // For example, "bad header" without engine words gives " (bad header)", while words naming the
  // engine give "" unless verbose. Empty words always give "".
  return words.empty() || (HasEngineWords(words) && !VerboseMessages()) ? std::string() : " (" + words + ")";
}

}  // namespace

// Every argument from 1 to ParamCount() is scanned, so the switch counts wherever it was typed.
bool VerboseMessages() {
  for (int i = 1; i <= ParamCount(); ++i)
    if (ParamStr(i) == "--verbose" || ParamStr(i) == "-v") return true;
  return false;
}

std::string NoShowMessage(const std::vector<std::string>& args, const std::string& exe) {
  const std::string program = ProgramName();
  // ShowArguments drops the screensaver switches. When nothing is left, no path was typed, so the
  // program's own file is examined instead.
  const std::vector<std::string> typed = TScreenSaver::ShowArguments(args);
  if (typed.empty()) {
    if (const std::string incomplete = IncompleteShowMessage(exe); !incomplete.empty()) return incomplete;
    return program + ": " + exe + ": no show in this program; name a show file (slideshow SHOW) or make a "
           "self-contained show with makeshow --exe";
  }
  const std::string& path = typed.front();
  // A second path is reported before the first is examined, so no file is touched in that case.
  if (typed.size() > 1) return program + ": " + ExtraShowArgument(typed);
  std::error_code ec;
  // The error_code overloads keep a path that cannot be examined from throwing: it reads as "no
  // such file".
  if (!std::filesystem::exists(path, ec)) return program + ": " + path + ": no such file";
  if (std::filesystem::is_directory(path, ec)) return program + ": " + path + ": a folder, not a show file";
  if (const std::string incomplete = IncompleteShowMessage(path); !incomplete.empty()) return incomplete;
  return program + ": " + path + ": not a show (no show database in this file)";
}

std::string ExtraShowArgument(const std::vector<std::string>& typed) {
  return "too many arguments: '" + typed[1] + "' after the show file " + typed[0];
}

std::string OpenFailureMessage(const std::string& file, const std::string& password, bool tableExists,
                               const std::exception& failure) {
  // A missing table "Data" outranks every other finding, even a cut-short file.
  if (!tableExists) return ProgramName() + ": " + file + ": not a show: the database has no table \"Data\"";
  if (const std::string incomplete = IncompleteShowMessage(file, password); !incomplete.empty()) return incomplete;
  const std::string words = VerboseMessages() ? std::string(" [") + failure.what() + "]" : std::string();
  // The "Data." prefix restricts the search to the table's own files. An empty result means every
  // page read.
  if (const std::string where = FirstUnreadablePage(file, password, "Data."); !where.empty())
    return ProgramName() + ": " + file + ": the show is damaged: table Data cannot be read (" + where + ")" + words;
  // The engine's words about a part of the container it could not read say which part.
  if (IsDamageReport(failure.what()))
    return ProgramName() + ": " + UserFailureText(failure.what(), file, VerboseMessages());
  return ProgramName() + ": " + file + ": the show cannot be read, it may be damaged" + Because(failure.what());
}

std::string ShowReadFailureMessage(const std::string& file, const std::string& password, const std::exception& failure) {
  if (const std::string incomplete = IncompleteShowMessage(file, password); !incomplete.empty()) return incomplete;
  const std::string what = failure.what();
  if (const std::string where = FirstUnreadablePage(file, password, "Data."); !where.empty()) {
    // Engine words are replaced by a plain phrase and are repeated in brackets only with
    // --verbose. The program's own words are used as they stand.
    const bool engine = HasEngineWords(what);
    return ProgramName() + ": " + file + ": the show is damaged: " + (engine ? "its first record cannot be read" : what) +
           " (" + where + ")" + (engine && VerboseMessages() ? " [" + what + "]" : std::string());
  }
  return ProgramName() + ": " + file + ": the show cannot be read, it may be damaged" + Because(what);
}

std::string FailureMessage(const std::exception& failure) {
  const std::string what = failure.what();
  // Text without engine words is already written for the user, so it is shown verbatim.
  if (!HasEngineWords(what)) return ProgramName() + ": " + what;
  return ProgramName() + ": the show cannot be played" +
         (VerboseMessages() ? " [" + what + "]" : "; --verbose gives the engine's own words");
}

std::string SkippedSlideMessage(int slide, const std::string& file, const std::exception& failure) {
  // Asked once per file: a cut-short show may skip many slides.
  static std::map<std::string, bool> cutShort;
  auto known = cutShort.find(file);
  if (known == cutShort.end()) {
    TCutShort cut;
    known = cutShort.emplace(file, !file.empty() && IsCutShort(file, cut)).first;
  }
  return ProgramName() + ": slide " + std::to_string(slide) + " cannot be read, " +
         (known->second ? "the show is cut short" : "the show may be damaged") + "; it is skipped" + Because(failure.what());
}

std::string NoDisplayMessage(bool needsShowFile) {
  // CommandAsTyped() followed by " SHOW" when needsShowFile, so the printed line is a command the
  // user can run once a show is named.
  return ProgramName() + ": no X display to show on (DISPLAY is not set or cannot be opened); on a machine without "
         "one, run it under a virtual display: xvfb-run -a " + CommandAsTyped() + (needsShowFile ? " SHOW" : "");
}
