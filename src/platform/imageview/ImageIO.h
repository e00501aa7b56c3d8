#pragma once
// The image view's input/output object: loads pictures into a picture container.
//
// JPEG stream layout accepted by LoadFromStreamJpeg, from the stream's position:
//   optional 12-byte frame: "JFIF" (4 bytes), a zero byte, three bytes of no meaning here,
//                           a little-endian uint32 length of the JPEG data that follows;
//   then a JPEG stream (JFIF or EXIF; baseline, progressive or arithmetic-coded; 8-bit samples;
//   grayscale, YCbCr/RGB or CMYK/YCCK).
// Problems never raise: they set LoadError() and leave the picture empty.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/imageview/PictureBitmap.h"
#include "platform/runtime/Stream.h"

struct TImageIOParams {
  // Turn the picture upright by its EXIF orientation tag (JPEG files; the TIFF flag is kept
  // for the callers that set it, there is no TIFF loader).
  bool JpegAdjustOrientation = false;
  bool TiffAdjustOrientation = false;
};

// A JPEG decoding on another thread ahead of a load that is sure to come (the first slide's
// picture while the window opens). The stream bytes are those a load reads (the optional frame
// included); targetWidth/Height and adjustOrientation as the load will have them.
class TJpegDecodeAhead {
public:
  TJpegDecodeAhead(std::vector<uint8_t> bytes, bool adjustOrientation, int targetWidth, int targetHeight);
  ~TJpegDecodeAhead();  // waits for the decode
  TJpegDecodeAhead(const TJpegDecodeAhead&) = delete;
  TJpegDecodeAhead& operator=(const TJpegDecodeAhead&) = delete;

private:
  friend class TImageIO;
  std::vector<uint8_t> FBytes;
  bool FAdjust;
  int FTargetWidth, FTargetHeight;
  TBitmap FPicture;
  int FOrientation = 0, FScale = 1;
  bool FOk = false;
  std::thread FThread;
};

class TImageIO {
public:
  // Largest encoded picture read from a stream, in bytes; largest decoded size, in pixels, after
  // the reduced scale (a larger picture is decoded at 1/2, 1/4 or 1/8 until it fits); and most
  // the decoder holds for a picture it must keep whole (progressive), in bytes: what a picture of
  // kMaxPixels needs in three full-resolution components.
  static constexpr int64_t kMaxStreamBytes = int64_t(256) << 20;
  static constexpr int64_t kMaxPixels = int64_t(64) << 20;
  static constexpr long kMaxDecoderBytes = long(400) << 20;

  explicit TImageIO(TPictureBitmap& picture) : FPicture(picture) {}

  TImageIOParams Params;
  // The size the picture will be shown in; a picture at least twice as large in both
  // directions is decoded at a reduced scale (1/2, 1/4 or 1/8) that still covers it.
  std::function<void(int& width, int& height)> TargetSize;
  // Called after every load attempt, so the view can lay out and repaint.
  std::function<void()> OnLoaded;

  void LoadFromStreamJpeg(TStream& stream);
  bool LoadError() const { return FLoadError; }
  // The next load takes this decode's result when it reads the very same bytes with the same
  // target size and orientation flag; else it decodes as usual. Used by the next load only.
  void SetDecodeAhead(std::unique_ptr<TJpegDecodeAhead> ahead) { FAhead = std::move(ahead); }

  // Facts of the last load, for tests and tools.
  int LastOrientation() const { return FLastOrientation; }
  int LastScaleDenominator() const { return FLastScale; }

private:
  TPictureBitmap& FPicture;
  bool FLoadError = false;
  int FLastOrientation = 0;
  int FLastScale = 1;
  std::unique_ptr<TJpegDecodeAhead> FAhead;
};

// Decodes a JPEG held in memory into a 24-bit bitmap; the building block of the loader, also
// used by tools. Returns false on any problem (out is then empty). targetWidth/Height 0 means
// full size. orientation receives the EXIF orientation found (0 when none); reason, on failure,
// the decoder's own words for the fault.
bool DecodeJpeg(const uint8_t* data, size_t size, bool adjustOrientation, int targetWidth, int targetHeight,
                TBitmap& out, int* orientation = nullptr, int* scaleDenominator = nullptr,
                std::string* reason = nullptr);

// The picture turned upright by an EXIF orientation value (1..8; others leave it as it is).
void ApplyOrientation(const TBitmap& in, int orientation, TBitmap& out);
