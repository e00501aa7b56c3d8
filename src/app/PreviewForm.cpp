#include "app/PreviewForm.h"

#include "app/ProgramName.h"
#include "app/ShowPassword.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gui/Application.h"
#include "platform/gui/HostWindow.h"
#include "platform/imageview/ImageIO.h"
#include "transitions/extra/PanZoom.h"

// The image view paints into the form's window.
class TPreviewForm::TCanvasBridge : public TWindowCanvas {
public:
  explicit TCanvasBridge(TForm& form) : FForm(form) {}
  void CopyFrame(const TBitmap& frame, int width, int height) override {
    if (width <= 0 || height <= 0 || frame.Width() < width || frame.Height() < height) return;
    FForm.PresentFrame(frame.ScanLine(0), frame.RowBytes(), width, height);
  }
  // Sized before its window opens, the view waits for the window to paint.
  bool CanShow() const override { return FForm.Renderer() != nullptr; }

private:
  TForm& FForm;
};

namespace {

// The transition's frame timer on the GUI's timers.
class TGuiFrameTimer : public TFrameTimer {
public:
  TGuiFrameTimer() {
    FTimer.SetEnabled(false);
    FTimer.OnTimer = [this](TComponent*) {
      if (OnTimer) OnTimer();
    };
  }
  void SetInterval(int milliseconds) override { FTimer.SetInterval(static_cast<uint32_t>(std::max(milliseconds, 1))); }
  int Interval() const override { return static_cast<int>(FTimer.Interval()); }
  void SetEnabled(bool enabled) override { FTimer.SetEnabled(enabled); }
  bool Enabled() const override { return FTimer.Enabled(); }

private:
  TTimer FTimer;
};

// The part of the picture a pan/zoom ends on, in percent of the whole.
constexpr int kPanZoomPercent = 80;

// The view as the show sees it.
class TViewBridge : public TSlideView {
public:
  explicit TViewBridge(TTransitionImageView& view) : FView(view) {}
  void CaptureTransitionSource() override {
    FView.CaptureTransitionSource();
    FCaptured = true;
  }
  void LoadJpeg(TStream& stream) override {
    // Every slide is fitted to the screen, also after a pan/zoom left the view zoomed in.
    FView.SetAutoFit(true);
    FView.IO().Params.JpegAdjustOrientation = true;
    FView.IO().Params.TiffAdjustOrientation = true;
    FView.IO().LoadFromStreamJpeg(stream);
    FView.Invalidate();
  }
  void StartTransition(TTransitionType effect, int durationMs) override {
    // A cut with nothing captured to go from is the picture drawn once: no frames, no timer.
    if (!std::exchange(FCaptured, false) && durationMs <= 0 && effect != iettPanZoom) {
      FView.Update();
      return;
    }
    // Nothing in a show chooses a camera move, and without one pan/zoom would show no picture:
    // the show zooms slowly in on the centre of each picture.
    if (effect == iettPanZoom) {
      const TPanRects pan = ZoomInPanRects(FView, kPanZoomPercent);
      TTransitionEffects& transition = FView.EnsureTransition();
      transition.PanFromRect = pan.From;
      transition.PanToRect = pan.To;
    }
    FView.StartTransition(effect, durationMs);
  }
  void SetBackground(TColor color) override { FView.SetBackground(color); }

private:
  TTransitionImageView& FView;
  bool FCaptured = false;  // since the last transition's start
};

}  // namespace

TPreviewForm::TPreviewForm(TComponent* owner, TSlideTable& table, std::unique_ptr<TAudioLibraryLoad> audio)
    : TForm(owner), FAudio(std::move(audio)) {
  BorderStyle = bsNone;
  Caption = "Slideshow";
  FImageView = new TTransitionImageView(this);
  FImageView->SetAutoFit(true);
  FImageView->SetBackground(clBlack);
  FImageView->SetTimerFactory([] { return std::make_unique<TGuiFrameTimer>(); });
  FCanvas = std::make_unique<TCanvasBridge>(*this);
  FImageView->SetWindowCanvas(FCanvas.get());

  FComment = new TLabel(this, this);
  FComment->SetFont({"Tahoma", -16, clYellow});
  FComment->Left = 192;
  FComment->Top = 40;

  FTimer = new TTimer(this);
  FTimer->SetInterval(3000);

  FPopupMenu = new TPopupMenu(this);
  auto item = [&](const char* caption, int key) {
    auto* it = new TMenuItem(this);
    it->Caption = caption;
    it->ShortCut = ShortCut(key, 0);
    FPopupMenu->Add(it);
    return it;
  };
  FPrevImage = item("Previous Image", VK_LEFT);
  FNextImage = item("Next image", VK_RIGHT);
  FPause = item("Pause", VK_SPACE);
  FPause->AutoCheck = true;
  FSeparator = item("-", 0);
  FClosePreview = item("Close Preview", VK_ESCAPE);
  PopupMenu = FPopupMenu;

  FViewBridge = std::make_unique<TViewBridge>(*FImageView);
  FShow = std::make_unique<TSlideShow>(this, table, *FViewBridge, *this, *FComment, *FTimer, FAudio.get(),
                                       [](std::function<void()> work) { TApplication::Post(std::move(work)); });

  FTimer->OnTimer = [this](TComponent*) { FShow->TimerTick(); };
  FPrevImage->OnClick = [this](TComponent*) { FShow->PrevImage(); };
  FNextImage->OnClick = [this](TComponent*) { FShow->NextImage(); };
  FPause->OnClick = [this](TComponent*) { FShow->Pause(FPause->Checked); };
  FClosePreview->OnClick = [this](TComponent*) { FShow->ClosePreview(); };
  OnClick = [this](TComponent*) { FShow->PictureClick(); };
  OnMouseDown = [this](TComponent*, TMouseButton, TShiftState, int, int) { FShow->PictureMouseButton(); };
  OnMouseUp = [this](TComponent*, TMouseButton, TShiftState, int, int) { FShow->PictureMouseButton(); };
  OnKeyPress = [this](TComponent*, char& key) { FShow->PictureKeyPress(key); };
  OnCloseQuery = [this](TComponent*, bool& canClose) { FShow->CloseQuery(canClose); };
  OnClose = [this](TComponent*, TCloseAction& action) {
    FShow->Closed();
    action = caFree;
  };
  OnResize = [this](TComponent*) { FImageView->SetClientSize(Width(), Height()); };
  OnIdle = [this](TComponent*) { FImageView->PaintIfInvalid(); };
  OnPresent = [this](TComponent*) {
    if (FAudio) FAudio->Start();
  };
}

TPreviewForm::~TPreviewForm() {
  // The show's option objects and players go before the components they use.
  FShow.reset();
  FImageView->SetWindowCanvas(nullptr);
}

void TPreviewForm::StartInWindow(THostWindow& host) {
  FShow->SetSaverMode(true);
  FShow->SetRunsUntilStopped(true);
  TScreen::SetCursorOwned(false);
  SetHostWindow(&host);
  Show();
  PrepareFrames();
  FShow->Start();
}

void TPreviewForm::StartFullScreen(bool saverMode) {
  FShow->SetSaverMode(saverMode);
  SetBounds(0, 0, TScreen::Width(), TScreen::Height());
  Show();
  PrepareFrames();
  FShow->Start();
  TScreen::SetCursor(crNone);
}

namespace {

// The project record's "Layer": the audio library a self-contained show carries. False when
// there is none.
bool ReadAudioLayer(TSlideTable& table, TMemoryStream& image) {
  table.Open();
  table.First();
  std::unique_ptr<TStream> layer = table.OpenBlob("Layer");
  image.CopyFrom(*layer, 0);
  return image.Size() > 0;
}

// The directory is made with mode 0700, the file created exclusively and never through a link;
// the loaded code stays mapped after the file is gone. Any failure leaves the music silent.
TAudioLibrary* LoadAudioLibraryImage(const TMemoryStream& image) {
  std::string dir;
  try {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/slideshow-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return nullptr;
    dir = pattern;
    std::string path = dir + "/" + AudioLibraryFileName;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
      rmdir(dir.c_str());
      return nullptr;
    }
    const uint8_t* data = image.Memory();
    size_t left = image.Bytes().size();
    bool written = true;
    while (left > 0) {
      ssize_t n = write(fd, data, left);
      if (n <= 0) {
        written = false;
        break;
      }
      data += n;
      left -= static_cast<size_t>(n);
    }
    close(fd);
    TAudioLibrary* library = written ? LoadAudioLibrary(path) : nullptr;
    unlink(path.c_str());
    rmdir(dir.c_str());
    return library;
  } catch (const std::exception&) {
    if (!dir.empty()) {
      unlink((dir + "/" + AudioLibraryFileName).c_str());
      rmdir(dir.c_str());
    }
    return nullptr;
  }
}

// How the show's audio library is loaded: from beside the executable, else from the system's
// library folders, else (embedded only) from the project record's "Layer" copy. The table is read
// here, on the caller's thread; what is returned touches no table. Empty when there is no library.
std::function<TAudioLibrary*()> AudioLibraryLoader(TSlideTable& table, bool embedded) {
  std::string path = FindAudioLibrary();
  if (!path.empty()) return [path] { return LoadAudioLibrary(path); };
  // Code is taken from the database only when the database is the executable itself.
  if (!embedded) return {};
  auto image = std::make_shared<TMemoryStream>();
  try {
    if (!ReadAudioLayer(table, *image)) return {};
  } catch (const std::exception&) {
    return {};
  }
  return [image] { return LoadAudioLibraryImage(*image); };
}

}  // namespace

TAudioLibrary* ExtractAudioLibrary(TSlideTable& table) {
  TMemoryStream image;
  try {
    if (!ReadAudioLayer(table, image)) return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  return LoadAudioLibraryImage(image);
}

TAudioLibrary* PlaceAudioLibrary(TSlideTable& table, bool embedded) {
  std::function<TAudioLibrary*()> load = AudioLibraryLoader(table, embedded);
  return load ? load() : nullptr;
}

namespace {

// The first slide's picture as the show will load it (the record after the project record, fitted
// to the form's size), decoding on another thread while the audio library loads and the window
// opens. nullptr when there is no such slide or it cannot be read: the show then decodes it itself.
std::unique_ptr<TJpegDecodeAhead> DecodeFirstPictureAhead(TSlideTable& table, int width, int height) {
  std::unique_ptr<TJpegDecodeAhead> ahead;
  try {
    table.First();
    table.Next();
    if (!table.Eof()) {
      std::unique_ptr<TStream> picture = table.OpenBlob("Image");
      const int64_t available = picture->Size() - picture->Position();
      if (available > 0 && available <= TImageIO::kMaxStreamBytes) {
        std::vector<uint8_t> bytes(static_cast<size_t>(available));
        bytes.resize(static_cast<size_t>(picture->Read(bytes.data(), available)));
        ahead = std::make_unique<TJpegDecodeAhead>(std::move(bytes), true, width, height);
      }
    }
  } catch (const std::exception&) {
    ahead.reset();
  }
  try {
    table.First();
  } catch (const std::exception&) {
  }
  return ahead;
}

}  // namespace

TPreviewForm* StartShow(TSlideTable& table, bool saverMode, bool embedded, THostWindow* host) {
  std::unique_ptr<TJpegDecodeAhead> firstPicture =
      DecodeFirstPictureAhead(table, host != nullptr ? host->Width() : TScreen::Width(),
                              host != nullptr ? host->Height() : TScreen::Height());
  // The audio library loads and starts on a thread of its own once the first picture is shown.
  std::unique_ptr<TAudioLibraryLoad> audio;
  if (std::function<TAudioLibrary*()> load = AudioLibraryLoader(table, embedded)) {
    audio = std::make_unique<TAudioLibraryLoad>([load = std::move(load)] {
      TAudioLibrary* library = load();
      // Without a device the streams fail to open and the show is silent; one line says so.
      if (library != nullptr && !library->Init(1, 44100)) std::cerr << ProgramName() << ": no audio device: playing silently\n";
      return library;
    });
  }

  TPreviewForm* form = new TPreviewForm(Application, table, std::move(audio));
  form->ImageView().IO().SetDecodeAhead(std::move(firstPicture));
  Application->AdoptForm(form);
  if (host != nullptr) {
    form->StartInWindow(*host);
  } else {
    // The window that asked for the show's password, when there was one, shows the show.
    if (std::unique_ptr<TForm> asked = TakePasswordWindow()) form->TakeWindow(*asked);
    form->StartFullScreen(saverMode);
  }
  return form;
}
