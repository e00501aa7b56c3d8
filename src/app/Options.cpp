/*
 * Describes which fields of each option class are published, and under which names, so
 * TPropertySaver can load them from the record's option text, and adds what each class does with
 * its values. Each StaticClassInfo builds its table once, chained to its parent's table.
 * TSoundOptions joins those published properties to a TMusicPlayer, and OpenOptionsIni and
 * CaptionCharsetOf open a record's option text for reading.
 */
#include "app/Options.h"

#include "app/SlideShow.h"

const TEnumInfo& TransitionTypeInfo() {
  // Built once on first use: the transition names are joined with commas in the order
  // TransitionTypeNames gives them, so the names a and b give "a,b".
  static const TEnumInfo info = [] {
    std::string names;
    for (const char* name : TransitionTypeNames()) {
      if (!names.empty()) names += ',';
      names += name;
    }
    return TEnumInfo("TTransitionType", names);
  }();
  return info;
}

namespace {

const TEnumInfo& CommentPositionInfo() {
  // The names follow the declaration order of TCommentPosition, alTop then alBottom.
  static const TEnumInfo info("TCommentPosition", {"alTop", "alBottom"});
  return info;
}

const TEnumInfo& AlignmentInfo() {
  static const TEnumInfo info("TAlignment", {"taLeftJustify", "taRightJustify", "taCenter"});
  return info;
}

}  // namespace

// ---- TMainOptions ----

const TClassInfo& TMainOptions::StaticClassInfo() {
  static const TClassInfo info = TClassInfo("TMainOptions", &TPropertySaver::StaticClassInfo())
                                     .Enum("Transition", TransitionTypeInfo(), &TMainOptions::Transition)
                                     .Bool("Use", &TMainOptions::Use)
                                     .Bool("Loop", &TMainOptions::Loop)
                                     .Int("BackgroundColor", &TMainOptions::BackgroundColor)
                                     .Int("TimerInterval", &TMainOptions::TimerInterval)
                                     .Int("Duration", &TMainOptions::Duration);
  return info;
}

TMainOptions::TMainOptions() = default;

void TMainOptions::SetDefaults() {
  TPropertySaver::SetDefaults();
  Use = false;
}

// ---- TFontOptions ----

const TClassInfo& TFontOptions::StaticClassInfo() {
  static const TClassInfo info = TClassInfo("TFontOptions", &TPropertySaver::StaticClassInfo())
                                     .Bool("Use", &TFontOptions::Use)
                                     .Str("FontName", &TFontOptions::FontName)
                                     .Int("FontColor", &TFontOptions::FontColor)
                                     .Int("FontSize", &TFontOptions::FontSize)
                                     .Enum("Position", CommentPositionInfo(), &TFontOptions::Position)
                                     .Enum("Alignment", AlignmentInfo(), &TFontOptions::Alignment)
                                     .Int("Charset", &TFontOptions::Charset);
  return info;
}

// Its element in the option text is named FontOptions rather than after the class.
TFontOptions::TFontOptions() { SetPath("FontOptions"); }

void TFontOptions::SetDefaults() {
  TPropertySaver::SetDefaults();
  Use = false;
}

void TFontOptions::ApplyTo(TLabel& caption) const {
  if (Charset != DEFAULT_CHARSET) caption.SetFontCharset(Charset);
  if (!Use) return;
  // The option's own enum is mapped onto the label's align values, top or bottom.
  caption.SetAlign(Position == TCommentPosition::alTop ? alTop : alBottom);
  caption.SetAlignment(Alignment);
  caption.SetFontName(FontName);  // an empty name keeps the face
  caption.SetFontSize(FontSize);
  caption.SetFontColor(FontColor);
}

const TClassInfo& TProjectFontOptions::StaticClassInfo() {
  // Adds no properties: it publishes the same list as TFontOptions and differs only in
  // SetDefaults.
  static const TClassInfo info = TClassInfo("TProjectFontOptions", &TFontOptions::StaticClassInfo());
  return info;
}

void TProjectFontOptions::SetDefaults() {
  TFontOptions::SetDefaults();
  Use = true;
}

// ---- TSoundOptions ----

const TClassInfo& TSoundOptions::StaticClassInfo() {
  // Random and RepeatMusic live in TMusicPlayer behind getters and setters, so they are published
  // through accessor pairs as booleans stored as 1 or 0; any nonzero value loads as true.
  static const TClassInfo info =
      TClassInfo("TSoundOptions", &TPropertySaver::StaticClassInfo())
          .Bool("Use", &TSoundOptions::Use)
          .OrdinalAccessors<TSoundOptions>(
              "Random", TTypeKind::tkBoolean, &BooleanInfo(), [](const TSoundOptions& o) { return o.Random() ? 1 : 0; },
              [](TSoundOptions& o, int64_t v) { o.SetRandom(v != 0); })
          .OrdinalAccessors<TSoundOptions>(
              "RepeatMusic", TTypeKind::tkBoolean, &BooleanInfo(),
              [](const TSoundOptions& o) { return o.RepeatMusic() ? 1 : 0; },
              [](TSoundOptions& o, int64_t v) { o.SetRepeatMusic(v != 0); })
          .Object("MusicList", &TSoundOptions::MusicList);
  return info;
}

TSoundOptions::TSoundOptions(TAudioLibrary* library, TPoster post) : TMusicPlayer(library, std::move(post)) {}

void TSoundOptions::SetDefaults() {
  TPropertySaver::SetDefaults();
  Use = false;
  // A failed or missing load also sends the player back to the first track, besides clearing Use.
  ResetCurrentIndex();
}

void TSoundOptions::LoadMusic(TSlideTable& table) {
  std::unique_ptr<TStream> music = table.OpenBlob("Music");
  TMusicPlayer::LoadMusic(*music);
  // The list is rebuilt from the container's track names in container order, so names from the
  // option text are dropped, and a container cut short lists only its whole tracks.
  MusicList->Clear();
  for (const TMusicTrack& track : Tracks()) MusicList->Add(track.Name);
}

// ---- the option text of a record ----

TOptionsIni OpenOptionsIni(TSlideTable& table) {
  TOptionsIni result;
  result.Stream = std::make_unique<TStringStream>();
  std::unique_ptr<TStream> blob = table.OpenBlob("Options");
  result.Stream->CopyFrom(*blob, 0);
  // Rewound after the copy so the store parses from the start.
  result.Stream->SetPosition(0);
  result.Store = TXMLIni::CreateFromStream(*result.Stream);
  return result;
}

TFontCharset CaptionCharsetOf(const std::string& optionsText) {
  try {
    TStringStream stream(optionsText);
    std::unique_ptr<TXMLIni> ini = TXMLIni::CreateFromStream(stream);
    // A fresh object with its declared defaults, so a text without a character set yields
    // DEFAULT_CHARSET.
    TFontOptions font;
    font.LoadFromIni(*ini);
    return font.Charset;
  } catch (const std::exception&) {
    return DEFAULT_CHARSET;  // a damaged option text: the slideshow keeps its character set too
  }
}
