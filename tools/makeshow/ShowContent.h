#pragma once
// What a show is made of, gathered and checked before anything is written: the project
// record's option text, its music tracks and audio library, and one record per slide. Files are
// named, not read: the writer streams them, so a show of any size needs little memory.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/Exception.h"

// A bad input: the message names the file and the fault; nothing has been written.
class EMakeShowError : public Exception {
public:
  using Exception::Exception;
};

struct TSlideContent {
  std::string SourceFile;
  uint64_t Size = 0;    // bytes of the JPEG file, stored as it is
  std::string Caption;  // 8-bit text in the show's code page
  std::string Options;  // option XML text
};

struct TMusicFile {
  std::string SourceFile;
  std::string Name;  // as stored: the file name in the show's code page
  uint64_t Size = 0;
};

struct TShowContent {
  std::string ProjectOptions;
  std::vector<TMusicFile> Music;  // empty: no Music value
  std::string LayerFile;          // the audio library's file (empty: none stored)
  std::vector<TSlideContent> Slides;
  // Bytes of every file the show stores.
  uint64_t TotalBytes() const;
};

struct TShowSettings {
  std::vector<std::string> Pictures;  // files or folders, in order
  std::string CaptionsFile;
  int Transition = 0;  // 0: a random built-in effect at each change
  int32_t Interval = 4;
  int32_t Duration = 1500;
  bool Loop = false;
  int32_t Background = 0;  // 0x00BBGGRR
  std::string FontName;
  int32_t FontSize = 12;
  int32_t FontColor = 0x00FFFF;
  bool CaptionAtBottom = false;
  int CaptionAlignment = 2;  // taLeftJustify 0, taRightJustify 1, taCenter 2
  std::vector<std::string> MusicFiles;
  bool RandomMusic = false;
  bool RepeatMusic = false;
  std::string AudioLibrary;  // empty: none stored
  // The library that opens each track to check it (default: AudioLibrary). Empty: none found.
  std::string CheckingAudioLibrary;
  int CodePage = 1252;  // of the stored text
};

// Upper bounds that keep a show usable: a slide stays at most an hour, a transition a minute.
constexpr int32_t MaxInterval = 3600;
constexpr int32_t MaxDuration = 60000;

// The settings' numbers are in their ranges (transition, interval, duration, font size); raises
// EMakeShowError naming the one that is not. GatherShow checks them first.
void CheckShowSettings(const TShowSettings& settings);

// Expands folders (their *.jpg / *.jpeg / *.jpe files by name) and checks every file: each
// picture is decoded once at a reduced scale, each track opened through the audio library.
// progress(done, total, name) reports the pictures checked so far, from the calling thread.
TShowContent GatherShow(const TShowSettings& settings,
                        const std::function<void(size_t, size_t, const std::string&)>& progress = {});

// Captions file in UTF-8: one line per picture, "<file name>=<caption>" (the name without its
// folder, or as given on the command line; the first '=' splits). Lines starting with '#' and
// empty lines are skipped. Captions come back in code page cp. Raises EMakeShowError naming the
// file and line for a line without '=', text that is not UTF-8 or that the code page cannot
// hold, and a name given twice.
struct TCaptionLine {
  std::string Name;     // UTF-8, as written
  std::string Caption;  // code page cp
  int Line = 0;
};
std::vector<TCaptionLine> ReadCaptions(const std::string& fileName, int cp = 1252);

// UTF-8 text to code page cp; raises EMakeShowError "<where>: <what> ..." naming a character
// the code page cannot hold.
std::string ToCodePage(const std::string& utf8, int cp, const std::string& where, const std::string& what);

// The colour forms accepted on the command line: "#RRGGBB", "$BBGGRR" or a decimal 0x00BBGGRR.
int32_t ParseColor(const std::string& text);
