#pragma once
// The full-screen slideshow form: the image view with its transitions, the caption, the
// slideshow timer and the popup menu, wired to the show's logic (SlideShow.h).
#include <memory>

#include "app/AudioLibraryLoad.h"
#include "app/SlideShow.h"
#include "platform/gui/Form.h"
#include "platform/gui/Menu.h"
#include "transitions/TransitionView.h"

class TPreviewForm : public TForm, public TSlideHost {
public:
  // table: the slideshow table (not owned); audio: the load of the show's audio library, started
  // once the first frame is on the screen (or earlier by music with tracks), or nullptr.
  TPreviewForm(TComponent* owner, TSlideTable& table, std::unique_ptr<TAudioLibraryLoad> audio);
  ~TPreviewForm() override;

  void Close() override { TForm::Close(); }
  TSlideShow& SlideShow() { return *FShow; }
  TTransitionImageView& ImageView() { return *FImageView; }
  TLabel& Comment() { return *FComment; }
  TTimer& Timer() { return *FTimer; }

  // Screen-sized, shown, the show started, focus taken and the pointer hidden.
  void StartFullScreen(bool saverMode);
  // Drawn into another program's window (not owned; it must outlive the form), at its size,
  // until that program ends us; the pointer and the input stay the host's.
  void StartInWindow(THostWindow& host);

private:
  class TCanvasBridge;
  TTransitionImageView* FImageView;
  TLabel* FComment;
  TTimer* FTimer;
  TPopupMenu* FPopupMenu;
  TMenuItem *FPrevImage, *FNextImage, *FPause, *FSeparator, *FClosePreview;
  std::unique_ptr<TAudioLibraryLoad> FAudio;  // outlives the show's players, which use it
  std::unique_ptr<TCanvasBridge> FCanvas;
  std::unique_ptr<TSlideView> FViewBridge;
  std::unique_ptr<TSlideShow> FShow;
};

#include "app/StartShow.h"
