/*
 * Tests the GUI layer: timers stepped by a hand-moved tick source, the application loop that runs
 * posted work and timers on the thread that calls Run, keys routed through a form and its popup
 * menu, caption text and font fallback, and drawing on a private X server. TManualClock stands in
 * for the tick source, so timer tests decide every step of time. TMenuForm writes each key and
 * command that reaches it into one Log string. FormOnXvfb shows a borderless form on Xvfb, and its
 * pixel checks read the form back at three bytes a pixel with no row padding.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <thread>

#include "platform/graphics/Graphics.h"
#include "platform/gui/Application.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Form.h"
#include "platform/gui/Label.h"
#include "platform/gui/Menu.h"
#include "platform/gui/ModalBox.h"
#include "platform/gui/Timer.h"
#include "platform/runtime/Exception.h"
#include "platform/system/TickCount.h"
#include "support/XvfbDisplay.h"

namespace {

// The tick source's lambda reads Now through this, so moving Now moves the time that timers see.
// The lambda keeps that pointer, so a TManualClock must stay where it was made and is never
// copied.
struct TManualClock {
  uint32_t Now = 1000;
  TScopedTickSource Source{[this] { return Now; }};
};

TEST(GuiTimer, FiresOnItsIntervalAndRestartsWhenTheIntervalChanges) {
  TManualClock clock;
  TTimer timer;
  int ticks = 0;
  timer.OnTimer = [&](TComponent*) { ++ticks; };
  // The interval is set at Now 1000, so the first tick falls due at 4000: 3999 is not due and 4000
  // is.
  timer.SetInterval(3000);
  clock.Now += 2999;
  EXPECT_FALSE(timer.CheckDue(clock.Now));
  clock.Now += 1;
  EXPECT_TRUE(timer.CheckDue(clock.Now));
  EXPECT_EQ(ticks, 1);
  clock.Now += 2000;
  timer.SetInterval(3000);  // the same value: the count goes on
  clock.Now += 1000;
  // Counted on from the tick at 4000, the next tick is due at 7000; the unchanged interval kept
  // that count.
  EXPECT_TRUE(timer.CheckDue(clock.Now));
  clock.Now += 2000;
  timer.SetInterval(4000);  // a new value: a full new interval
  clock.Now += 3999;
  // Counted from 9000, where the interval changed, the tick is due at 13000. Counting on from the
  // tick at 7000 would have given 11000.
  EXPECT_FALSE(timer.CheckDue(clock.Now));
  clock.Now += 1;
  EXPECT_TRUE(timer.CheckDue(clock.Now));
  EXPECT_EQ(ticks, 3);
}

// A disabled timer reports UINT32_MAX as its time to due. Enabling it at 2000 starts a full
// 100-tick interval from that moment. An interval of 0 never fires, however much time passes.
TEST(GuiTimer, DisabledOrZeroIntervalNeverFiresAndEnablingRestarts) {
  TManualClock clock;
  TTimer timer;
  timer.SetInterval(100);
  timer.SetEnabled(false);
  clock.Now += 1000;
  EXPECT_FALSE(timer.CheckDue(clock.Now));
  EXPECT_EQ(timer.TimeToDue(clock.Now), UINT32_MAX);
  timer.SetEnabled(true);
  EXPECT_EQ(timer.TimeToDue(clock.Now), 100u);
  timer.SetInterval(0);
  clock.Now += 100000;
  EXPECT_FALSE(timer.CheckDue(clock.Now));
}

TEST(GuiTimer, CountsAcrossTheTickCountWrap) {
  TManualClock clock;
  clock.Now = 0xFFFFFF00u;
  TTimer timer;
  timer.SetInterval(0x200);
  // 0xFFFFFF00 plus 0x1FF wraps to 0xFF, which is 0x1FF ticks after the start and one short of the
  // interval. The timer must count the ticks that have passed modulo 2^32; comparing now with a
  // due time would see the wrapped value as earlier.
  clock.Now += 0x1FF;  // wraps past zero
  EXPECT_FALSE(timer.CheckDue(clock.Now));
  clock.Now += 1;
  EXPECT_TRUE(timer.CheckDue(clock.Now));
}

TEST(GuiApplication, RunsPostedWorkAndTimersOnItsOwnThreadUntilTerminated) {
  // SDL's dummy video driver lets the application start with no display.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  TApplication app;
  app.Initialize();
  std::thread::id guiThread = std::this_thread::get_id();
  std::thread::id ranOn;
  // The timer is made with &app and is never deleted by the test.
  TTimer* timer = new TTimer(&app);
  timer->SetInterval(20);
  int ticks = 0;
  timer->OnTimer = [&](TComponent*) {
    if (++ticks == 2) {
      // A post from another thread that is joined at once, made while the timer handler runs on
      // the GUI thread.
      std::thread([] { TApplication::Post([] {}); }).join();
      TApplication::Post([&] {
        ranOn = std::this_thread::get_id();
        app.Terminate();
      });
    }
  };
  // The work is posted and the poster joined before Run starts, so it waits in the queue and must
  // run on the thread that calls Run.
  std::thread poster([&] { TApplication::Post([&] { EXPECT_EQ(std::this_thread::get_id(), guiThread); }); });
  poster.join();
  app.Run();
  // Exactly two ticks: the Terminate posted on the second tick ends Run before a third tick comes.
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(ranOn, guiThread);
}

TEST(GuiApplication, AnExceptionInATimerIsReportedAndTheLoopGoesOn) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  TApplication app;
  app.Initialize();
  TTimer* timer = new TTimer(&app);
  timer->SetInterval(5);
  int ticks = 0;
  timer->OnTimer = [&](TComponent*) {
    // The first tick throws. Run must write the message to stderr and go on, so a second tick
    // comes and ends the loop.
    if (++ticks == 1) throw Exception("damaged slide");
    app.Terminate();
  };
  testing::internal::CaptureStderr();
  app.Run();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("damaged slide"), std::string::npos);
  EXPECT_EQ(ticks, 2);
}

TEST(GuiApplication, KeysWithoutAFocusedWindowGoToTheMainForm) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  TApplication app;
  app.Initialize();
  TForm* form = nullptr;
  app.CreateForm(form);
  std::string keys;
  form->OnKeyDown = [&](TComponent*, int& key, TShiftState) { keys += std::to_string(key) + " "; };
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_x;
  // windowID 0 names no window, so the application has to choose the form itself.
  e.key.windowID = 0;
  SDL_PushEvent(&e);
  app.ProcessMessages();
  EXPECT_EQ(keys, "") << "a hidden form takes no keys";
  form->Show();
  SDL_PushEvent(&e);
  app.ProcessMessages();
  // The form gets 88, the virtual-key code of X, not SDLK_x.
  EXPECT_EQ(keys, "88 ");
}

// A form with the four commands of the slideshow's menu, recording what reaches it.
struct TMenuForm {
  // A form with no owner; the menu and its items are members and live exactly as long as it.
  TForm Form{nullptr};
  TPopupMenu Menu;
  TMenuItem Prev, Next, Pause, Sep, Close;
  std::string Log;

  // Each item is added to the menu by address and its handler captures this. For that reason a
  // TMenuForm is built in place and never copied. ShortCut(key, 0) makes a shortcut with no shift
  // keys.
  TMenuForm() {
    auto item = [&](TMenuItem& it, const char* caption, int key, const char* tag) {
      it.Caption = caption;
      it.ShortCut = ShortCut(key, 0);
      it.OnClick = [this, tag](TComponent*) { Log += tag; };
      Menu.Add(&it);
    };
    item(Prev, "Previous Image", VK_LEFT, "<");
    item(Next, "Next image", VK_RIGHT, ">");
    item(Pause, "Pause", VK_SPACE, "P");
    Pause.AutoCheck = true;
    // This replaces the handler that item() gave Pause. Because AutoCheck toggles Checked before
    // the handler runs, the first click logs "P+".
    Pause.OnClick = [this](TComponent*) { Log += Pause.Checked ? "P+" : "P-"; };
    // The caption "-" makes a separator. It gets no OnClick, so choosing it runs nothing.
    Sep.Caption = "-";
    Menu.Add(&Sep);
    item(Close, "Close Preview", VK_ESCAPE, "X");
    Form.PopupMenu = &Menu;
    Form.OnKeyDown = [this](TComponent*, int& key, TShiftState) { Log += "d" + std::to_string(key) + " "; };
    Form.OnKeyPress = [this](TComponent*, char& key) { Log += std::string("k") + key + " "; };
  }

  // A key as SDL reports it: the key event, then its text when it types one.
  void Type(SDL_Keycode sym, const char* text = nullptr) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    Form.HandleEvent(e);
    if (text != nullptr) {
      SDL_Event t{};
      t.type = SDL_TEXTINPUT;
      // SDL_strlcpy cuts the text to fit SDL's fixed text buffer.
      SDL_strlcpy(t.text.text, text, sizeof t.text.text);
      Form.HandleEvent(t);
    }
  }
};

// A shortcut takes the key whole, so neither OnKeyDown nor OnKeyPress sees it. The other keys log
// "d" and their virtual-key code, then "k" and the character when one is typed. Return logs '\r'
// without a text event, so the form makes that key press from the key itself. Up and F1 type
// nothing.
TEST(FormKeys, ShortcutsAreTakenBeforeThePictureSeesTheKey) {
  struct TCase {
    SDL_Keycode Sym;
    const char* Text;
    const char* Expected;
  } cases[] = {
      {SDLK_LEFT, nullptr, "<"},
      {SDLK_RIGHT, nullptr, ">"},
      {SDLK_SPACE, " ", "P+"},  // the space types no character once taken
      {SDLK_ESCAPE, nullptr, "X"},
      {SDLK_a, "a", "d65 ka "},
      {SDLK_UP, nullptr, "d38 "},
      {SDLK_F1, nullptr, "d112 "},
      {SDLK_RETURN, nullptr, "d13 k\r "},
  };
  // A new form for each case, so Pause's check mark and the log start fresh.
  for (const TCase& c : cases) {
    TMenuForm f;
    f.Type(c.Sym, c.Text);
    EXPECT_EQ(f.Log, c.Expected) << SDL_GetKeyName(c.Sym);
  }
}

TEST(FormKeys, AutoCheckTogglesBeforeTheHandlerAndShortcutsWorkWithTheMenuOpen) {
  TMenuForm f;
  f.Type(SDLK_SPACE, " ");
  f.Menu.Popup(10, 10, 800, 600);
  ASSERT_TRUE(f.Menu.IsOpen());
  // With the menu open, Space still toggles Pause, this time to unchecked, and Right still runs
  // Next. This gives "P+" then "P-" then ">".
  f.Type(SDLK_SPACE, " ");
  f.Type(SDLK_RIGHT);
  EXPECT_EQ(f.Log, "P+P->");
  // Other keys close the menu and never reach the picture.
  f.Menu.Popup(10, 10, 800, 600);
  f.Type(SDLK_b, "b");
  EXPECT_FALSE(f.Menu.IsOpen());
  EXPECT_EQ(f.Log, "P+P->");
}

// The menu's rows from the top are Previous, Next, Pause, the separator, then Close. The clicks
// pick a row by y.
TEST(PopupMenu, KeyboardAndMouseChooseAnItemAndSkipTheSeparator) {
  TMenuForm f;
  f.Menu.Popup(900, 700, 1024, 768);  // kept inside the window
  f.Type(SDLK_UP);                     // wraps to the last item
  f.Type(SDLK_RETURN);
  EXPECT_EQ(f.Log, "X");
  EXPECT_FALSE(f.Menu.IsOpen());
  f.Menu.Popup(0, 0, 1024, 768);
  int y = 2 * TPopupMenu::ItemHeight + TPopupMenu::ItemHeight / 2;  // third item: Pause
  f.Menu.Click(10, y);
  EXPECT_EQ(f.Log, "XP+");
  f.Menu.Popup(0, 0, 1024, 768);
  f.Menu.Click(10, 3 * TPopupMenu::ItemHeight + 2);  // the separator runs nothing
  EXPECT_EQ(f.Log, "XP+");
  EXPECT_FALSE(f.Menu.IsOpen());
}

// The code page comes from the locale, so LC_ALL is set before any conversion.
TEST(CaptionFonts, CaptionTextInTheUserCodePageBecomesUtf8) {
  setenv("LC_ALL", "en_US.UTF-8", 1);  // a Western language: code page 1252
  EXPECT_EQ(CaptionToUtf8("Abc"), "Abc");
  EXPECT_EQ(CaptionToUtf8("\x80"), "\xE2\x82\xAC");          // euro sign
  EXPECT_EQ(CaptionToUtf8("\xE9t\xE9"), "\xC3\xA9t\xC3\xA9");  // Latin-1 range
}

TEST(CaptionFonts, AnUnknownFaceFallsBackToAnInstalledOne) {
  EXPECT_FALSE(FindFontFile("Tahoma").empty());
  EXPECT_FALSE(FindFontFile("No Such Face 123").empty());
  // An empty face name still gives an open font.
  EXPECT_NE(OpenCaptionFont("", 12), nullptr);
  ReleaseCaptionFonts();
}

// A caption in Chinese, Japanese or Korean in a Latin face is drawn in a font that has its
// characters (one installed by ./setup), never as empty boxes; Latin text keeps its face.
TEST(CaptionFonts, CharactersTheFaceLacksComeFromAFontThatHasThem) {
  TTF_Font* latin = OpenCaptionFont("DejaVu Sans", 12);
  ASSERT_NE(latin, nullptr);
  // For text the face covers, the same font pointer comes back as OpenCaptionFont returned, so the
  // face is not opened twice.
  EXPECT_EQ(OpenCaptionFontFor("DejaVu Sans", 12, "Waterfall"), latin);
  struct {
    const char* Text;
    Uint32 Character;  // one of its characters that the Latin face lacks
  } const cases[] = {{"日本の滝、冬", U'滝'}, {"冬天的瀑布", U'瀑'}, {"겨울 폭포", U'폭'}, {"Winter 冬", U'冬'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_FALSE(TTF_GlyphIsProvided32(latin, c.Character));
    TTF_Font* font = OpenCaptionFontFor("DejaVu Sans", 12, c.Text);
    ASSERT_NE(font, nullptr);
    EXPECT_TRUE(TTF_GlyphIsProvided32(font, c.Character));
  }
  ReleaseCaptionFonts();
}

// A borderless form of width x height shown on a private X server.
class FormOnXvfb : public ::testing::Test {
protected:
  // GTEST_SKIP and ASSERT only return from this method, so each caller checks IsSkipped and
  // HasFatalFailure itself. Use comes before Initialize, and HasDisplay then confirms that the
  // application has a display.
  void ShowForm(int width, int height) {
    if (!FX.Ok()) GTEST_SKIP() << "Xvfb is not available";
    FX.Use();
    FApp.Initialize();
    ASSERT_TRUE(FApp.HasDisplay());
    FApp.CreateForm(FForm);
    FForm->BorderStyle = bsNone;
    FForm->SetBounds(0, 0, width, height);
    FForm->Show();
  }
  TXvfbDisplay FX;
  TApplication FApp;
  TForm* FForm = nullptr;
};

TEST_F(FormOnXvfb, ShowsTheFrameWithTheCaptionOverIt) {
  ShowForm(320, 200);
  if (IsSkipped() || HasFatalFailure()) return;
  TForm* form = FForm;
  TLabel caption(form, form);
  caption.SetCaption("Caption");
  caption.SetFontColor(clYellow);
  caption.SetFontSize(20);
  caption.SetAlign(alBottom);
  caption.SetAlignment(taCenter);
  // A blue frame, row padding included.
  int rowBytes = (320 * 3 + 3) & ~3;
  std::vector<uint8_t> frame(static_cast<size_t>(rowBytes) * 200);
  for (int y = 0; y < 200; ++y)
    for (int x0 = 0; x0 < 320; ++x0) frame[static_cast<size_t>(y * rowBytes + x0 * 3)] = 255;
  form->PresentFrame(frame.data(), rowBytes, 320, 200);
  int w = 0, h = 0;
  std::vector<uint8_t> pixels = form->ReadPixels(w, h);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 200);
  auto px = [&](int px, int py) { return &pixels[static_cast<size_t>((py * w + px) * 3)]; };
  EXPECT_EQ(px(5, 5)[0], 255);
  EXPECT_EQ(px(5, 5)[2], 0);
  // The caption's rect must sit on the bottom edge (y + h = 200) and be centred on x = 160.
  SDL_Rect r = caption.DrawnRect();
  EXPECT_EQ(r.y + r.h, 200);
  EXPECT_NEAR(r.x + r.w / 2, 160, 1);
  int yellow = 0;
  for (int yy = r.y; yy < r.y + r.h; ++yy)
    for (int xx = r.x; xx < r.x + r.w; ++xx)
      if (px(xx, yy)[2] > 200 && px(xx, yy)[1] > 200 && px(xx, yy)[0] < 80) ++yellow;
  EXPECT_GT(yellow, 20) << "the caption's letters are drawn in yellow";
}

TEST_F(FormOnXvfb, FramesPreparedBeforeThereIsOneShowBlackAndChangeNothingAFrameShows) {
  ShowForm(320, 200);
  if (IsSkipped() || HasFatalFailure()) return;
  TForm* form = FForm;
  int presented = 0;
  form->OnPresent = [&](TComponent*) { ++presented; };
  // PrepareFrames clears the window but must not count as a presented frame or raise OnPresent.
  form->PrepareFrames();
  EXPECT_EQ(form->PresentCount(), 0) << "the prepared window is no frame";
  EXPECT_EQ(presented, 0);
  int w = 0, h = 0;
  std::vector<uint8_t> pixels = form->ReadPixels(w, h);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 200);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), static_cast<long>(pixels.size())) << "black, as a clear is";
  // A frame of the window's size, then a smaller one: the smaller one stands on black.
  for (int size : {320, 100}) {
    const int rowBytes = size * 3;
    // The small frame is 100 x 62, because 100 * 200 / 320 = 62 in integer division. Its corner
    // pixel (99, 61) is green, while (319, 199), which the full frame had painted, must be black
    // again. So each present clears first.
    std::vector<uint8_t> frame(static_cast<size_t>(rowBytes) * static_cast<size_t>(size * 200 / 320), 0);
    // Byte 1 of each pixel, which the checks below read as green.
    for (size_t i = 1; i < frame.size(); i += 3) frame[i] = 255;  // green
    form->PresentFrame(frame.data(), rowBytes, size, size * 200 / 320);
    pixels = form->ReadPixels(w, h);
    ASSERT_EQ(w, 320);
    auto green = [&](int x, int y) { return pixels[static_cast<size_t>((y * w + x) * 3) + 1]; };
    EXPECT_EQ(green(5, 5), 255) << size;
    EXPECT_EQ(green(size - 1, size * 200 / 320 - 1), 255) << size;
    EXPECT_EQ(green(319, 199), size == 320 ? 255 : 0) << size;
  }
  // Both frames counted, by the event and by the form alike.
  EXPECT_EQ(presented, form->PresentCount()) << "OnPresent follows every frame put on the screen";
}

TEST(PasswordBox, KeysEditTheTextEnterAcceptsEscCancels) {
  // Text comes in as UTF-8 pieces. Backspace removes the last whole character, both bytes of the
  // two-byte one here. Once the box is accepted it ignores text until Clear.
  TPasswordBox box;
  box.TypeText("ab");
  box.TypeText("\xC3\xA9");  // one character of two bytes
  box.TypeText("\t\x7F");    // control characters are not text
  EXPECT_EQ(box.Text(), "ab\xC3\xA9");
  box.KeyDown(VK_BACK);
  EXPECT_EQ(box.Text(), "ab") << "Backspace takes back a whole character";
  box.KeyDown(VK_LEFT);
  EXPECT_EQ(box.State(), TModalBox::msOpen);
  box.KeyDown(VK_RETURN);
  EXPECT_EQ(box.State(), TModalBox::msAccepted);
  box.TypeText("c");
  EXPECT_EQ(box.Text(), "ab") << "a closed box takes no more text";
  box.Clear();
  EXPECT_EQ(box.Text(), "");

  TPasswordBox cancelled;
  cancelled.KeyDown(VK_BACK);  // nothing to take back
  cancelled.KeyDown(VK_ESCAPE);
  EXPECT_EQ(cancelled.State(), TModalBox::msCancelled);
}

// The box on a form under Xvfb: drawn in the middle over the picture, keys through the form's
// event path, one dot per character and never the text.
TEST_F(FormOnXvfb, PasswordBoxIsDrawnOverTheFormAndTakesTheFormsKeys) {
  ShowForm(640, 400);
  if (IsSkipped() || HasFatalFailure()) return;
  TForm* form = FForm;
  TPasswordBox box;
  box.Caption = "Password for \"show\"";
  form->SetModalBox(&box);
  // Dark pixels of the field's row, the prompt's letters among them.
  auto darkInFieldRow = [&](std::vector<uint8_t>& pixels, int& w) {
    int h = 0;
    pixels = form->ReadPixels(w, h);
    SDL_Rect r = box.DrawnRect();
    int dark = 0;
    // The field's row is the second row of the box, from r.y + RowHeight + 8 down one RowHeight.
    // Pixels whose byte 0 is 20 are counted, and the prompt's letters in that band cancel out in
    // the before-and-after difference.
    for (int yy = r.y + TModalBox::RowHeight + 8; yy < r.y + 2 * TModalBox::RowHeight + 8; ++yy)
      for (int xx = r.x; xx < r.x + r.w; ++xx) dark += pixels[static_cast<size_t>((yy * w + xx) * 3)] == 20;
    return dark;
  };
  std::vector<uint8_t> pixels;
  int w = 0;
  int darkBefore = darkInFieldRow(pixels, w);
  bool keyReachedTheForm = false;
  // Set after the box is up; it must never run while the box takes the keys.
  form->OnKeyPress = [&](TComponent*, char&) { keyReachedTheForm = true; };
  for (const char* text : {"p", "w"}) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::snprintf(event.text.text, sizeof event.text.text, "%s", text);
    form->HandleEvent(event);
  }
  EXPECT_EQ(box.Text(), "pw");
  EXPECT_FALSE(keyReachedTheForm) << "the box takes every key while it is up";
  int dark = darkInFieldRow(pixels, w);
  ASSERT_EQ(w, 640);
  SDL_Rect r = box.DrawnRect();
  EXPECT_NEAR(r.x + r.w / 2, 320, 1);
  EXPECT_NEAR(r.y + r.h / 2, 200, 1);
  auto px = [&](int px, int py) { return &pixels[static_cast<size_t>((py * w + px) * 3)]; };
  EXPECT_EQ(px(r.x + r.w - 4, r.y + r.h - 4)[0], 240) << "the box's face";
  // The field shows a dot of 8 x 8 for each character (the text itself is never drawn).
  EXPECT_EQ(dark - darkBefore, 2 * 8 * 8) << "two dots";
  // The keys that answer the box, on its last line: whole inside the box, under the field (and
  // under the note when there is one), in letters as tall as the prompt's.
  for (const char* note : {"", "Wrong password, try again."}) {
    SCOPED_TRACE(note);
    box.Note = note;
    int hw = 0, hh = 0;
    std::vector<uint8_t> shown = form->ReadPixels(hw, hh);
    r = box.DrawnRect();
    int n = 0, left = hw, right = -1, top = hh, bottom = -1;
    for (int yy = 0; yy < hh; ++yy)
      for (int xx = 0; xx < hw; ++xx) {
        const uint8_t* p = &shown[static_cast<size_t>((yy * hw + xx) * 3)];
        // Byte 2 is compared with red and byte 0 with blue, the order ReadPixels returns.
        if (p[2] != TPasswordBox::HintColor.r || p[1] != TPasswordBox::HintColor.g || p[0] != TPasswordBox::HintColor.b)
          continue;
        ++n;
        left = std::min(left, xx);
        right = std::max(right, xx);
        top = std::min(top, yy);
        bottom = std::max(bottom, yy);
      }
    ASSERT_GT(n, 40) << "the hint is drawn";
    // With no note the hint sits under the prompt and the field, which is 2 rows; a note adds a
    // third row above it.
    const int rowsAbove = *note == 0 ? 2 : 3;
    EXPECT_GE(top, r.y + rowsAbove * TModalBox::RowHeight + 8);
    EXPECT_LT(bottom, r.y + r.h);
    EXPECT_GE(left, r.x + 4);
    EXPECT_LT(right, r.x + r.w - 4);
    EXPECT_GE(bottom - top + 1, 9) << "letters tall enough to read";
  }
  box.Note.clear();
  SDL_Event enter{};
  enter.type = SDL_KEYDOWN;
  enter.key.keysym.sym = SDLK_RETURN;
  form->HandleEvent(enter);
  EXPECT_EQ(box.State(), TModalBox::msAccepted);
  // The box is a local object, so it is taken off the form before it goes out of scope.
  form->SetModalBox(nullptr);
}

}  // namespace
