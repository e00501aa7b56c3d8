#pragma once
// The option objects of the project record and of each slide. Each loads its published
// properties from one element of the record's option text ("Options\TMainOptions",
// "Options\FontOptions", "Options\TSoundOptions"). A load changes only what the text gives; a
// missing element or a failed load resets only the Use flag (SetDefaults), so a value given by
// one slide stays in force for the following slides until another slide gives a new one.
#include <memory>
#include <string>

#include "app/MusicPlayer.h"
#include "platform/gui/Label.h"
#include "platform/runtime/StringList.h"
#include "platform/system/FontCharset.h"
#include "transitions/TransitionType.h"
#include "xml/Options.h"
#include "xml/XMLIni.h"

class TSlideTable;

// Where the caption runs: along the top or the bottom edge of the picture.
enum class TCommentPosition : uint8_t { alTop, alBottom };

class TMainOptions : public TPropertySaver {
public:
  PUBLISHED_CLASS(TMainOptions)
  TMainOptions();
  void SetDefaults() override;

  TTransitionType Transition = iettNone;  // 0: none chosen
  bool Use = false;                       // a slide's own background and interval are in force
  bool Loop = false;                      // (project) start again after the last slide
  TColor BackgroundColor = 0;  // black
  int32_t TimerInterval = 4;              // seconds from one slide change to the next
  int32_t Duration = 1500;                // (project) milliseconds of every transition
};

class TFontOptions : public TPropertySaver {
public:
  PUBLISHED_CLASS(TFontOptions)
  TFontOptions();
  void SetDefaults() override;
  // Places and styles the caption; nothing when Use is off, except the character set, which says
  // how the caption's bytes read.
  void ApplyTo(TLabel& caption) const;

  bool Use = false;
  std::string FontName;  // empty: the label keeps its face
  TColor FontColor = 0x00FFFF;  // yellow
  int32_t FontSize = 12;  // points
  TCommentPosition Position = TCommentPosition::alTop;
  TAlignment Alignment = taCenter;
  // The code page the show's text is written in; DEFAULT_CHARSET (a show that does not say)
  // leaves the caption's character set as it is.
  TFontCharset Charset = DEFAULT_CHARSET;
};

class TProjectFontOptions : public TFontOptions {
public:
  PUBLISHED_CLASS(TProjectFontOptions)
  void SetDefaults() override;
};

// Sound options and the player of the project's music.
class TSoundOptions : public TPropertySaver, public TMusicPlayer {
public:
  PUBLISHED_CLASS(TSoundOptions)
  TSoundOptions(TAudioLibrary* library, TPoster post = {});
  void SetDefaults() override;
  // Reads the current record's "Music" field as the track list.
  void LoadMusic(TSlideTable& table);
  using TMusicPlayer::LoadMusic;

  bool Use = false;  // loaded and kept; nothing reads it
  // Track names as an option text gives them; the music container replaces them.
  std::unique_ptr<TStringList> MusicList = std::make_unique<TStringList>();
};

// The key/value store over the current record's option text, with the stream under it (the
// store may write its tree back into the stream, so the stream outlives it).
struct TOptionsIni {
  std::unique_ptr<TStringStream> Stream;
  std::unique_ptr<TXMLIni> Store;
  TXMLIni& Ini() { return *Store; }
};
TOptionsIni OpenOptionsIni(TSlideTable& table);
// The character set a record's option text gives its caption, as the slideshow reads it;
// DEFAULT_CHARSET when the text names none or cannot be read.
TFontCharset CaptionCharsetOf(const std::string& optionsText);

const TEnumInfo& TransitionTypeInfo();
