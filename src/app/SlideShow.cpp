#include "app/SlideShow.h"

#include "app/Options.h"
#include "app/ProgramName.h"

#include <algorithm>
#include <iostream>

#include "platform/gui/Application.h"
#include "platform/runtime/Random.h"

namespace {

// Seconds (or seconds plus milliseconds) as a timer interval: option values are taken as they
// are, but a negative or oversized one must not wrap into a different interval.
uint32_t IntervalMs(int64_t ms) { return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, UINT32_MAX)); }

}  // namespace

TSlideShow::TSlideShow(TComponent* owner, TSlideTable& table, TSlideView& view, TSlideHost& host, TLabel& caption,
                       TTimer& timer, TAudioLibrary* audio, TMusicPlayer::TPoster post)
    : FOwner(owner), FTable(table), FView(view), FHost(host), FCaption(caption), FTimer(timer) {
  // The project's sound options are made before the slide's: they are the ones that play.
  FProjectFont = std::make_unique<TProjectFontOptions>();
  FSlideFont = std::make_unique<TFontOptions>();
  FProjectMain = std::make_unique<TMainOptions>();
  FSlideMain = std::make_unique<TMainOptions>();
  FProjectSound = std::make_unique<TSoundOptions>(audio, post);
  FSlideSound = std::make_unique<TSoundOptions>(audio, post);
}

TSlideShow::~TSlideShow() = default;

void TSlideShow::LoadOptions(std::initializer_list<TPropertySaver*> savers) {
  TOptionsIni ini = OpenOptionsIni(FTable);
  for (TPropertySaver* saver : savers) saver->LoadFromIni(ini.Ini());
}

void TSlideShow::LoadProject() {
  FStartCharset = FCaption.Font().Charset;
  FTable.First();
  LoadOptions({FProjectFont.get(), FProjectMain.get(), FProjectSound.get()});
  FProjectSound->LoadMusic(FTable);
  FProjectVersion = FTable.ContentVersion();
  FTable.Next();
}

void TSlideShow::RereadProjectIfReplaced() {
  if (FTable.ContentVersion() == FProjectVersion) return;
  const int at = FTable.RecNo();
  FTable.First();
  // Afresh: what the new show does not say is not taken from the old one.
  auto font = std::make_unique<TProjectFontOptions>();
  LoadOptions({font.get()});
  FProjectFont = std::move(font);
  FProjectVersion = FTable.ContentVersion();
  // A show that does not say its code page is read as the caption's own again.
  if (FProjectFont->Charset == DEFAULT_CHARSET) FCaption.SetFontCharset(FStartCharset);
  while (!FTable.Eof() && FTable.RecNo() < at) FTable.Next();
}

void TSlideShow::Start() {
  if (FSaverMode) {
    FSaver = new TScreenSaver(FOwner);
    if (FOwner == nullptr) FOwnedSaver.reset(FSaver);
  }
  LoadProject();
  // The first slide that can be read; it keeps its own interval whatever its Use flag says. (A
  // show of the project record alone stands at its end already and shows that record.) Each try
  // moves one record on, and there are no more tries than records: the walk ends whatever a
  // damaged table does with its cursor.
  bool shown = false;
  for (int tries = FTable.RecordCount(); tries > 0 && !shown; --tries) {
    const bool atEnd = FTable.Eof();
    shown = ShowSlideOrSkip(true);
    if (shown || atEnd) break;
    FTable.Next();
  }
  if (!shown) throw ENoReadableSlide();
  if (FTimer.Enabled()) FProjectSound->Play();
}

void TSlideShow::ApplyMainOptions(const TMainOptions& options) {
  FView.SetBackground(options.BackgroundColor);
  FTimer.SetInterval(IntervalMs(int64_t(options.TimerInterval) * 1000 + FProjectMain->Duration));
}

void TSlideShow::ShowSlide() {
  LoadOptions({FSlideFont.get(), FSlideMain.get(), FSlideSound.get()});
  TMemoryStream picture;
  ReadPicture(picture);
  ShowLoaded(picture);
}

void TSlideShow::ReadPicture(TMemoryStream& picture) {
  // Read whole before anything changes on screen: a BLOB that fails part-way leaves no half slide.
  std::unique_ptr<TStream> blob = FTable.OpenBlob("Image");
  picture.CopyFrom(*blob, 0);
  picture.SetPosition(0);
}

void TSlideShow::ShowLoaded(TMemoryStream& picture) {
  FProjectFont->ApplyTo(FCaption);
  FSlideFont->ApplyTo(FCaption);
  ApplyMainOptions(FSlideMain->Use ? *FSlideMain : *FProjectMain);
  FView.LoadJpeg(picture);
  TTransitionType effect = FSlideMain->Transition != iettNone     ? FSlideMain->Transition
                           : FProjectMain->Transition != iettNone ? FProjectMain->Transition
                                                                  : static_cast<TTransitionType>(Random(29) + 1);
  if (FTimer.Enabled()) FView.StartTransition(effect, FProjectMain->Duration);
}

std::string TSlideTable::SkippedSlideLine(int slide, const std::exception& failure) {
  return ProgramName() + ": slide " + std::to_string(slide) + " cannot be read, the show may be damaged; it is skipped (" +
         failure.what() + ")";
}

bool TSlideShow::ShowSlideOrSkip(bool first) {
  // Everything the slide needs is read before the screen changes: a slide that cannot be read
  // is passed over whole, picture and caption, and the one before stays until a good one comes.
  TMemoryStream picture;
  std::string caption;
  try {
    LoadOptions({FSlideFont.get(), FSlideMain.get(), FSlideSound.get()});
    ReadPicture(picture);
    caption = FTable.FieldText("Comment");
    // The slide's text is in the code page of the show it came from.
    RereadProjectIfReplaced();
  } catch (const std::exception& e) {
    // Said once per slide, however often a looping show comes back to it.
    if (FUnreadable.insert(FTable.RecNo()).second)
      std::cerr << FTable.SkippedSlideLine(FTable.RecNo() - 1, e) << "\n";
    return false;
  }
  if (first) FCaption.SetCaption(caption);
  // A cut to the show's first picture goes from an empty screen: there is nothing to capture.
  const bool cutFromNothing = first && FProjectMain->Duration <= 0 &&
                              FSlideMain->Transition != iettPanZoom && FProjectMain->Transition != iettPanZoom;
  if (FTimer.Enabled() && !cutFromNothing) FView.CaptureTransitionSource();
  ShowLoaded(picture);
  if (first)
    FTimer.SetInterval(IntervalMs(int64_t(FSlideMain->TimerInterval) * 1000));
  else
    FTimer.SetInterval(
        IntervalMs(int64_t(FSlideMain->Use ? FSlideMain->TimerInterval : FProjectMain->TimerInterval) * 1000));
  if (!first) FCaption.SetCaption(caption);
  FTable.Next();
  return true;
}

void TSlideShow::NextSlide() {
  bool wrapped = false;
  // Every slide is tried once at most, one record on each time (with the step back to the first
  // slide counted): a table whose cursor does not move as it should still ends the search.
  for (int tries = FTable.RecordCount() + 1; tries > 0; --tries) {
    if (FTable.Eof()) {
      TScreen::SetCursor(crDefault);
      if (FTimer.Enabled()) {
        if (!FProjectMain->Loop && !FRunsUntilStopped) {
          FHost.Close();
          return;
        }
        if (wrapped) return;  // no slide of the show can be read: the screen keeps what it shows
        wrapped = true;
        FTable.First();
        FTable.Next();
      }
    }
    // Paused at the end, "next" shows the last slide again, and only that one.
    const bool pausedAtEnd = FTable.Eof();
    if (ShowSlideOrSkip(false) || pausedAtEnd) return;
    FTable.Next();
  }
}

void TSlideShow::PrevImage() {
  bool atEof = FTable.Eof();
  int shown = atEof ? FTable.RecNo() : FTable.RecNo() - 1;
  if (shown <= 2) return;
  FTable.Prior();
  if (!atEof) FTable.Prior();
  NextSlide();
}

void TSlideShow::Pause(bool checked) { FTimer.SetEnabled(!checked); }

void TSlideShow::PictureMouseButton() {
  if (FSaverMode) FHost.Close();
}

void TSlideShow::PictureKeyPress(char) {
  if (FSaverMode) FHost.Close();
}

void TSlideShow::CloseQuery(bool& canClose) {
  if (!FSaverMode) return;
  if (PasswordCheck)
    canClose = PasswordCheck();
  else
    canClose = FSaver == nullptr || FSaver->CheckPassword();
  if (!canClose) Tag = 0;
}

void TSlideShow::Closed() {
  FProjectSound->Stop();
  FSlideSound->Stop();
  TScreen::SetCursor(crDefault);
}
