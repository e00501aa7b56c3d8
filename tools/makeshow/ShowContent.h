#pragma once
// What a show is made of, gathered and checked before anything is written: the project
// record's option text, music container and audio library image, and one record per slide.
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
  std::vector<uint8_t> Image;  // the JPEG file's bytes, stored as they are
  std::string Caption;         // 8-bit text in the platform code page
  std::string Options;         // option XML text
};

struct TShowContent {
  std::string ProjectOptions;
  std::vector<uint8_t> Music;  // music container
  std::vector<uint8_t> Layer;  // the audio library's file image (may be empty)
  std::vector<TSlideContent> Slides;
};

struct TShowSettings {
  std::vector<std::string> Pictures;  // files or folders, in order
  std::string CaptionsFile;
  int Transition = 0;  // 0: a random effect at each change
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
};

// Expands folders (their *.jpg / *.jpeg files by name), reads and checks every file.
// progress(done, total, name) is called per picture.
TShowContent GatherShow(const TShowSettings& settings,
                        const std::function<void(size_t, size_t, const std::string&)>& progress = {});

// Captions file: one line per picture, "<file name>=<caption>" (the name without its folder; the
// first '=' splits). Lines starting with '#' and empty lines are skipped. Raises EMakeShowError
// for an unreadable file or a line without '='.
std::vector<std::pair<std::string, std::string>> ReadCaptions(const std::string& fileName);

// The colour forms accepted on the command line: "#RRGGBB", "$BBGGRR" or a decimal 0x00BBGGRR.
int32_t ParseColor(const std::string& text);
