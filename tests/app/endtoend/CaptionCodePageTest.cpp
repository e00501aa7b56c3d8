// A show keeps the code page its captions were written in: made under a Cyrillic locale, it
// draws its caption the same under an English locale as under its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

// One slide with a Cyrillic caption, made by makeshow under LANG=ru_RU.UTF-8; it stays on screen
// (a minute a slide, looping).
std::string MakeRussianShow() {
  fs::path dir = PackedDir();
  fs::create_directories(dir);
  std::ofstream(dir / "cyrillic-captions.txt") << "hopper.jpg=\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
                                                  "\xD0\xBC\xD0\xB8\xD1\x80\n";  // "Привет мир"
  const std::string out = (dir / "russian-show").string();
  fs::remove(out);
  std::string env;
  for (const auto& [name, value] : Locale("ru_RU.UTF-8")) env += name + "='" + value + "' ";
  const std::string cmd = "env " + env + MAKESHOW + " -q -o " + out + " --exe " + SLIDESHOW + " --audio-library " +
                          AUDIO_LIBRARY + " --interval 60 --loop --duration 200 --background '#802010' --font-size 28" +
                          " --caption-bottom --captions " + (dir / "cyrillic-captions.txt").string() + " " + Jpeg +
                          "hopper.jpg 2>" + (dir / "russian-makeshow.log").string();
  return Shell(cmd) == 0 ? out : std::string();
}

// The screen once the slide is drawn and the transition over: two shots in a row alike.
bool SettledScreen(const std::string& display, const std::string& show, const std::string& lang, TScreenShot& shot) {
  TShowProcess process(show, display, {}, Locale(lang));
  if (Shell("DISPLAY=" + display + " timeout 90 xdotool search --sync --onlyvisible --name '^Slideshow$' >/dev/null 2>&1") != 0)
    return false;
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

TEST(CaptionCodePage, AShowMadeUnderOneLocaleDrawsItsCaptionAsWrittenUnderAnother) {
  TXvfbDisplay display;
  if (!display.Ok()) GTEST_SKIP() << "Xvfb is not available";
  const std::string show = MakeRussianShow();
  if (show.empty()) {
    std::ifstream log(PackedDir() / "russian-makeshow.log");
    std::string why((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    FAIL() << "makeshow failed: " << why;
  }
  TScreenShot own, english;
  ASSERT_TRUE(SettledScreen(display.Display(), show, "ru_RU.UTF-8", own)) << "the show drew its slide under ru_RU";
  ASSERT_TRUE(SettledScreen(display.Display(), show, "en_US.UTF-8", english)) << "the show drew its slide under en_US";
  ASSERT_EQ(own.Width, english.Width);
  ASSERT_EQ(own.Height, english.Height);
  int differing = 0;
  for (int y = 0; y < own.Height; ++y)
    for (int x = 0; x < own.Width; ++x)
      if (!std::equal(own.At(x, y), own.At(x, y) + 3, english.At(x, y))) ++differing;
  EXPECT_EQ(differing, 0) << "pixels that differ between the show played under ru_RU and under en_US";
}

}  // namespace
