/*
 * Tests GatherShow, which checks the show settings, the picture files and folders, the captions
 * file and the music. It throws EMakeShowError with a message that names the path at fault, or
 * else returns the slides, the music and the option texts of the show. Most tests change one thing
 * in otherwise good settings and compare the exact message, through GatherError. The last ones
 * load the option texts back into the option classes and check colour parsing.
 */
#include "ShowContent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/MusicContainer.h"
#include "support/ScratchDir.h"
#include "app/Options.h"

namespace {

namespace fs = std::filesystem;

const std::string Jpeg = std::string(FIXTURES_DIR) + "/media/jpeg/";

using TScratch = TScratchDir;

// Turns a refusal into its message and success into "no error". Any other exception is not caught
// and fails the test.
std::string GatherError(const TShowSettings& s) {
  try {
    GatherShow(s);
  } catch (const EMakeShowError& e) {
    return e.Message();
  }
  return "no error";
}

TEST(MakeShowInput, RefusesWhatIsNoPictureWithAClearMessage) {
  TScratch scratch;
  std::string text = scratch.Write("notes.jpg", "just text");
  std::string cut = scratch.Write("cut.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "no end of image");
  std::string empty = scratch.Write("empty.jpg", "");
  std::string emptyDir = (scratch.Dir / "nothing").string();
  fs::create_directories(emptyDir);
  // hopper.jpg comes first in each case, so the refusal must come from the second entry and name
  // its path. A missing path is named by what exists around it: a missing parent folder, a
  // folder-like name, or a .jpg or other extension.
  const std::pair<std::string, std::string> cases[] = {
      {text, text + ": not a JPEG picture"},
      {cut, cut + ": not a readable JPEG picture: JPEG datastream contains no image"},
      {empty, empty + ": not a JPEG picture"},
      {emptyDir, emptyDir + ": no JPEG pictures in this folder"},
      // What is not there is named for what it was meant to be.
      {"/nonexistent/a.jpg", "/nonexistent/a.jpg: no such folder: /nonexistent"},
      {emptyDir + "/holiday", emptyDir + "/holiday: no such folder"},
      {emptyDir + "/holiday/", emptyDir + "/holiday/: no such folder"},
      {emptyDir + "/a.jpg", emptyDir + "/a.jpg: no such picture file"},
      {emptyDir + "/a.png", emptyDir + "/a.png: no such picture file or folder"},
  };
  for (const auto& [file, message] : cases) {
    TShowSettings s;
    s.Pictures = {Jpeg + "hopper.jpg", file};
    EXPECT_EQ(GatherError(s), message);
  }
}

TEST(MakeShowInput, RefusesBadSettings) {
  // Each limit is tested just past its ends: interval 1..3600, duration 0..60000, transition
  // 0..188 and font size 1..500.
  const std::pair<std::function<void(TShowSettings&)>, std::string> cases[] = {
      {[](TShowSettings& s) { s.Interval = 0; }, "the interval must be 1..3600 seconds"},
      {[](TShowSettings& s) { s.Interval = 3601; }, "the interval must be 1..3600 seconds"},
      {[](TShowSettings& s) { s.Duration = -1; }, "the duration must be 0..60000 milliseconds"},
      {[](TShowSettings& s) { s.Duration = 60001; }, "the duration must be 0..60000 milliseconds"},
      {[](TShowSettings& s) { s.Transition = 189; }, "transition out of range 0..188"},
      {[](TShowSettings& s) { s.FontSize = 0; }, "the caption font size must be 1..500 points"},
      {[](TShowSettings& s) { s.MusicFiles = {"/nonexistent.ogg"}; }, "/nonexistent.ogg: no such music file"},
      {[](TShowSettings& s) { s.Pictures.clear(); }, "no pictures given"},
  };
  for (const auto& [change, message] : cases) {
    TShowSettings s;
    s.Pictures = {Jpeg + "hopper.jpg"};
    change(s);
    EXPECT_EQ(GatherError(s), message);
  }
}

TEST(MakeShowInput, FolderGivesItsJpegsByNameWithTheirCaptions) {
  TScratch scratch;
  scratch.Copy(Jpeg + "testorig.jpg", "b.jpg");
  scratch.Copy(Jpeg + "hopper.jpg", "a.JPEG");
  scratch.Write("readme.txt", "not a picture, not taken");
  // A comment line, CRLF line ends and a blank line must all be taken. readme.txt is no picture
  // and gives no slide.
  std::string captions = scratch.Write("captions.txt", "# comment\r\na.JPEG=First \xC3\xA9t\xC3\xA9 \xE2\x82\xAC\r\n\r\nb.jpg=Second\n");
  TShowSettings s;
  s.Pictures = {scratch.Dir.string()};
  s.CaptionsFile = captions;
  std::vector<std::string> progress;
  TShowContent show = GatherShow(s, [&](size_t done, size_t total, const std::string&) {
    progress.push_back(std::to_string(done) + "/" + std::to_string(total));
  });
  ASSERT_EQ(show.Slides.size(), 2u);
  // The slides are ordered by name, and the extension is matched in any case, so "a.JPEG" comes
  // before "b.jpg".
  EXPECT_EQ(fs::path(show.Slides[0].SourceFile).filename(), "a.JPEG");
  EXPECT_EQ(show.Slides[0].Caption, "First \xE9t\xE9 \x80") << "UTF-8 in, code page 1252 stored";
  EXPECT_EQ(show.Slides[1].Caption, "Second");
  EXPECT_EQ(show.Slides[1].Size, fs::file_size(Jpeg + "testorig.jpg"));
  ASSERT_FALSE(progress.empty());
  // The progress callback ends at done equal to total.
  EXPECT_EQ(progress.back(), "2/2");
}

TEST(MakeShowInput, CaptionFileFaultsNameTheFileAndLine) {
  TScratch scratch;
  scratch.Copy(Jpeg + "hopper.jpg", "a.jpg");
  const std::string path = (scratch.Dir / "captions.txt").string();
  // 254 characters is the limit: one more is refused, and 254 after the prefix of the last case
  // pass.
  const std::string longest(254, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"a.jpg=ok\nbroken line\n", path + ":2: expected <file name>=<caption>"},
      {"a.jpg=\xE4\xB8\xAD\xE6\x96\x87\n", path + ":1: the caption holds '\xE4\xB8\xAD', which code page 1252 cannot store"},
      {"# Latin-1, not UTF-8\na.jpg=caf\xE9\n", path + ":2: the caption is not UTF-8 text"},
      {"a.jpg=one\n\na.jpg=two\n", path + ":3: 'a.jpg' has a caption already (line 1)"},
      {"a.jpg=one\nzzz.jpg=two\n", path + ":2: no picture named 'zzz.jpg' in the show"},
      {"a.jpg=" + longest + "x\n", path + ":1: the caption is longer than 254 characters"},
      {"\xEF\xBB\xBF" "a.jpg=" + longest + "\n", "no error"},
  };
  for (const auto& [text, message] : cases) {
    scratch.Write("captions.txt", text);
    TShowSettings s;
    s.Pictures = {scratch.Dir.string()};
    s.CaptionsFile = path;
    EXPECT_EQ(GatherError(s), message) << text;
  }
  // In a code page of two bytes a character, the limit is in bytes: 127 characters fit, 128 not.
  std::string japanese;
  for (int i = 0; i < 127; ++i) japanese += "\xE6\x97\xA5";  // 日
  // 127 characters make 254 bytes in code page 932, at the limit; one more makes 256, over it.
  for (const auto& [text, message] :
       {std::pair<std::string, std::string>{"a.jpg=" + japanese + "\n", "no error"},
        {"a.jpg=" + japanese + "\xE6\x97\xA5\n", path + ":1: the caption is longer than 254 bytes (256 in code page 932)"}}) {
    scratch.Write("captions.txt", text);
    TShowSettings s;
    s.Pictures = {scratch.Dir.string()};
    s.CaptionsFile = path;
    s.CodePage = 932;
    EXPECT_EQ(GatherError(s), message);
  }
  TShowSettings s;
  s.Pictures = {scratch.Dir.string()};
  s.CaptionsFile = scratch.Dir.string();
  // The captions path is checked before it is read: a folder and a missing file give different
  // messages.
  EXPECT_EQ(GatherError(s), scratch.Dir.string() + ": a folder, not a captions file");
  s.CaptionsFile = (scratch.Dir / "missing.txt").string();
  EXPECT_EQ(GatherError(s), s.CaptionsFile + ": the captions file cannot be read");
}

TEST(MakeShowInput, MusicIsOpenedThroughTheAudioLibraryBeforeAnythingIsWritten) {
  TScratch scratch;
  const std::string text = scratch.Write("notes.ogg", "just text, no sound");
  const std::pair<std::string, std::string> cases[] = {
      {text, text + ": not a music file the audio library can play"},
      {Jpeg + "hopper.jpg", Jpeg + "hopper.jpg: not a music file the audio library can play"},
      {scratch.Write("empty.ogg", ""), (scratch.Dir / "empty.ogg").string() + ": the music file is empty"},
      {scratch.Dir.string(), scratch.Dir.string() + ": a folder, not a music file"},
      {std::string(FIXTURES_DIR) + "/media/audio/house_lo.ogg", "no error"},
  };
  for (const auto& [file, message] : cases) {
    TShowSettings s;
    s.Pictures = {Jpeg + "hopper.jpg"};
    s.MusicFiles = {file};
    // Music is checked only by opening it with the audio library given. Without one, as in the
    // last case, GatherShow refuses instead of skipping the check.
    s.AudioLibrary = AUDIO_LIBRARY;
    EXPECT_EQ(GatherError(s), message);
  }
  TShowSettings s;
  s.Pictures = {Jpeg + "hopper.jpg"};
  s.MusicFiles = {text};
  EXPECT_EQ(GatherError(s), text + ": cannot be checked: no audio library to open it with (give --audio-library)");
}

TEST(MakeShowInput, BrokenPictureDataIsRefusedWithTheDecodersReason) {
  TScratch scratch;
  // Valid headers, then the entropy-coded data cut off.
  std::ifstream in(Jpeg + "testorig.jpg", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Half of a good file, so the headers parse and the image data runs out.
  std::string file = scratch.Write("broken.jpg", bytes.substr(0, bytes.size() / 2));
  // A frame header whose length disagrees with its contents.
  std::string header = bytes.substr(0, 2) + "\xFF\xC0\x00\x0B\x08\x00\x00\x00\x00\x01\x01\x11\x00\xFF\xD9";
  std::string noSize = scratch.Write("nosize.jpg", header);
  TShowSettings s;
  s.Pictures = {file};
  // The text after the last colon is the decoder's own message.
  EXPECT_EQ(GatherError(s), file + ": not a readable JPEG picture: Premature end of JPEG file");
  s.Pictures = {noSize};
  EXPECT_EQ(GatherError(s), noSize + ": not a readable JPEG picture: Bogus marker length");
}

TEST(MakeShowInput, OptionTextsLoadBackIntoTheOptionClasses) {
  TShowSettings s;
  s.Pictures = {Jpeg + "hopper.jpg"};
  s.Transition = iettCrossDissolve;
  s.Interval = 1;
  s.Duration = 700;
  s.Loop = true;
  // "#102030" is stored with its bytes reversed, as 0x302010, and comes back that way below.
  s.Background = ParseColor("#102030");
  s.FontName = "DejaVu Serif";
  s.CaptionAtBottom = true;
  s.MusicFiles = {std::string(FIXTURES_DIR) + "/media/audio/cbr.mp3"};
  s.AudioLibrary = AUDIO_LIBRARY;
  s.RepeatMusic = true;
  TShowContent show = GatherShow(s);

  // ProjectOptions is an XML ini text that the option classes load as they would load a saved
  // project.
  TStringStream stream(show.ProjectOptions);
  auto ini = TXMLIni::CreateFromStream(stream);
  TMainOptions main;
  TProjectFontOptions font;
  TSoundOptions sound(nullptr);
  EXPECT_TRUE(main.LoadFromIni(*ini));
  EXPECT_TRUE(font.LoadFromIni(*ini));
  EXPECT_TRUE(sound.LoadFromIni(*ini));
  EXPECT_EQ(main.Transition, iettCrossDissolve);
  EXPECT_EQ(main.TimerInterval, 1);
  EXPECT_EQ(main.Duration, 700);
  EXPECT_TRUE(main.Loop);
  EXPECT_EQ(main.BackgroundColor, 0x302010);
  EXPECT_EQ(font.FontName, "DejaVu Serif");
  EXPECT_EQ(font.Position, TCommentPosition::alBottom);
  EXPECT_TRUE(sound.RepeatMusic());
  EXPECT_EQ(sound.MusicList->Count(), 1);

  ASSERT_EQ(show.Music.size(), 1u);
  EXPECT_EQ(show.Music[0].Name, "cbr.mp3");
  EXPECT_EQ(show.Music[0].Size, fs::file_size(s.MusicFiles[0]));

  // Each slide times itself: its own interval, nothing else in force.
  TStringStream slideStream(show.Slides[0].Options);
  auto slideIni = TXMLIni::CreateFromStream(slideStream);
  TMainOptions slide;
  slide.LoadFromIni(*slideIni);
  EXPECT_EQ(slide.TimerInterval, 1);
  EXPECT_FALSE(slide.Use);
  EXPECT_EQ(slide.Transition, iettNone);
}

// The project's font options record the code page the show's text was written in.
TEST(MakeShowInput, TheShowRecordsTheCodePageOfItsText) {
  TScratch scratch;
  scratch.Copy(Jpeg + "hopper.jpg", "a.jpg");
  const std::string captions = scratch.Write("captions.txt", "a.jpg=\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n");
  const struct {
    int CodePage;
    TFontCharset Charset;
  } cases[] = {{1251, RUSSIAN_CHARSET}, {1252, ANSI_CHARSET},    {1250, EASTEUROPE_CHARSET}, {874, THAI_CHARSET},
               {932, SHIFTJIS_CHARSET}, {936, GB2312_CHARSET}, {949, HANGEUL_CHARSET},     {950, CHINESEBIG5_CHARSET}};
  // Captions are given only for 1251, whose UTF-8 caption must be stored as code page 1251 bytes.
  // Each code page must map to a charset and back again.
  for (const auto& c : cases) {
    TShowSettings s;
    s.Pictures = {scratch.Dir.string()};
    s.CodePage = c.CodePage;
    if (c.CodePage == 1251) s.CaptionsFile = captions;
    TShowContent show = GatherShow(s);
    TStringStream stream(show.ProjectOptions);
    auto ini = TXMLIni::CreateFromStream(stream);
    TProjectFontOptions font;
    ASSERT_TRUE(font.LoadFromIni(*ini));
    EXPECT_EQ(font.Charset, c.Charset) << c.CodePage;
    EXPECT_EQ(CodePageOfCharset(font.Charset), c.CodePage);
    if (c.CodePage == 1251) {
      EXPECT_EQ(show.Slides[0].Caption, "\xCF\xF0\xE8\xE2\xE5\xF2");
    }
  }
}

TEST(MakeShowInput, ColourForms) {
  const std::pair<const char*, int32_t> good[] = {{"#FF0000", 0x0000FF}, {"#0000ff", 0xFF0000}, {"$00FFFF", 0x00FFFF},
                                                  {"255", 255}, {" #102030 ", 0x302010}};
  // "#RRGGBB" is reversed into 0xBBGGRR, so "#FF0000" gives 0x0000FF. "$" hex and decimal are
  // taken as they are, and spaces around the text are ignored.
  for (auto [text, value] : good) EXPECT_EQ(ParseColor(text), value) << text;
  // Refused: a colour name, five hex digits, a negative number, and a "$" value above 0xFFFFFF.
  for (const char* bad : {"red", "#12345", "-1", "$1000000", ""}) EXPECT_THROW(ParseColor(bad), EMakeShowError) << bad;
}

}  // namespace
