// makeshow: makes a slideshow database from JPEG pictures, and optionally appends it to a copy
// of the slideshow executable so that the copy is a self-contained show.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "ShowContent.h"
#include "ShowWriter.h"
#include "TerminalPassword.h"
#include "platform/audio/AudioLibrary.h"
#include "platform/runtime/SysUtils.h"
#include "transitions/TransitionType.h"

namespace {

namespace fs = std::filesystem;

const char* const Usage =
    "usage: makeshow [options] -o OUTPUT PICTURE|FOLDER...\n"
    "  -o FILE              the show to write (a database file, or with --exe a self-contained show)\n"
    "  --exe FILE           append the database to a copy of this slideshow executable\n"
    "  --captions FILE      captions: one line per picture, <file name>=<caption>\n"
    "  --transition T       effect name (iettCrossDissolve...) or number 0..188; 0 = random (default)\n"
    "  --interval SECONDS   time from one slide to the next (default 4)\n"
    "  --duration MS        length of each transition (default 1500)\n"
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
    "  --password P         encrypt the show with this password (also SFS_PASSWORD); the slideshow\n"
    "                       then asks for it before it plays\n"
    "  --encrypt            encrypt, asking for the password on the terminal\n"
    "  -q                   no progress output\n";

int ParseInt(const std::string& option, const std::string& text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value) || value < INT32_MIN || value > INT32_MAX)
    throw EMakeShowError(option + ": '" + text + "' is not a number");
  return static_cast<int>(value);
}

int ParseTransition(const std::string& text) {
  int byName = TransitionTypeFromName(text);
  if (byName >= 0) return byName;
  int value = ParseInt("--transition", text);
  if (value < 0 || value > iettPanZoom) throw EMakeShowError("--transition: out of range 0..188");
  return value;
}

std::vector<uint8_t> ReadFile(const std::string& name) {
  std::error_code ec;
  uintmax_t size = fs::file_size(name, ec);
  std::ifstream in(name, std::ios::binary);
  if (ec || !in) throw EMakeShowError(name + ": cannot be read");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    throw EMakeShowError(name + ": cannot be read");
  return bytes;
}

// Writes the output through a temporary file beside it, so that a failure leaves nothing behind.
void WriteOutput(const TShowContent& show, const std::string& output, const std::string& exe,
                 const std::string& password) {
  std::string temp = output + ".part" + std::to_string(getpid());
  std::string database = exe.empty() ? temp : temp + ".db";
  try {
    WriteShowDatabase(show, database, password);
    if (!exe.empty()) {
      std::vector<uint8_t> program = ReadFile(exe);
      std::vector<uint8_t> data = ReadFile(database);
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(program.data()), static_cast<std::streamsize>(program.size()));
      out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      out.close();
      if (!out) throw EMakeShowError(output + ": cannot be written");
      std::remove(database.c_str());
      chmod(temp.c_str(), 0755);
    }
    std::error_code ec;
    fs::rename(temp, output, ec);
    if (ec) throw EMakeShowError(output + ": cannot be written (" + ec.message() + ")");
  } catch (...) {
    std::remove(temp.c_str());
    std::remove(database.c_str());
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  TShowSettings settings;
  std::string output, exe;
  bool quiet = false, noLibrary = false, encrypt = false;
  std::string password;
  if (const char* env = std::getenv("SFS_PASSWORD")) password = env;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw EMakeShowError(arg + ": a value is missing");
        return argv[++i];
      };
      if (arg == "-o") output = value();
      else if (arg == "--exe") exe = value();
      else if (arg == "--captions") settings.CaptionsFile = value();
      else if (arg == "--transition") settings.Transition = ParseTransition(value());
      else if (arg == "--interval") settings.Interval = ParseInt(arg, value());
      else if (arg == "--duration") settings.Duration = ParseInt(arg, value());
      else if (arg == "--loop") settings.Loop = true;
      else if (arg == "--background") settings.Background = ParseColor(value());
      else if (arg == "--font") settings.FontName = value();
      else if (arg == "--font-size") settings.FontSize = ParseInt(arg, value());
      else if (arg == "--font-color") settings.FontColor = ParseColor(value());
      else if (arg == "--caption-bottom") settings.CaptionAtBottom = true;
      else if (arg == "--caption-align") {
        std::string a = LowerCase(value());
        if (a == "left") settings.CaptionAlignment = 0;
        else if (a == "right") settings.CaptionAlignment = 1;
        else if (a == "center" || a == "centre") settings.CaptionAlignment = 2;
        else throw EMakeShowError("--caption-align: left, right or center");
      }
      else if (arg == "--music") settings.MusicFiles.push_back(value());
      else if (arg == "--random-music") settings.RandomMusic = true;
      else if (arg == "--repeat-music") settings.RepeatMusic = true;
      else if (arg == "--audio-library") settings.AudioLibrary = value();
      else if (arg == "--no-audio-library") noLibrary = true;
      else if (arg == "--password") password = value();
      else if (arg == "--encrypt") encrypt = true;
      else if (arg == "-q") quiet = true;
      else if (arg == "-h" || arg == "--help") {
        std::cout << Usage;
        return 0;
      } else if (!arg.empty() && arg[0] == '-') throw EMakeShowError(arg + ": unknown option");
      else settings.Pictures.push_back(arg);
    }
    if (output.empty() || settings.Pictures.empty()) {
      std::cerr << Usage;
      return 2;
    }
    if (encrypt && password.empty()) {
      bool mismatch = false;
      if (!AskNewTerminalPassword("Password for the show: ", password, mismatch))
        throw EMakeShowError(mismatch ? "the two passwords differ"
                                      : "--encrypt needs a password: --password, SFS_PASSWORD or a terminal to type it on");
      if (password.empty()) throw EMakeShowError("an empty password encrypts nothing");
    }
    if (noLibrary) settings.AudioLibrary.clear();
    else if (settings.AudioLibrary.empty()) settings.AudioLibrary = FindAudioLibrary();
    TShowContent show = GatherShow(settings, [&](size_t done, size_t total, const std::string& name) {
      if (!quiet) std::cerr << "[" << done << "/" << total << "] " << name << "\n";
    });
    WriteOutput(show, output, exe, password);
    if (!quiet) std::cerr << output << ": " << show.Slides.size() << " slides\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "makeshow: " << e.what() << "\n";
    return 1;
  }
}
