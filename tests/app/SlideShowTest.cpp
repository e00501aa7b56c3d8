// The slideshow's logic over fakes: a table of records, a view that logs what it is asked to
// do, and a host whose close asks the show first. Each case runs a command sequence and
// compares what is on screen after every step.
#include "app/SlideShow.h"

#include "app/Options.h"
#include "app/ProgramName.h"

#include <gtest/gtest.h>

#include "platform/gui/Application.h"
#include "platform/gui/Fonts.h"
#include "platform/runtime/Random.h"
#include "app/MusicContainer.h"
#include "support/FakeAudioLibrary.h"
#include "support/MemorySlideTable.h"

namespace {

using TRecord = TSlideRecord;
using TFakeTable = TMemorySlideTable;

class TFakeView : public TSlideView {
public:
  void CaptureTransitionSource() override { ++Captures; }
  void LoadJpeg(TStream& stream) override {
    Shown.assign(static_cast<size_t>(stream.Size()), ' ');
    stream.ReadBuffer(Shown.data(), stream.Size());
  }
  void StartTransition(TTransitionType effect, int durationMs) override {
    Effect = effect;
    Duration = durationMs;
  }
  void SetBackground(TColor color) override { Background = color; }
  std::string Shown;
  int Effect = -1;  // -1: no transition since the last look
  int Duration = 0;
  int Captures = 0;
  TColor Background = -1;
};

class TFakeHost : public TSlideHost {
public:
  void Close() override {
    ++Asked;
    bool canClose = true;
    Show->CloseQuery(canClose);
    if (!canClose) return;
    Show->Closed();
    Closed = true;
  }
  TSlideShow* Show = nullptr;
  int Asked = 0;
  bool Closed = false;
};

struct TShowRig {
  TFakeTable Table;
  TFakeView View;
  TFakeHost Host;
  TLabel Caption{nullptr, nullptr};
  TTimer Timer;
  TSlideShow Show;
  bool PauseMark = false;

  TShowRig(std::vector<TRecord> records, bool saverMode = false, TAudioLibrary* audio = nullptr,
           std::string music = {})
      : Table(std::move(records), std::move(music)), Show(nullptr, Table, View, Host, Caption, Timer, audio) {
    Timer.SetInterval(3000);
    Host.Show = &Show;
    Show.SetSaverMode(saverMode);
  }

  // S start, T tick, > next image, < previous image, P pause item, X close item, k typed key,
  // m mouse button; after each: "<picture>|<caption>|<interval>|<effect>" or "closed".
  std::string Run(const std::string& commands) {
    std::string trace;
    for (char c : commands) {
      switch (c) {
        case 'S': Show.Start(); break;
        case 'T': Show.TimerTick(); break;
        case '>': Show.NextImage(); break;
        case '<': Show.PrevImage(); break;
        case 'P': PauseMark = !PauseMark; Show.Pause(PauseMark); break;
        case 'X': Show.ClosePreview(); break;
        case 'k': Show.PictureKeyPress('a'); break;
        case 'm': Show.PictureMouseButton(); break;
        default: ADD_FAILURE() << "unknown command " << c;
      }
      if (!trace.empty()) trace += ' ';
      if (Host.Closed) {
        trace += "closed";
        break;
      }
      trace += View.Shown + "|" + Caption.Caption() + "|" + std::to_string(Timer.Interval()) + "|" +
               (View.Effect < 0 ? "-" : std::to_string(View.Effect));
      View.Effect = -1;
    }
    return trace;
  }
};

std::string Main(const std::string& attributes) { return "<Options><TMainOptions " + attributes + "/></Options>"; }

const std::string Project = Main(R"(Transition="iettFadeOut" TimerInterval="7" Duration="500")");
const std::string ProjectLoop = Main(R"(Transition="iettFadeOut" TimerInterval="7" Duration="500" Loop="True")");

struct TShowCase {
  const char* Name;
  std::vector<TRecord> Records;
  std::string Commands;
  std::string Expected;
};

const TShowCase ShowCases[] = {
    {"TwoSlidesNoLoopEndsAfterTheLast",
     {{Project, "", ""}, {"", "one", "First"}, {"", "two", "Second"}},
     "STT",
     "one|First|4000|2 two|Second|7000|2 closed"},
    {"LoopStartsAgainAtSlideOne",
     {{ProjectLoop, "", ""}, {"", "one", "First"}, {"", "two", "Second"}},
     "STTT",
     "one|First|4000|2 two|Second|7000|2 one|First|7000|2 two|Second|7000|2"},
    {"SlideTransitionWinsAndStaysForSlidesWithoutOne",
     {{Project, "", ""},
      {Main(R"(Transition="iettCrossDissolve")"), "one", "a"},
      {"", "two", "b"},
      {Main(R"(Transition="iettNone" Use="True" TimerInterval="2")"), "three", "c"}},
     "STT",
     "one|a|4000|1 two|b|7000|1 three|c|2000|2"},
    {"FirstSlideWithoutIntervalIsShownFourSeconds",
     {{Main(R"(TimerInterval="9" Transition="iettFadeOut")"), "", ""}, {"", "one", "x"}, {"", "two", "y"}},
     "ST",
     "one|x|4000|2 two|y|9000|2"},
    {"PreviousOnFirstSecondAndLastSlide",
     {{Project, "", ""}, {"", "one", "1"}, {"", "two", "2"}, {"", "three", "3"}},
     "S<T<TT<",
     "one|1|4000|2 one|1|4000|- two|2|7000|2 one|1|7000|2 two|2|7000|2 three|3|7000|2 two|2|7000|2"},
    {"PausedOnTheLastSlideNextShowsItAgain",
     {{Project, "", ""}, {"", "one", "1"}, {"", "two", "2"}},
     "STP>>",
     "one|1|4000|2 two|2|7000|2 two|2|7000|- two|2|7000|- two|2|7000|-"},
    {"PauseStopsTransitionsAndResumes",
     {{ProjectLoop, "", ""}, {"", "one", "1"}, {"", "two", "2"}},
     "SP>P>",
     "one|1|4000|2 one|1|4000|- two|2|7000|- two|2|7000|- one|1|7000|2"},
    {"ProjectRecordAloneIsTheOnlySlide",
     {{Project + "", "project", "p"}},
     "ST",
     "project|p|7000|2 closed"},
    // A slide that cannot be read is passed over whole: neither its caption nor the picture
    // before it under that caption; the next good slide comes in the same tick.
    {"DamagedPictureIsSkippedWithItsCaption",
     {{Project, "", ""}, {"", "one", "1"}, {"", "DAMAGED", "2"}, {"", "three", "3"}},
     "STT",
     "one|1|4000|2 three|3|7000|2 closed"},
    {"DamagedCaptionIsSkippedWithItsPicture",
     {{Project, "", ""}, {"", "one", "1"}, {"", "two", "DAMAGED"}, {"", "three", "3"}},
     "ST",
     "one|1|4000|2 three|3|7000|2"},
    {"DamagedOptionsAreSkippedWithTheSlide",
     {{Project, "", ""}, {"", "one", "1"}, {"DAMAGED", "two", "2"}, {"", "three", "3"}},
     "ST",
     "one|1|4000|2 three|3|7000|2"},
    {"DamagedFirstPictureIsSkippedAtTheStart",
     {{Project, "", ""}, {"", "DAMAGED", "1"}, {"", "two", "2"}},
     "ST",
     "two|2|4000|2 closed"},
    {"DamagedLastSlideEndsTheShowWithoutLoop",
     {{Project, "", ""}, {"", "one", "1"}, {"", "DAMAGED", "2"}},
     "ST",
     "one|1|4000|2 closed"},
    {"DamagedSlidesAtTheEndOfALoopGoOnWithTheFirst",
     {{ProjectLoop, "", ""}, {"", "one", "1"}, {"", "two", "2"}, {"", "DAMAGED", "3"}, {"", "DAMAGED", "4"}},
     "STTT",
     "one|1|4000|2 two|2|7000|2 one|1|7000|2 two|2|7000|2"},
    {"NegativeIntervalStopsTheTimerRatherThanWrapping",
     {{Main(R"(TimerInterval="-5" Transition="iettFadeOut")"), "", ""}, {"", "one", "1"}, {"", "two", "2"}},
     "ST",
     "one|1|4000|2 two|2|0|2"},
    {"HugeIntervalIsTheLongestTheTimerHolds",
     {{Main(R"(TimerInterval="2000000000" Transition="iettFadeOut")"), "", ""}, {"", "one", "1"}, {"", "two", "2"}},
     "ST",
     "one|1|4000|2 two|2|4294967295|2"},
    {"OutsideSaverModeKeysAndButtonsDoNotClose",
     {{Project, "", ""}, {"", "one", "1"}, {"", "two", "2"}},
     "SkmX",
     "one|1|4000|2 one|1|4000|- one|1|4000|- closed"},
};

class SlideShowRuns : public ::testing::TestWithParam<TShowCase> {};

TEST_P(SlideShowRuns, ShowsTheExpectedSlides) {
  TShowRig rig(GetParam().Records);
  EXPECT_EQ(rig.Run(GetParam().Commands), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlideShowRuns, ::testing::ValuesIn(ShowCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SlideShow, AnUnreadableSlideIsReportedOnceInALoopingShow) {
  TShowRig rig({{ProjectLoop, "", ""}, {"", "one", "1"}, {"", "DAMAGED", "2"}, {"", "three", "3"}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.Run("STTTTT"), "one|1|4000|2 three|3|7000|2 one|1|7000|2 three|3|7000|2 one|1|7000|2 three|3|7000|2");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            ProgramName() + ": slide 2 cannot be read, the show may be damaged; it is skipped (Blob CRC error)\n");
}

// Not one slide can be read: the start says so (the program then shows "No data!") and leaves
// the screen as it was, looping or not.
TEST(SlideShow, NotOneReadableSlideRaisesAtTheStartAndDrawsNothing) {
  for (const std::string& project : {Project, ProjectLoop}) {
    TShowRig rig({{project, "", ""}, {"", "DAMAGED", "1"}, {"DAMAGED", "two", "2"}, {"", "three", "DAMAGED"}});
    testing::internal::CaptureStderr();
    EXPECT_THROW(rig.Show.Start(), ENoReadableSlide);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("slide 3 cannot be read"), std::string::npos);
    EXPECT_EQ(rig.View.Shown, "");
    EXPECT_EQ(rig.View.Effect, -1);
    EXPECT_EQ(rig.Caption.Caption(), "");
  }
}

// A damaged table whose cursor stops moving forward: the search for a readable slide still ends,
// after one try a record, at the start and on a tick.
class TStuckTable : public TMemorySlideTable {
public:
  TStuckTable(std::vector<TSlideRecord> records, int stuckAt) : TMemorySlideTable(std::move(records)), FStuckAt(stuckAt) {}
  void Next() override {
    if (RecNo() < FStuckAt) TMemorySlideTable::Next();
  }

private:
  int FStuckAt;
};

TEST(SlideShow, ATableWhoseCursorStopsMovingStillEndsTheSearchForASlide) {
  TFakeView view;
  TFakeHost host;
  TLabel caption{nullptr, nullptr};
  TTimer timer;
  const std::vector<TSlideRecord> records{{ProjectLoop, "", ""}, {"", "one", "1"}, {"", "DAMAGED", "2"}, {"", "three", "3"}};
  testing::internal::CaptureStderr();
  {
    // Stuck on the first slide, which cannot be read here.
    std::vector<TSlideRecord> damaged = records;
    damaged[1].Image = "DAMAGED";
    TStuckTable stuckOnDamaged(damaged, 2);
    TSlideShow show(nullptr, stuckOnDamaged, view, host, caption, timer, nullptr);
    host.Show = &show;
    EXPECT_THROW(show.Start(), ENoReadableSlide);
  }
  {
    TStuckTable table(records, 3);  // the first slide shows; the cursor then stays on slide 2
    TSlideShow show(nullptr, table, view, host, caption, timer, nullptr);
    host.Show = &show;
    show.Start();
    EXPECT_EQ(view.Shown, "one");
    show.TimerTick();
    EXPECT_EQ(view.Shown, "one") << "the screen keeps what it shows";
  }
  testing::internal::GetCapturedStderr();
}

TEST(SlideShow, WithoutATransitionAnywhereEachChangeDrawsOneFrom1To29) {
  TShowRig rig({{Main(R"(TimerInterval="1")"), "", ""}, {"", "one", "1"}, {"", "two", "2"}});
  RandSeed = 42;
  uint32_t first = Random(29) + 1;
  uint32_t second = Random(29) + 1;
  RandSeed = 42;
  EXPECT_EQ(rig.Run("ST"), "one|1|4000|" + std::to_string(first) + " two|2|1000|" + std::to_string(second));
}

// A cut to the show's first picture captures no screen to go from (there is none yet); every
// later change does, and so does a pan/zoom, whose first picture is a transition of its own.
TEST(SlideShow, OnlyACutToTheFirstPictureCapturesNothing) {
  const struct {
    std::string Project;
    std::string FirstSlideOptions;
    int CapturesAtStart;
  } cases[] = {
      {Main(R"(Transition="iettFadeOut" Duration="0")"), "", 0},
      {Main(R"(Transition="iettFadeOut" Duration="-5")"), "", 0},
      {Main(R"(Duration="0")"), "", 0},  // an effect drawn at random
      {Main(R"(Transition="iettFadeOut" Duration="500")"), "", 1},
      {Main(R"(Transition="iettPanZoom" Duration="0")"), "", 1},
      {Main(R"(Transition="iettFadeOut" Duration="0")"), Main(R"(Transition="iettPanZoom")"), 1},
  };
  for (const auto& c : cases) {
    TShowRig rig({{c.Project, "", ""}, {c.FirstSlideOptions, "one", "1"}, {"", "two", "2"}});
    rig.Show.Start();
    EXPECT_EQ(rig.View.Captures, c.CapturesAtStart) << c.Project << c.FirstSlideOptions;
    EXPECT_NE(rig.View.Effect, -1) << "the first picture still has its transition, a cut";
    rig.Show.TimerTick();
    EXPECT_EQ(rig.View.Captures, c.CapturesAtStart + 1) << c.Project << c.FirstSlideOptions;
  }
}

TEST(SlideShow, InSaverModeATypedKeyOrAButtonCloses) {
  for (const char* commands : {"Sk", "Sm", "SX"}) {
    TShowRig rig({{Project, "", ""}, {"", "one", "1"}}, true);
    rig.Show.PasswordCheck = [] { return true; };
    EXPECT_EQ(rig.Run(commands), "one|1|4000|2 closed") << commands;
    EXPECT_EQ(TScreen::Cursor(), crDefault);
  }
}

TEST(SlideShow, ARefusedCloseKeepsTheLastSlideAndEveryTickAsksAgain) {
  TShowRig rig({{Project, "", ""}, {"", "one", "1"}, {"", "two", "2"}}, true);
  int checks = 0;
  rig.Show.PasswordCheck = [&] { return ++checks >= 3; };
  rig.Show.Tag = 7;
  EXPECT_EQ(rig.Run("STTTT"), "one|1|4000|2 two|2|7000|2 two|2|7000|- two|2|7000|- closed");
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(rig.Show.Tag, 0);
}

TEST(SlideShow, TheProjectsMusicStartsWithTheShowAndStopsForGoodWhenItCloses) {
  TFakeAudioLibrary audio;
  std::vector<uint8_t> music = WriteMusicContainer({{"a.ogg", {'A'}}, {"b.ogg", {'B'}}});
  TShowRig rig({{Main(R"(Transition="iettFadeOut")") + "", "", ""}, {"", "one", "1"}, {"", "two", "2"}}, false, &audio,
               std::string(music.begin(), music.end()));
  rig.Run("S");
  EXPECT_EQ(audio.Played, "A");
  audio.EndTrack();
  EXPECT_EQ(audio.Played, "AB");
  uint32_t playing = audio.Playing;
  rig.Run("X");
  EXPECT_TRUE(rig.Host.Closed);
  // The ended track's stream went when the next one started; the playing one goes at the close.
  EXPECT_EQ(audio.Freed, (std::vector<uint32_t>{playing - 1, playing}));
  EXPECT_EQ(audio.Playing, 0u);
  audio.EndTrack();
  EXPECT_EQ(audio.Played, "AB") << "nothing starts after the close";
}

TEST(SlideShow, BackgroundAndCaptionFontFollowTheOptions) {
  TShowRig rig({{"<Options><TMainOptions BackgroundColor=\"255\"/><FontOptions Use=\"True\" FontSize=\"30\" FontName=\"DejaVu Serif\"/></Options>",
                 "", ""},
                {"<Options><TMainOptions Use=\"True\" BackgroundColor=\"$FF0000\"/>"
                 "<FontOptions Use=\"True\" Position=\"alBottom\" Alignment=\"taLeftJustify\"/></Options>",
                 "one", "1"},
                {"<Options><FontOptions Use=\"True\"/></Options>", "two", "2"}});
  rig.Run("S");
  EXPECT_EQ(rig.View.Background, 0xFF0000);
  EXPECT_EQ(rig.Caption.Align(), alBottom);
  EXPECT_EQ(rig.Caption.Alignment(), taLeftJustify);
  // The project's font is applied first, then the slide's, which wins; its empty face name
  // keeps the project's face.
  EXPECT_EQ(rig.Caption.Font().Size, 12);
  EXPECT_EQ(rig.Caption.Font().Name, "DejaVu Serif");
  rig.Run("T");
  // The slide gave no main options: the project's background. Its font element gives no
  // Position: the one of the slide before stays.
  EXPECT_EQ(rig.View.Background, 255);
  EXPECT_EQ(rig.Caption.Align(), alBottom);
}


// A show made under a Cyrillic locale records its character set: the caption reads in that code
// page whatever the player's locale; a show that records none reads in the player's.
TEST(SlideShow, TheCaptionReadsInTheCodePageTheShowRecords) {
  setenv("LC_ALL", "en_US.UTF-8", 1);  // the player: code page 1252
  const std::string privet = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет" in code page 1251
  const struct {
    const char* Project;
    const char* Drawn;
  } cases[] = {
      {"<Options><FontOptions Use=\"True\" Charset=\"204\"/></Options>", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"<Options><FontOptions Use=\"True\"/></Options>", "\xC3\x8F\xC3\xB0\xC3\xA8\xC3\xA2\xC3\xA5\xC3\xB2"},  // "Ïðèâåò"
  };
  for (const auto& c : cases) {
    TShowRig rig({{c.Project, "", ""}, {"", "one", privet}});
    rig.Run("S");
    EXPECT_EQ(rig.Caption.Caption(), privet);
    EXPECT_EQ(CaptionToUtf8(rig.Caption.Caption(), rig.Caption.Font().Charset), c.Drawn) << c.Project;
  }
}

// A show copied over the playing one: the next slide shown is read in the new show's code page
// (its project record read again), the show goes on from where it stood, and a new show that
// records none reads in the player's own again.
TEST(SlideShow, AShowReplacedWhilePlayingIsReadInItsOwnCodePage) {
  setenv("LC_ALL", "en_US.UTF-8", 1);  // the player: code page 1252
  const std::string loop = R"(<TMainOptions Transition="iettFadeOut" TimerInterval="7" Loop="True"/>)";
  const std::string japanese = "<Options>" + loop + R"(<FontOptions Use="True" Charset="128"/></Options>)";
  const std::string korean = "<Options>" + loop + R"(<FontOptions Use="True" Charset="129"/></Options>)";
  const std::string none = "<Options>" + loop + "</Options>";
  TShowRig rig({{japanese, "", ""}, {"", "one", "a"}, {"", "two", "b"}});
  EXPECT_EQ(rig.Run("S"), "one|a|4000|2");
  EXPECT_EQ(rig.Caption.Font().Charset, SHIFTJIS_CHARSET);
  rig.Table.Replace({{korean, "", ""}, {"", "three", "c"}, {"", "four", "d"}});
  EXPECT_EQ(rig.Run("T"), "four|d|7000|2");
  EXPECT_EQ(rig.Caption.Font().Charset, HANGEUL_CHARSET);
  EXPECT_EQ(rig.Run("T"), "three|c|7000|2");
  rig.Table.Replace({{none, "", ""}, {"", "five", "e"}, {"", "six", "f"}});
  EXPECT_EQ(rig.Run("T"), "six|f|7000|2");
  EXPECT_EQ(rig.Caption.Font().Charset, DEFAULT_CHARSET);
}

}  // namespace
