#pragma once
// The slideshow's logic: which record is shown, when, with which options, transition, caption
// and music, and when the show ends. It works over small interfaces (the table, the picture
// view, the form that hosts it) beside the caption label and the slideshow timer, so that the
// real form wires it to the database and the screen and tests wire it to fakes.
//
// Record positions: record 1 is the project record, records 2..n the slides, in index order.
// After the slide in record k has been shown the cursor stands on record k + 1; after the last
// record has been shown it stays on record n with Eof set.
//
// States: running (timer enabled) <-> paused (timer disabled by "Pause"); either -> closed by a
// close the host allows, or (only while running) by the end of the list without Loop.
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "app/MusicPlayer.h"
#include "app/ScreenSaver.h"
#include "platform/gui/Label.h"
#include "platform/gui/Timer.h"
#include "platform/runtime/Stream.h"
#include "transitions/TransitionType.h"

// The option classes (Options.h) stay out of this header: their XML store's headers and the
// drawing types of the image view's headers cannot meet in one file.
class TPropertySaver;
class TMainOptions;
class TFontOptions;
class TProjectFontOptions;
class TSoundOptions;

// A show none of whose slides can be read: there is nothing to show.
class ENoReadableSlide : public std::runtime_error {
public:
  ENoReadableSlide() : std::runtime_error("not one slide of the show can be read") {}
};

// The slideshow table, walked through its order index.
class TSlideTable {
public:
  virtual ~TSlideTable() = default;
  virtual void Open() = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual bool Eof() = 0;
  virtual int RecNo() = 0;
  // The records the table shows, the project record among them.
  virtual int RecordCount() = 0;
  // A field of the current record as text ("Comment").
  virtual std::string FieldText(const std::string& field) = 0;
  // A BLOB field of the current record as a stream positioned at its start.
  virtual std::unique_ptr<TStream> OpenBlob(const std::string& field) = 0;
  // The line that says a slide of the table cannot be read and is skipped (failure: why).
  virtual std::string SkippedSlideLine(int slide, const std::exception& failure);
  // Changes whenever the table has read content that another program wrote since (a show copied
  // over the one playing); a table that never changes under the show keeps 0.
  virtual uint64_t ContentVersion() { return 0; }
};

// The picture view and its transitions.
class TSlideView {
public:
  virtual ~TSlideView() = default;
  // Captures what is on screen now as the start of the next transition. A transition started
  // without one (the cut to a show's first picture) draws the picture at once.
  virtual void CaptureTransitionSource() = 0;
  // Decodes a JPEG with its EXIF orientation applied; reports a bad picture through the
  // view's own flag and raises nothing.
  virtual void LoadJpeg(TStream& stream) = 0;
  virtual void StartTransition(TTransitionType effect, int durationMs) = 0;
  virtual void SetBackground(TColor color) = 0;
};

// The form that hosts the show.
class TSlideHost {
public:
  virtual ~TSlideHost() = default;
  // Closes the form: asks TSlideShow::CloseQuery, then runs TSlideShow::Closed.
  virtual void Close() = 0;
};

class TSlideShow {
public:
  // owner owns the screensaver host made in screensaver mode.
  TSlideShow(TComponent* owner, TSlideTable& table, TSlideView& view, TSlideHost& host, TLabel& caption,
             TTimer& timer, TAudioLibrary* audio, TMusicPlayer::TPoster post = {});
  ~TSlideShow();
  TSlideShow(const TSlideShow&) = delete;
  TSlideShow& operator=(const TSlideShow&) = delete;

  void SetSaverMode(bool value) { FSaverMode = value; }
  bool SaverMode() const { return FSaverMode; }
  // In another program's window the show runs until that program ends it: after the last slide
  // it starts again, as with Loop.
  void SetRunsUntilStopped(bool value) { FRunsUntilStopped = value; }

  // The show's start: project options and music, the first slide, the first interval. Raises
  // ENoReadableSlide, the screen untouched, when not one slide of the show can be read.
  void Start();
  void LoadProject();
  void ShowSlide();
  void NextSlide();
  void ApplyMainOptions(const TMainOptions& options);

  // Commands and input.
  void TimerTick() { NextSlide(); }
  void NextImage() { NextSlide(); }
  void PrevImage();
  // checked: the "Pause" item's mark after its toggle.
  void Pause(bool checked);
  void ClosePreview() { FHost.Close(); }
  void PictureClick() { NextSlide(); }
  void PictureMouseButton();
  void PictureKeyPress(char key);

  // The host's close protocol.
  void CloseQuery(bool& canClose);
  void Closed();
  // Set to 0 when a close is refused (mouse movement would close above 4; nothing raises it).
  int Tag = 0;

  TProjectFontOptions& ProjectFont() { return *FProjectFont; }
  TFontOptions& SlideFont() { return *FSlideFont; }
  TMainOptions& ProjectMain() { return *FProjectMain; }
  TMainOptions& SlideMain() { return *FSlideMain; }
  TSoundOptions& ProjectSound() { return *FProjectSound; }
  TSoundOptions& SlideSound() { return *FSlideSound; }
  TScreenSaver* Saver() const { return FSaver; }
  // For tests: decides whether a close is allowed in place of the screensaver host.
  std::function<bool()> PasswordCheck;

private:
  void LoadOptions(std::initializer_list<TPropertySaver*> savers);
  void ReadPicture(TMemoryStream& picture);
  // Puts the slide whose options are loaded and whose picture is read on screen.
  void ShowLoaded(TMemoryStream& picture);
  // Shows the current record's slide and moves past it; false, the screen unchanged and the
  // cursor still on it, when the slide cannot be read. first: the show's first slide.
  bool ShowSlideOrSkip(bool first);
  // When the table's content changed since the project record was read (the show was replaced
  // while it played), reads the project's font options again, the code page of its text among
  // them, and comes back to the current record.
  void RereadProjectIfReplaced();

  TComponent* FOwner;
  TSlideTable& FTable;
  TSlideView& FView;
  TSlideHost& FHost;
  TLabel& FCaption;
  TTimer& FTimer;
  bool FSaverMode = false;
  bool FRunsUntilStopped = false;
  TScreenSaver* FSaver = nullptr;
  std::set<int> FUnreadable;  // records already reported as unreadable
  std::unique_ptr<TScreenSaver> FOwnedSaver;  // when the show has no owner component
  std::unique_ptr<TProjectFontOptions> FProjectFont;
  std::unique_ptr<TFontOptions> FSlideFont;
  std::unique_ptr<TMainOptions> FProjectMain;
  std::unique_ptr<TMainOptions> FSlideMain;
  std::unique_ptr<TSoundOptions> FProjectSound;
  std::unique_ptr<TSoundOptions> FSlideSound;
  uint64_t FProjectVersion = 0;                    // the table's ContentVersion when the project was read
  TFontCharset FStartCharset = DEFAULT_CHARSET;   // the caption's own, before any show said one
};
