// makeshow: makes a slideshow database from JPEG pictures, and optionally appends it to a copy
// of the slideshow executable so that the copy is a self-contained show.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/runtime/CommandLine.h"
#include "Progress.h"
#include "ShowContent.h"
#include "ShowReplacement.h"
#include "ShowWriter.h"
#include "TerminalPassword.h"
#include "app/SlideshowMark.h"
#include "platform/audio/AudioLibrary.h"
#include "platform/runtime/SysUtils.h"
#include "platform/system/UserLocale.h"
#include "storage/base/FileError.h"
#include "storage/container/HugeFile.h"
#include "storage/container/SingleFileSystem.h"
#include "transitions/TransitionType.h"

namespace {

namespace fs = std::filesystem;

const char* const Usage =
    "usage: makeshow [options] -o OUTPUT PICTURE|FOLDER...\n"
    "  -o FILE              the show to write (a database file, or with --exe a self-contained show)\n"
    "  --exe FILE           append the database to a copy of this slideshow executable\n"
    "  --captions FILE      captions in UTF-8: one line per picture, <file name>=<caption>\n"
    "  --transition T       effect by name (iettCrossDissolve), display name (\"Cross Fade\"; case\n"
    "                       and spaces do not matter) or number 0..188; 0 (default): a random\n"
    "                       built-in effect for each slide\n"
    "  --list-transitions   print every effect's number, name and display name\n"
    "  --interval SECONDS   time from one slide to the next, 1..3600 (default 4)\n"
    "  --duration MS        length of each transition, 0..60000 (default 1500)\n"
    "  --loop               start again after the last slide\n"
    "  --background COLOR   #RRGGBB (default #000000)\n"
    "  --font NAME          caption font face (default: the slideshow's)\n"
    "  --font-size POINTS   caption size (default 12)\n"
    "  --font-color COLOR   caption colour (default #FFFF00)\n"
    "  --caption-bottom     captions along the bottom edge (default: top)\n"
    "  --caption-align A    left, right or center (default center)\n"
    "  --music FILE         a music track (repeatable; Ogg Vorbis, MP3, FLAC, WAV...)\n"
    "  --random-music       play the tracks in random order\n"
    "  --repeat-music       start the music list again after the last track\n"
    "  --audio-library FILE the audio library stored in the show (default: the one beside makeshow)\n"
    "  --no-audio-library   store none\n"
    "  --encrypt            encrypt the show with a password asked for on the terminal (or taken\n"
    "                       from SFS_PASSWORD); the slideshow then asks for it before it plays\n"
    "  --password P         encrypt with this password; other users can read it in the process\n"
    "                       list: prefer --encrypt or SFS_PASSWORD\n"
    "  --part-size MB       split the show into files of at most MB megabytes (4095 for a FAT\n"
    "                       stick; default: what the output's file system takes)\n"
    "  -q                   no progress output\n"
    "  -h, --help           this text\n"
    "Exit status: 0 written, 1 refused or failed (one line on stderr, nothing written), 2 a command\n"
    "line makeshow cannot take.\n";

int ParseInt(const std::string& option, const std::string& text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value) || value < INT32_MIN || value > INT32_MAX)
    throw EUsageError(option + ": '" + text + "' is not a number");
  return static_cast<int>(value);
}

int32_t ParseColorOption(const std::string& option, const std::string& text) {
  try {
    return ParseColor(text);
  } catch (const EMakeShowError& e) {
    throw EUsageError(option + ": " + e.Message());
  }
}

// The display name --list-transitions gives an effect.
std::string ListedDisplayName(int t) {
  if (t == iettNone) return "a random built-in effect (1..29) for each slide";
  if (t == iettPanZoom) return "Pan and zoom";
  return std::string(TransitionDisplayName(t));
}

// A name as it is compared with what the user typed: in lower case, without spaces.
std::string FoldedName(std::string_view name) {
  std::string folded = LowerCase(std::string(name));
  folded.erase(std::remove_if(folded.begin(), folded.end(), [](char c) { return c == ' ' || c == '\t'; }), folded.end());
  return folded;
}

// A value name (iettCrossDissolve), a display name ("Cross Fade") or a number.
int ParseTransition(const std::string& text) {
  const std::string typed = FoldedName(text);
  for (int t = 0; t < kTransitionTypeCount && !typed.empty(); ++t)
    if (typed == FoldedName(TransitionTypeName(t)) || (t != iettNone && typed == FoldedName(ListedDisplayName(t))))
      return t;
  int64_t value = 0;
  if (!TryStrToInt64(Trim(text), value)) throw EUsageError("unknown transition '" + text + "'", "--list-transitions");
  if (value < 0 || value > iettPanZoom) throw EUsageError("--transition: out of range 0..188");
  return static_cast<int>(value);
}

void ListTransitions(std::ostream& out) {
  for (int t = 0; t < kTransitionTypeCount; ++t) {
    const std::string display = ListedDisplayName(t);
    char number[8];
    std::snprintf(number, sizeof number, "%3d", t);
    out << number << "  " << TransitionTypeName(t) << std::string(32 - std::min<size_t>(31, TransitionTypeName(t).size()), ' ')
        << display << "\n";
  }
}

// The folder a new file goes into must be there: say so in the user's words, before any work.
void CheckOutputPlace(const std::string& output) {
  std::error_code ec;
  if (fs::is_directory(output, ec)) throw EMakeShowError("cannot create " + output + ": it is a folder");
  fs::path folder = fs::path(output).parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::exists(folder, ec)) throw EMakeShowError("cannot create " + output + ": no such folder");
  if (!fs::is_directory(folder, ec)) throw EMakeShowError("cannot create " + output + ": " + folder.string() + " is not a folder");
  if (::access(folder.c_str(), W_OK) != 0) throw EMakeShowError("cannot create " + output + ": the folder is not writable");
}

// True when the file's bytes hold needle; read in pieces, so any size is fine.
bool FileContains(const std::string& file, const std::string& needle) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  std::string window;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    window.append(buffer.data(), static_cast<size_t>(in.gcount()));
    if (window.find(needle) != std::string::npos) return true;
    if (window.size() > needle.size()) window.erase(0, window.size() - needle.size());
  }
  return false;
}

// Only the slideshow executable looks for a show appended to its own file; anything else would
// carry the show without ever playing it.
void CheckSlideshowExecutable(const std::string& exe) {
  std::error_code ec;
  if (!fs::is_regular_file(exe, ec)) throw EMakeShowError(exe + ": no such file");
  if (::access(exe.c_str(), X_OK) != 0) throw EMakeShowError(exe + ": not an executable");
  if (!FileContains(exe, SlideshowExecutableMark()))
    throw EMakeShowError(exe + ": not the slideshow executable (--exe needs build/release/src/app/slideshow)");
  if (IsESFSContainerFile(exe))
    throw EMakeShowError(exe + ": carries a show already; give the slideshow executable as built");
}

// The database laid out again after a copy of the program, as one container: its bytes are the
// same, but the first file now begins with the program, so every part boundary moves (and a show
// that fitted one file may need two).
void PlaceAfterProgram(const std::string& exe, const fs::path& database, const fs::path& packed,
                       const std::string& output, TProgress& progress) {
  std::error_code ec;
  fs::copy_file(exe, packed, fs::copy_options::overwrite_existing, ec);
  if (ec) throw EMakeShowError("cannot write " + output + ": " + SystemReason(ec.value()));
  TESFSHugeFile source(database.string(), true, false, false, -1, false);
  if (!source.Open(false, false)) throw EMakeShowError("cannot write " + output + ": the database cannot be read back");
  TESFSHugeFile target(packed.string(), false, false, false, source.MaxPartSize(), false);
  if (!target.CreateAfterHost())
    throw EMakeShowError("cannot write " + output + ": the program leaves no room for the show in a file of " +
                         std::to_string(source.MaxPartSize()) + " bytes");
  std::vector<uint8_t> buffer(1 << 20);
  for (int64_t done = 0; done < source.GetSize();) {
    const int n = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), source.GetSize() - done));
    source.ReadBuffer(buffer.data(), n);
    target.WriteBuffer(buffer.data(), n);
    done += n;
    progress.Placing(static_cast<uint64_t>(done), static_cast<uint64_t>(source.GetSize()));
  }
  progress.Finish();
  if (!target.Flush()) throw EMakeShowError("cannot write " + output);
  target.Close();
  source.Close();
}

// With a program, the database is written under this name in the private folder before it is
// placed after the program: a name of ours, which no message gives the user.
constexpr char kStagedDatabase[] = ".database";

// Writes the show in a private folder beside the output and moves it into place when it is whole,
// so that a failure or an interruption leaves nothing behind and an earlier show of that name
// stays whole until then.
void WriteOutput(const TShowContent& show, const std::string& output, const std::string& exe,
                 const std::string& password, TProgress& progress) {
  TShowReplacement replacement{fs::path(output)};
  std::error_code ec;
  const uintmax_t program = exe.empty() ? 0 : fs::file_size(exe, ec);
  replacement.CheckPartNames(show.TotalBytes() + (ec ? 0 : program));
  try {
    // With a program, the database is written first under a name of its own, then placed after it.
    const fs::path database = exe.empty() ? replacement.StagedShow() : replacement.PrivateFolder() / kStagedDatabase;
    const size_t total = show.Slides.size();
    const uint64_t totalBytes = show.TotalBytes();
    WriteShowDatabase(show, database.string(), password, [&](size_t done, uint64_t bytes, const std::string& file) {
      progress.Writing(done, total, bytes, totalBytes, file);
    });
    progress.Finish();
    if (!exe.empty()) {
      PlaceAfterProgram(exe, database, replacement.StagedShow(), output, progress);
      chmod(replacement.StagedShow().c_str(), 0755);
    }
    replacement.Commit();
  } catch (...) {
    progress.Finish();
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Large blocks (a decoder's buffers, a slice of a picture) go back to the system when freed:
  // left to itself, the allocator raises this threshold after the first large free and then keeps
  // such blocks in each checking thread's own heap.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  TShowSettings settings;
  std::string output, exe;
  bool quiet = false, noLibrary = false, encrypt = false;
  std::string password;
  if (const char* env = std::getenv("SFS_PASSWORD")) password = env;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw EUsageError(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "-o") output = value();
      else if (arg == "--exe") exe = value();
      else if (arg == "--captions") settings.CaptionsFile = value();
      else if (arg == "--transition") settings.Transition = ParseTransition(value());
      else if (arg == "--list-transitions") {
        ListTransitions(std::cout);
        return 0;
      }
      else if (arg == "--interval") settings.Interval = ParseInt(arg, value());
      else if (arg == "--duration") settings.Duration = ParseInt(arg, value());
      else if (arg == "--loop") settings.Loop = true;
      else if (arg == "--background") settings.Background = ParseColorOption(arg, value());
      else if (arg == "--font") settings.FontName = value();
      else if (arg == "--font-size") settings.FontSize = ParseInt(arg, value());
      else if (arg == "--font-color") settings.FontColor = ParseColorOption(arg, value());
      else if (arg == "--caption-bottom") settings.CaptionAtBottom = true;
      else if (arg == "--caption-align") {
        std::string a = LowerCase(value());
        if (a == "left") settings.CaptionAlignment = 0;
        else if (a == "right") settings.CaptionAlignment = 1;
        else if (a == "center" || a == "centre") settings.CaptionAlignment = 2;
        else throw EUsageError("--caption-align: left, right or center");
      }
      else if (arg == "--music") settings.MusicFiles.push_back(value());
      else if (arg == "--random-music") settings.RandomMusic = true;
      else if (arg == "--repeat-music") settings.RepeatMusic = true;
      else if (arg == "--audio-library") settings.AudioLibrary = value();
      else if (arg == "--no-audio-library") noLibrary = true;
      else if (arg == "--password") password = value();
      else if (arg == "--encrypt") encrypt = true;
      else if (arg == "--part-size") {
        int megabytes = ParseInt(arg, value());
        if (megabytes < 1) throw EUsageError("--part-size: at least 1 MB");
        ESFSNewPartSizeLimit = int64_t(megabytes) << 20;
      }
      else if (arg == "-q") quiet = true;
      else if (IsHelpArgument(arg)) return PrintUsage(Usage);
      else if (!arg.empty() && arg[0] == '-') throw EUsageError("unknown option " + arg);
      else settings.Pictures.push_back(arg);
    }
    if (output.empty() || settings.Pictures.empty())
      throw EUsageError(!output.empty() ? "no pictures given: name JPEG files or folders"
                        : !settings.Pictures.empty() ? "no -o OUTPUT given: name the show to write"
                                                     : "no -o OUTPUT and no pictures given");
    try {
      CheckShowSettings(settings);
    } catch (const EMakeShowError& e) {
      throw EUsageError(e.Message());
    }
    CheckOutputPlace(output);
    SayWhenInterrupted(output);
    if (!exe.empty()) CheckSlideshowExecutable(exe);
    settings.CheckingAudioLibrary = settings.AudioLibrary.empty() ? FindAudioLibrary() : settings.AudioLibrary;
    // A password given is typed in UTF-8; the one asked for on the terminal comes converted.
    if (!password.empty()) password = UserTextToCodePage(password, UserCodePage(), "the password", true);
    if (encrypt && password.empty()) {
      bool mismatch = false;
      if (!AskNewTerminalPassword("Password for the show: ", password, mismatch))
        throw EMakeShowError(mismatch ? "the two passwords differ"
                                      : "--encrypt needs a password: type it when asked, on a terminal, or set SFS_PASSWORD");
    }
    if (encrypt && password.empty()) throw EMakeShowError("an empty password encrypts nothing");
    if (noLibrary) settings.AudioLibrary.clear();
    else if (settings.AudioLibrary.empty()) settings.AudioLibrary = settings.CheckingAudioLibrary;
    settings.CodePage = UserCodePage();
    TProgress progress(std::cerr, isatty(STDERR_FILENO) != 0, quiet);
    TShowContent show = GatherShow(settings, [&](size_t done, size_t total, const std::string&) {
      progress.Checking(done, total);
    });
    WriteOutput(show, output, exe, password, progress);
    if (TShowReplacement::SignalAfterPlacing() != 0)
      std::cerr << "makeshow: interrupted after the show was in place: " << output << " is complete\n";
    if (!quiet) std::cerr << output << ": " << CountOf(show.Slides.size(), "slide") << "\n";
    return 0;
  } catch (const EUsageError& e) {
    return ReportUsageError("makeshow", e);
  } catch (const EFileError& e) {
    // The show is written in a private folder beside the output first: name the place given.
    fs::path place = e.Path();
    if (place.parent_path().filename().string().rfind(".makeshow-", 0) == 0)
      place = place.filename() == kStagedDatabase ? fs::path(output) : place.parent_path().parent_path() / place.filename();
    std::cerr << "makeshow: cannot write " << place.string() << ": " << SystemReason(e.Code()) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "makeshow: " << e.what() << "\n";
    return 1;
  }
}
