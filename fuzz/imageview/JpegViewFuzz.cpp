// Loads arbitrary bytes as the slideshow loads a slide's picture (EXIF orientation, reduced-scale
// decoding, the optional 12-byte frame) and draws the view.
// Input: view width - 1, view height - 1, a mode byte, then the picture stream.
//   mode bit 0: a fixed zoom instead of fitting; bits 1..7 then give the zoom (10..1280 %) and
//   the scroll position is moved to the picture's middle.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../common/ShowPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 3)
    return 0;
  TImageView view;
  TBitmapWindowCanvas canvas;
  view.SetBackground(0x102030);
  const bool fixedZoom = (data[2] & 1) != 0;
  if (fixedZoom)
    view.SetZoom(10.0 * (1 + (data[2] >> 1)));
  else
    view.SetAutoFit(true);
  view.SetClientSize(1 + data[0], 1 + data[1]);
  TStringStream stream(std::string(reinterpret_cast<const char*>(data + 3), size - 3));
  ShowPicture(view, canvas, stream);
  if (fixedZoom && !view.IO().LoadError()) {
    view.SetViewXY(view.Picture().Width() / 2, view.Picture().Height() / 2);
    view.Update();
  }
  return 0;
}
