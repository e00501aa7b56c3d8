// The slideshow form on a real window (a private X server), over an in-memory table of real
// pictures: what the screen shows, when the show ends by itself, and which keys end it.
#include "app/PreviewForm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/gui/Application.h"
#include "support/MemorySlideTable.h"
#include "support/XvfbDisplay.h"
#include "transitions/extra/ExtraTransitions.h"

namespace {

using TRecord = TSlideRecord;
using TMemoryTable = TMemorySlideTable;

std::string Picture(const char* name) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/media/jpeg/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* const SlideOptions = R"(<Options><TMainOptions TimerInterval="1"/></Options>)";

std::vector<TRecord> TwoSlides(bool loop) {
  std::string project = std::string(R"(<Options><TMainOptions TimerInterval="1" Duration="200" BackgroundColor="$A04020" )") +
                        (loop ? R"(Loop="True" )" : "") +
                        R"(Transition="iettCrossDissolve"/><FontOptions Use="True" FontSize="28" Position="alBottom"/></Options>)";
  return {{project, "", ""},
          {SlideOptions, Picture("hopper.jpg"), "Grace"},
          {SlideOptions, Picture("testorig.jpg"), "Second"}};
}

class PreviewForm : public ::testing::Test {
protected:
  void SetUp() override {
    if (!FDisplay.Ok()) GTEST_SKIP() << "Xvfb is not available";
    FDisplay.Use();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  // Runs the loop until the form closes or the limit passes; the seconds it ran.
  double RunShow(TApplication& app, double limitSeconds) {
    TTimer* watchdog = new TTimer(&app);
    watchdog->SetInterval(static_cast<uint32_t>(limitSeconds * 1000));
    watchdog->OnTimer = [&](TComponent*) {
      FTimedOut = true;
      app.Terminate();
    };
    auto start = std::chrono::steady_clock::now();
    app.Run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  void At(TApplication& app, uint32_t ms, std::function<void()> work) {
    TTimer* t = new TTimer(&app);
    t->SetInterval(ms);
    t->OnTimer = [t, work](TComponent*) {
      t->SetEnabled(false);
      work();
    };
  }
  static void Key(TForm& form, SDL_Keycode sym, const char* text = nullptr) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = form.WindowId();
    e.key.keysym.sym = sym;
    SDL_PushEvent(&e);
    if (text != nullptr) {
      SDL_Event t{};
      t.type = SDL_TEXTINPUT;
      t.text.windowID = form.WindowId();
      SDL_strlcpy(t.text.text, text, sizeof t.text.text);
      SDL_PushEvent(&t);
    }
  }

  TXvfbDisplay FDisplay;
  bool FTimedOut = false;
};

TEST_F(PreviewForm, ShowsPictureOnBackgroundWithCaptionAndEndsAfterTheLastSlide) {
  TApplication app;
  app.Initialize();
  TMemoryTable table(TwoSlides(false));
  TPreviewForm* form = StartShow(table, true, false);
  ASSERT_TRUE(form->Visible());
  int w = 0, h = 0;
  std::vector<uint8_t> shot;
  At(app, 700, [&] { shot = form->ReadPixels(w, h); });
  double seconds = RunShow(app, 10);
  EXPECT_FALSE(FTimedOut);
  EXPECT_GT(seconds, 1.5);  // two one-second slides
  ASSERT_EQ(w, TScreen::Width());
  ASSERT_EQ(h, TScreen::Height());
  {
    // Kept beside the test for a look when a check fails.
    std::ofstream ppm(std::string(TEST_BINARY_DIR) + "/preview-form.ppm", std::ios::binary);
    ppm << "P6\n" << w << " " << h << "\n255\n";
    for (size_t i = 0; i < shot.size(); i += 3) ppm << shot[i + 2] << shot[i + 1] << shot[i];
  }
  auto px = [&](int x, int y) { return &shot[static_cast<size_t>((y * w + x) * 3)]; };
  // Background $A04020: blue A0, green 40, red 20.
  EXPECT_EQ(px(3, 3)[0], 0xA0);
  EXPECT_EQ(px(3, 3)[1], 0x40);
  EXPECT_EQ(px(3, 3)[2], 0x20);
  // The picture fills the height in the middle.
  int differs = 0;
  for (int y = h / 4; y < 3 * h / 4; y += 8)
    if (px(w / 2, y)[0] != 0xA0 || px(w / 2, y)[2] != 0x20) ++differs;
  EXPECT_GT(differs, 10);
  // The caption: yellow letters along the bottom edge.
  SDL_Rect r = form->Comment().DrawnRect();
  EXPECT_EQ(r.y + r.h, h);
  int yellow = 0;
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x)
      if (px(x, y)[2] > 200 && px(x, y)[1] > 200 && px(x, y)[0] < 90) ++yellow;
  EXPECT_GT(yellow, 30);
  EXPECT_EQ(TScreen::Cursor(), crDefault);
}

// The share of a grid of samples of a frame (pixels blue, green, red) that shows neither the
// background $A04020 nor black: the picture.
double PictureShare(const uint8_t* pixels, int rowBytes, int w, int h) {
  int picture = 0, samples = 0;
  for (int y = h / 32; y < h; y += h / 16)
    for (int x = w / 32; x < w; x += w / 16) {
      const uint8_t* p = pixels + y * rowBytes + x * 3;
      const bool background = p[0] == 0xA0 && p[1] == 0x40 && p[2] == 0x20;
      const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
      picture += !background && !black;
      ++samples;
    }
  return samples > 0 ? double(picture) / samples : 0;
}

// A show that cuts puts its first picture on the screen as the first thing it shows: drawn once
// at the start, it needs no transition, no frame timer and no turn of the loop to wait for one.
TEST_F(PreviewForm, ACutShowsTheFirstPictureInTheFirstFrame) {
  TApplication app;
  app.Initialize();
  std::vector<TRecord> records = TwoSlides(false);
  records[0].Options = R"(<Options><TMainOptions TimerInterval="5" Duration="0" BackgroundColor="$A04020" Transition="iettCrossDissolve"/></Options>)";
  TMemoryTable table(records);
  TPreviewForm* form = StartShow(table, true, false);
  ASSERT_TRUE(form->Visible());
  EXPECT_TRUE(form->ImageView().Transition() == nullptr || !form->ImageView().Transition()->Running);
  app.ProcessMessages();
  EXPECT_EQ(form->PresentCount(), 1);
  int w = 0, h = 0;
  std::vector<uint8_t> shot = form->ReadPixels(w, h);
  ASSERT_EQ(w, TScreen::Width());
  const uint8_t* corner = shot.data();
  EXPECT_EQ(corner[0], 0xA0) << "the background of the slide's options";
  EXPECT_GT(PictureShare(shot.data(), w * 3, w, h), 0.3);
}

// Pan/zoom in a show zooms in on the picture: every frame shows it, the zoomed view after the
// move shows it, and the next slide is fitted to the screen again.
TEST_F(PreviewForm, PanZoomShowsThePictureOnEveryFrameAndTheNextSlideIsFitted) {
  InstallExtraTransitions();
  TApplication app;
  app.Initialize();
  const char* background = R"(BackgroundColor="$A04020")";
  TMemoryTable table({{std::string(R"(<Options><TMainOptions TimerInterval="1" Duration="600" Transition="iettPanZoom" )") +
                           background + "/></Options>",
                       "", ""},
                      {std::string(R"(<Options><TMainOptions TimerInterval="1" )") + background + "/></Options>",
                       Picture("hopper.jpg"), ""},
                      {std::string(R"(<Options><TMainOptions TimerInterval="1" Transition="iettCrossDissolve" )") +
                           background + "/></Options>",
                       Picture("testorig.jpg"), ""}});
  TPreviewForm* form = StartShow(table, true, false);
  int panFrames = 0, midFrames = 0, topBand = -1;
  double leastShare = 1;
  form->ImageView().SetOnTransitionPaint([&](TImageView*, TBitmap& frame, TTransitionEffects& t, int step) {
    if (t.Effect == iettPanZoom) {
      ++panFrames;
      midFrames += step > 0 && step < 1024;
      leastShare = std::min(leastShare, PictureShare(frame.ScanLine(0), frame.RowBytes(), frame.Width(), frame.Height()));
    } else if (step == 1024) {
      // The new slide's whole picture: 227 x 149 fitted into 1024 x 768 leaves 48 rows above.
      for (topBand = 0; topBand < frame.Height(); ++topBand) {
        const uint8_t* p = frame.ScanLine(topBand) + frame.Width() / 2 * 3;
        if (!(p[0] == 0xA0 && p[1] == 0x40 && p[2] == 0x20)) break;
      }
    }
  });
  // What the view shows once the move has ended, until the next slide.
  double afterShare = 0;
  form->ImageView().SetOnTransitionStop([&](TImageView* view) {
    if (form->ImageView().Transition()->Effect != iettPanZoom) return;
    TBitmap display;
    view->RenderDisplay(display);
    afterShare = PictureShare(display.ScanLine(0), display.RowBytes(), display.Width(), display.Height());
  });
  RunShow(app, 10);
  EXPECT_FALSE(FTimedOut);
  EXPECT_GT(midFrames, 2);
  EXPECT_GE(leastShare, 0.7);  // the square picture fitted into 4:3 covers 75 % at first, then more
  // Zoomed in on the centre 80 %: 960 of the 1024 columns.
  EXPECT_GE(afterShare, 0.9);
  EXPECT_NEAR(topBand, 48, 2);
}

struct TKeyCase {
  const char* Name;
  SDL_Keycode Sym;
  const char* Text;
  bool Ends;
};

class PreviewFormKeys : public PreviewForm, public ::testing::WithParamInterface<TKeyCase> {};

TEST_P(PreviewFormKeys, OnlyTypedKeysAndEscEndTheShow) {
  TApplication app;
  app.Initialize();
  TMemoryTable table(TwoSlides(true));  // a looping show never ends by itself
  TPreviewForm* form = StartShow(table, true, false);
  At(app, 300, [&] { Key(*form, GetParam().Sym, GetParam().Text); });
  double seconds = RunShow(app, 2.5);
  EXPECT_EQ(!FTimedOut, GetParam().Ends);
  if (GetParam().Ends) {
    EXPECT_LT(seconds, 2.0);
  }
}

const TKeyCase KeyCases[] = {
    {"Esc", SDLK_ESCAPE, nullptr, true},
    {"Letter", SDLK_a, "a", true},
    {"Right", SDLK_RIGHT, nullptr, false},
    {"Left", SDLK_LEFT, nullptr, false},
    {"Space", SDLK_SPACE, " ", false},
    {"Shift", SDLK_LSHIFT, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Keys, PreviewFormKeys, ::testing::ValuesIn(KeyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
