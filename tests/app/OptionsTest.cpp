/*
 * Loads option classes from XML text through TXMLIni and checks what each load changes. The cases
 * cover fields a text leaves out, the defaults when an element is missing, how a failed load
 * resets some fields but keeps others, and how project and slide font options combine when both
 * are applied to one TLabel.
 */
#include "app/Options.h"

#include <gtest/gtest.h>

namespace {

// Returns LoadFromIni's result, which is false when a value in the text cannot be read.
bool Load(TPropertySaver& saver, const std::string& text) {
  TStringStream stream(text);
  auto ini = TXMLIni::CreateFromStream(stream);
  return saver.LoadFromIni(*ini);
}

// The second text names only Transition, so the values from the first load stay. A text with no
// TMainOptions element turns Use off but keeps the rest.
TEST(OptionClasses, ASlideLoadChangesOnlyWhatItsTextGives) {
  TMainOptions slide;
  ASSERT_TRUE(Load(slide, R"(<Options><TMainOptions Use="True" TimerInterval="9" BackgroundColor="255"/></Options>)"));
  ASSERT_TRUE(Load(slide, R"(<Options><TMainOptions Transition="iettCrossDissolve"/></Options>)"));
  EXPECT_EQ(slide.Transition, iettCrossDissolve);
  EXPECT_TRUE(slide.Use);
  EXPECT_EQ(slide.TimerInterval, 9);
  EXPECT_EQ(slide.BackgroundColor, 255);
  // No element at all: only Use goes back.
  ASSERT_TRUE(Load(slide, "<Options/>"));
  EXPECT_FALSE(slide.Use);
  EXPECT_EQ(slide.Transition, iettCrossDissolve);
  EXPECT_EQ(slide.TimerInterval, 9);
}

// An empty text gives no element, yet project font options stay in use with their first values.
TEST(OptionClasses, ProjectFontWithoutAnElementIsInUseWithItsFirstValues) {
  TProjectFontOptions font;
  ASSERT_TRUE(Load(font, ""));
  EXPECT_TRUE(font.Use);
  EXPECT_EQ(font.FontName, "");
  EXPECT_EQ(font.FontColor, 0x00FFFF);
  EXPECT_EQ(font.FontSize, 12);
  EXPECT_EQ(font.Position, TCommentPosition::alTop);
  EXPECT_EQ(font.Alignment, taCenter);
  TLabel caption(nullptr, nullptr);
  font.ApplyTo(caption);
  EXPECT_EQ(caption.Font().Name, "Tahoma");  // an empty face name keeps the label's
  EXPECT_EQ(caption.Align(), alTop);
  EXPECT_EQ(caption.Alignment(), taCenter);
}

// The first case reads FontSize 20 before the bad Position fails, so 20 stays. In the second case
// FontSize itself fails and keeps 12. Either way Use goes back to false and LastError says why.
TEST(OptionClasses, ABadValueFailsTheLoadKeepingWhatWasReadBefore) {
  const struct {
    const char* Text;
    int32_t FontSize;
  } cases[] = {
      {R"(<Options><FontOptions Use="True" FontSize="20" Position="alMiddle"/></Options>)", 20},
      {R"(<Options><FontOptions Use="True" FontSize="big"/></Options>)", 12},
  };
  for (const auto& c : cases) {
    TFontOptions font;
    EXPECT_FALSE(Load(font, c.Text)) << c.Text;
    EXPECT_FALSE(font.Use) << "SetDefaults ran";
    EXPECT_EQ(font.FontSize, c.FontSize);
    EXPECT_FALSE(font.LastError().empty());
  }
}

// Random "Maybe" fails the second load: Use turns off and the track index goes back to 0, while
// RepeatMusic keeps True from the first load.
TEST(OptionClasses, SoundOptionsFailedLoadGoesBackToTheFirstTrack) {
  TSoundOptions sound(nullptr);
  ASSERT_TRUE(Load(sound, R"(<Options><TSoundOptions Random="True" RepeatMusic="True"/></Options>)"));
  EXPECT_TRUE(sound.Random());
  EXPECT_TRUE(sound.RepeatMusic());
  EXPECT_FALSE(Load(sound, R"(<Options><TSoundOptions Use="True" Random="Maybe"/></Options>)"));
  EXPECT_FALSE(sound.Use);
  EXPECT_EQ(sound.CurrentIndex(), 0);
  EXPECT_TRUE(sound.RepeatMusic());
}

}  // namespace

// The character set a show records tells the caption how its bytes read: the project's holds
// whether or not its font is in use, and a slide that does not name one keeps it.
TEST(OptionClasses, TheRecordedCharsetReachesTheCaption) {
  // The project options are applied first and the slide's after, so a Charset the slide names
  // takes the place of the project's. A slide that names none leaves the project's charset on the
  // caption.
  const struct {
    const char* Name;
    const char* Project;
    const char* Slide;
    TFontCharset Expected;
  } cases[] = {
      {"not recorded", R"(<Options><FontOptions Use="True"/></Options>)", "<Options/>", DEFAULT_CHARSET},
      {"recorded", R"(<Options><FontOptions Use="True" Charset="204"/></Options>)", "<Options/>", RUSSIAN_CHARSET},
      {"font not in use", R"(<Options><FontOptions Use="False" Charset="204"/></Options>)", "<Options/>",
       RUSSIAN_CHARSET},
      {"slide says nothing", R"(<Options><FontOptions Use="True" Charset="204"/></Options>)",
       R"(<Options><FontOptions Use="True" FontSize="30"/></Options>)", RUSSIAN_CHARSET},
      {"slide names its own", R"(<Options><FontOptions Use="True" Charset="204"/></Options>)",
       R"(<Options><FontOptions Use="True" Charset="161"/></Options>)", GREEK_CHARSET},
  };
  for (const auto& c : cases) {
    TProjectFontOptions project;
    TFontOptions slide;
    ASSERT_TRUE(Load(project, c.Project)) << c.Name;
    ASSERT_TRUE(Load(slide, c.Slide)) << c.Name;
    TLabel caption(nullptr, nullptr);
    project.ApplyTo(caption);
    slide.ApplyTo(caption);
    EXPECT_EQ(caption.Font().Charset, c.Expected) << c.Name;
  }
}
