// A show keeps the code page its captions were written in: made under a Russian, Japanese, Chinese
// or Korean locale, it draws its caption the same under an English locale as under its own, and
// the tools print its text as written.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "ShowProcess.h"
#include "support/XvfbDisplay.h"

namespace {

// The locale variables of a process: only LANG speaks (the locales need not be installed: the
// programs read the variables themselves).
std::vector<std::pair<std::string, std::string>> Locale(const std::string& lang) {
  return {{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LC_COLLATE", ""}, {"LANG", lang}};
}

// A show made by makeshow under LANG=<lang>, one slide with a caption in that language; it stays on
// screen (a minute a slide, looping). Empty when makeshow failed (its stderr is in <name>.log).
std::string MakeShowUnder(const std::string& lang, const std::string& caption, const std::string& name,
                          int interval = 60) {
  fs::path dir = PackedDir();
  fs::create_directories(dir);
  const fs::path captions = dir / (name + "-captions.txt");
  std::ofstream(captions) << "hopper.jpg=" << caption << "\n";
  const std::string out = (dir / name).string();
  fs::remove(out);
  std::string env;
  for (const auto& [variable, value] : Locale(lang)) env += variable + "='" + value + "' ";
  const std::string cmd = "env " + env + MAKESHOW + " -q -o " + out + " --exe " + SLIDESHOW + " --audio-library " +
                          AUDIO_LIBRARY + " --interval " + std::to_string(interval) + " --loop --duration 200 --background '#802010' --font-size 28" +
                          " --caption-bottom --captions " + captions.string() + " " + Jpeg + "hopper.jpg 2>" +
                          (dir / (name + ".log")).string();
  return Shell(cmd) == 0 ? out : std::string();
}

std::string MakeLogOf(const std::string& name) {
  std::ifstream log(PackedDir() / (name + ".log"));
  return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
}

// Standard output of a shell command.
std::string OutputOf(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}
// The screen once the slide is drawn and the transition over: two shots in a row alike.
bool SettledScreenOf(const std::string& display, TShowProcess& process, TScreenShot& shot) {
  TScreenShot before;
  return PollScreen(
      display, process,
      [&](const TScreenShot& s) {
        bool settled = s.CaptionPixels() > 30 && s.PictureSamples() > 10 && s.Rgb == before.Rgb;
        before = s;
        return settled;
      },
      std::chrono::seconds(60), shot);
}

bool WindowShown(const std::string& display) {
  return Shell("DISPLAY=" + display + " timeout 90 xdotool search --sync --onlyvisible --name '^Slideshow$' >/dev/null 2>&1") == 0;
}

bool SettledScreen(const std::string& display, const std::string& show, const std::string& lang, TScreenShot& shot) {
  TShowProcess process(show, display, {}, Locale(lang));
  return WindowShown(display) && SettledScreenOf(display, process, shot);
}

// The pixels in which two screenshots of one size differ.
int DifferingPixels(const TScreenShot& a, const TScreenShot& b) {
  int differing = 0;
  for (int y = 0; y < a.Height; ++y)
    for (int x = 0; x < a.Width; ++x)
      if (!std::equal(a.At(x, y), a.At(x, y) + 3, b.At(x, y))) ++differing;
  return differing;
}

struct TLanguageCase {
  const char* Lang;
  const char* Caption;  // UTF-8
  const char* Name;
};

// Cyrillic in a code page of one byte a character; Japanese, simplified and traditional Chinese
// and Korean in code pages of two (a trail byte may have the value of '\\', '_' or a letter:
// 表 is 0x95 0x5C in code page 932).
const TLanguageCase LanguageCases[] = {
    {"ru_RU.UTF-8", "Привет мир", "russian-show"},
    {"ja_JP.UTF-8", "日本の滝、冬の表_", "japanese-show"},
    {"zh_CN.UTF-8", "冬天的瀑布", "chinese-show"},
    {"zh_TW.UTF-8", "冬天的瀑布", "taiwanese-show"},
    {"ko_KR.UTF-8", "겨울 폭포", "korean-show"},
};

TEST(CaptionCodePage, AShowMadeUnderOneLocaleDrawsItsCaptionAsWrittenUnderAnother) {
  TXvfbDisplay display;
  if (!display.Ok()) GTEST_SKIP() << "Xvfb is not available";
  for (const TLanguageCase& c : LanguageCases) {
    SCOPED_TRACE(c.Lang);
    const std::string show = MakeShowUnder(c.Lang, c.Caption, c.Name);
    ASSERT_FALSE(show.empty()) << "makeshow failed: " << MakeLogOf(c.Name);
    TScreenShot own, english;
    ASSERT_TRUE(SettledScreen(display.Display(), show, c.Lang, own)) << "the show drew its slide under its own locale";
    ASSERT_TRUE(SettledScreen(display.Display(), show, "en_US.UTF-8", english)) << "the show drew its slide under en_US";
    ASSERT_EQ(own.Width, english.Width);
    ASSERT_EQ(own.Height, english.Height);
    EXPECT_EQ(DifferingPixels(own, english), 0)
        << "pixels that differ between the show played under its own locale and under en_US";
  }
}

// A show made under ko_KR copied over a playing show made under ja_JP: once the player moves on
// to the new slide it draws the Korean caption as the Korean show itself draws it, read in the
// new show's code page (949), not the old one's (932), and says nothing on stderr.
TEST(CaptionCodePage, AShowCopiedOverAPlayingOneIsReadInItsOwnCodePage) {
  TXvfbDisplay display;
  if (!display.Ok()) GTEST_SKIP() << "Xvfb is not available";
  // One slide each, shown again every two seconds.
  const std::string japanese = MakeShowUnder("ja_JP.UTF-8", "日本の滝、冬の表_", "copied-over-japanese", 2);
  const std::string korean = MakeShowUnder("ko_KR.UTF-8", "겨울 폭포", "copied-over-korean", 2);
  ASSERT_FALSE(japanese.empty()) << "makeshow failed: " << MakeLogOf("copied-over-japanese");
  ASSERT_FALSE(korean.empty()) << "makeshow failed: " << MakeLogOf("copied-over-korean");
  // Each played by the slideshow program as a file named on its command line: a show running as
  // its own program could not be written over.
  TScreenShot expected;
  {
    TShowProcess reference(SLIDESHOW, display.Display(), {korean}, Locale("en_US.UTF-8"));
    ASSERT_TRUE(WindowShown(display.Display()) && SettledScreenOf(display.Display(), reference, expected))
        << "the Korean show drew its slide";
  }
  const fs::path playing = PackedDir() / "copied-over-playing";
  fs::copy_file(japanese, playing, fs::copy_options::overwrite_existing);
  const fs::path errors = PackedDir() / "copied-over-errors.txt";
  TShowProcess player(SLIDESHOW, display.Display(), {playing.string()}, Locale("en_US.UTF-8"), errors.string());
  ASSERT_TRUE(WindowShown(display.Display()));
  TScreenShot shot;
  ASSERT_TRUE(SettledScreenOf(display.Display(), player, shot)) << "the Japanese show drew its slide";
  EXPECT_GT(DifferingPixels(shot, expected), 0) << "the two captions look alike";
  // Written over in place, as cp does, while the player plays.
  ASSERT_EQ(Shell("cp " + korean + " " + playing.string()), 0);
  const bool drawn = PollScreen(
      display.Display(), player, [&](const TScreenShot& s) { return DifferingPixels(s, expected) == 0; },
      std::chrono::seconds(60), shot);
  EXPECT_TRUE(drawn) << "the Korean caption was not drawn as the Korean show draws it (screen: "
                     << (PackedDir() / ("screen-" + std::to_string(player.Pid()) + ".ppm")).string() << ")";
  kill(player.Pid(), SIGTERM);
  EXPECT_EQ(player.WaitFor(std::chrono::seconds(60)), 0);
  std::ifstream in(errors);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "");
}

// The tools print a show's text as the show wrote it, under any locale: dbdump's records and the
// names sfs lists, of a show made (and given a file) under ru_RU, printed under C.
TEST(CaptionCodePage, TheToolsPrintAShowsTextInTheCodePageItWasWrittenIn) {
  const std::string show = MakeShowUnder("ru_RU.UTF-8", "Водопад зимой", "russian-tools-show");
  ASSERT_FALSE(show.empty()) << "makeshow failed: " << MakeLogOf("russian-tools-show");
  ASSERT_EQ(Shell("printf 'notes' | env LANG=ru_RU.UTF-8 LC_ALL= " + std::string(SFS) + " put " + show +
                  " 'Заметки\\Водопад.txt'"),
            0);
  const std::string under = "env LC_ALL=C LANG=C ";
  const std::string records = OutputOf(under + DBDUMP + " " + show + " Data");
  EXPECT_NE(records.find("\tВодопад зимой\t"), std::string::npos) << records;
  const std::string names = OutputOf(under + SFS + " ls " + show);
  EXPECT_NE(names.find("- 5 Заметки\\Водопад.txt\n"), std::string::npos) << names;
  // A name typed under C is read in the show's code page too.
  EXPECT_EQ(OutputOf(under + SFS + " get " + show + " 'Заметки/Водопад.txt'"), "notes");
  // A show made under ja_JP prints the same under en_US.
  const std::string japanese = MakeShowUnder("ja_JP.UTF-8", "日本の滝、冬の表_", "japanese-tools-show");
  ASSERT_FALSE(japanese.empty()) << "makeshow failed: " << MakeLogOf("japanese-tools-show");
  const std::string jaRecords = OutputOf("env LC_ALL=en_US.UTF-8 " + std::string(DBDUMP) + " " + japanese + " Data");
  EXPECT_NE(jaRecords.find("\t日本の滝、冬の表_\t"), std::string::npos) << jaRecords;
  // Names put into it under en_US are split in its code page: the trail byte '\\' of 表 (0x95
  // 0x5C in code page 932) is no separator.
  const std::string enUs = "env LC_ALL=en_US.UTF-8 ";
  ASSERT_EQ(Shell("printf 'hyo' | " + enUs + SFS + " put " + japanese + " '表\\予.txt'"), 0);
  const std::string jaNames = OutputOf(enUs + SFS + " ls " + japanese);
  EXPECT_NE(jaNames.find("d 0 表\n"), std::string::npos) << jaNames;
  EXPECT_NE(jaNames.find("- 3 表\\予.txt\n"), std::string::npos) << jaNames;
  EXPECT_EQ(OutputOf(enUs + SFS + " get " + japanese + " '表/予.txt'"), "hyo");
}

}  // namespace
