#include "platform/imageview/ImageIO.h"

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>

#include "platform/runtime/ByteCodec.h"

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to
// the decode routine. Everything the decoder touches lives in this heap-held state, reached
// through one pointer that does not change after setjmp, so nothing is left indeterminate.
struct TJpegError {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
  bool Truncated = false;
  std::string Reason;  // the decoder's text for the fault that ended the decode
};

std::string MessageText(j_common_ptr info)
{
  char text[JMSG_LENGTH_MAX] = {};
  info->err->format_message(info, text);
  return text;
}

struct TDecodeState {
  jpeg_decompress_struct Info;
  TJpegError Error;
  bool Created = false;
  std::vector<uint8_t> Pixels;  // decoded rows, Components bytes per pixel
  int Width = 0;
  int Height = 0;
  int Components = 0;
  bool Cmyk = false;
  int Orientation = 0;
  int Scale = 1;
  bool Direct = false;  // the rows went straight into the caller's bitmap
};

void ErrorExit(j_common_ptr info)
{
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  error->Reason = MessageText(info);
  std::longjmp(error->Jump, 1);
}

void EmitMessage(j_common_ptr info, int level)
{
  // Warnings are not shown; a premature end of data makes the picture count as bad, while
  // damaged entropy data (extraneous bytes and the like) still gives a picture.
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  if (level < 0) {
    if (error->Pub.msg_code == JWRN_JPEG_EOF) {
      error->Truncated = true;
      error->Reason = MessageText(info);
    }
    error->Pub.num_warnings++;
  }
}

void OutputMessage(j_common_ptr) {}

// The EXIF orientation tag of an APP1 segment, 0 when absent or unreadable.
int ReadOrientation(const uint8_t* data, unsigned length)
{
  if (length < 6 || std::memcmp(data, "Exif\0\0", 6) != 0)
    return 0;
  ExifData* exif = exif_data_new_from_data(data, length);
  if (!exif)
    return 0;
  int orientation = 0;
  ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data && entry->size >= 2)
    orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif));
  exif_data_unref(exif);
  return orientation;
}

bool RunDecode(TDecodeState* st, const uint8_t* data, size_t size, bool adjust, int targetWidth,
               int targetHeight, TBitmap& out)
{
  st->Info.err = jpeg_std_error(&st->Error.Pub);
  st->Error.Pub.error_exit = ErrorExit;
  st->Error.Pub.emit_message = EmitMessage;
  st->Error.Pub.output_message = OutputMessage;
  if (setjmp(st->Error.Jump))
    return false;
  jpeg_create_decompress(&st->Info);
  st->Created = true;
  // A progressive or multi-scan picture keeps every coefficient of the whole picture while it is
  // decoded, at any scale: that much and no more (a larger one fails as out of memory).
  st->Info.mem->max_memory_to_use = TImageIO::kMaxDecoderBytes;
  jpeg_mem_src(&st->Info, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&st->Info, JPEG_APP0 + 1, 0xFFFF);
  if (jpeg_read_header(&st->Info, TRUE) != JPEG_HEADER_OK)
    return false;
  const int64_t w = st->Info.image_width, h = st->Info.image_height;
  if (w <= 0 || h <= 0)
    return false;
  // The bytes bound what a sequential Huffman-coded picture can be: each 8 x 8 block of each
  // component takes a code for its DC value and one that ends its AC values, two bits at the
  // least. A header claiming more than its data can hold is refused before anything is decoded
  // (progressive and arithmetic-coded pictures have no such floor; the decoder's memory bound
  // holds for the former).
  if (!st->Info.progressive_mode && !st->Info.arith_code) {
    int64_t blocks = 0;
    for (int c = 0; c < st->Info.num_components; ++c)
      blocks += int64_t(st->Info.comp_info[c].width_in_blocks) * st->Info.comp_info[c].height_in_blocks;
    if (int64_t(size) < blocks / 4) {
      st->Error.Reason = "picture data too short for its size (" + std::to_string(w) + " x " + std::to_string(h) +
                         " pixels)";
      return false;
    }
  }
  for (jpeg_saved_marker_ptr m = st->Info.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && (st->Orientation = ReadOrientation(m->data, m->data_length)) != 0)
      break;
  }
  const int orientation = adjust ? st->Orientation : 1;
  const bool swaps = orientation >= 5 && orientation <= 8;
  const int64_t shownW = swaps ? h : w, shownH = swaps ? w : h;
  // Reduced scale: the largest of 1/2, 1/4, 1/8 whose result still covers the target.
  int scale = 1;
  if (targetWidth > 0 && targetHeight > 0 && shownW >= 2 * int64_t(targetWidth) && shownH >= 2 * int64_t(targetHeight)) {
    for (int d = 2; d <= 8; d *= 2)
      if ((shownW + d - 1) / d >= targetWidth && (shownH + d - 1) / d >= targetHeight)
        scale = d;
  }
  // What is decoded is bounded, not the size the picture was taken at: a photo of today's phones
  // (108 or 200 megapixels) is decoded at the first reduced scale at which it fits.
  auto fits = [&](int d) {
    const int64_t scaledW = (w + d - 1) / d, scaledH = (h + d - 1) / d;
    return scaledW * scaledH <= TImageIO::kMaxPixels && scaledW <= TBitmap::kMaxSide && scaledH <= TBitmap::kMaxSide;
  };
  while (scale < 8 && !fits(scale))
    scale *= 2;
  if (!fits(scale)) {
    st->Error.Reason = "picture too large (" + std::to_string(w) + " x " + std::to_string(h) + " pixels)";
    return false;
  }
  st->Scale = scale;
  st->Info.scale_num = 1;
  st->Info.scale_denom = static_cast<unsigned>(scale);
  switch (st->Info.jpeg_color_space) {
  case JCS_GRAYSCALE:
    st->Info.out_color_space = JCS_GRAYSCALE;
    break;
  case JCS_CMYK:
  case JCS_YCCK:
    st->Info.out_color_space = JCS_CMYK;
    st->Cmyk = true;
    break;
  default:
#ifdef JCS_EXTENSIONS
    st->Info.out_color_space = JCS_EXT_BGR;
#else
    st->Info.out_color_space = JCS_RGB;
#endif
    break;
  }
  jpeg_start_decompress(&st->Info);
  st->Width = static_cast<int>(st->Info.output_width);
  st->Height = static_cast<int>(st->Info.output_height);
  st->Components = st->Info.output_components;
  const size_t stride = static_cast<size_t>(st->Width) * static_cast<size_t>(st->Components);
#ifdef JCS_EXTENSIONS
  // A colour picture that stays as it is decodes straight into the caller's bitmap, whose rows
  // take the decoder's B,G,R pixels as they are: no second and third copy of every pixel.
  st->Direct = st->Components == 3 && !st->Cmyk && (orientation < 2 || orientation > 8);
#endif
  if (st->Direct)
    out.SetSize(st->Width, st->Height);
  else
    st->Pixels.resize(stride * static_cast<size_t>(st->Height));
  while (st->Info.output_scanline < st->Info.output_height) {
    JSAMPROW row = st->Direct ? out.ScanLine(static_cast<int>(st->Info.output_scanline))
                              : st->Pixels.data() + stride * st->Info.output_scanline;
    if (jpeg_read_scanlines(&st->Info, &row, 1) != 1)
      return false;
    if (st->Error.Truncated)
      return false;
  }
  jpeg_finish_decompress(&st->Info);
  return !st->Error.Truncated;
}

// The bytes a load reads: the optional frame, then the JPEG data.
bool DecodeStreamBytes(const std::vector<uint8_t>& data, bool adjust, int targetW, int targetH, TBitmap& out,
                       int* orientation, int* scale)
{
  const uint8_t* jpeg = data.data();
  size_t length = data.size();
  // The optional frame in front of the JPEG data: "JFIF", 0, three bytes, uint32 length.
  if (length >= 12 && std::memcmp(jpeg, "JFIF\0", 5) == 0) {
    const uint32_t framed = GetLE<uint32_t>(jpeg + 8);
    jpeg += 12;
    length = std::min<size_t>(length - 12, framed);
  }
  return DecodeJpeg(jpeg, length, adjust, targetW, targetH, out, orientation, scale);
}

}  // namespace

TJpegDecodeAhead::TJpegDecodeAhead(std::vector<uint8_t> bytes, bool adjustOrientation, int targetWidth,
                                   int targetHeight)
    : FBytes(std::move(bytes)), FAdjust(adjustOrientation), FTargetWidth(targetWidth), FTargetHeight(targetHeight)
{
  // Touches only this object's members until the thread is joined.
  FThread = std::thread([this] {
    try {
      FOk = DecodeStreamBytes(FBytes, FAdjust, FTargetWidth, FTargetHeight, FPicture, &FOrientation, &FScale);
    } catch (const std::exception&) {
      FOk = false;
    }
  });
}

TJpegDecodeAhead::~TJpegDecodeAhead()
{
  if (FThread.joinable())
    FThread.join();
}

void ApplyOrientation(const TBitmap& in, int orientation, TBitmap& out)
{
  const int w = in.Width(), h = in.Height();
  if (orientation < 2 || orientation > 8) {
    out.Assign(in);
    return;
  }
  const bool swaps = orientation >= 5;
  out.SetSize(swaps ? h : w, swaps ? w : h);
  for (int y = 0; y < out.Height(); ++y) {
    uint8_t* dst = out.ScanLine(y);
    for (int x = 0; x < out.Width(); ++x) {
      int sx = x, sy = y;
      switch (orientation) {
      case 2: sx = w - 1 - x; break;                       // mirror left-right
      case 3: sx = w - 1 - x; sy = h - 1 - y; break;       // rotate 180
      case 4: sy = h - 1 - y; break;                       // mirror top-bottom
      case 5: sx = y; sy = x; break;                       // transpose
      case 6: sx = y; sy = h - 1 - x; break;               // rotate 90 clockwise
      case 7: sx = w - 1 - y; sy = h - 1 - x; break;       // transverse
      case 8: sx = w - 1 - y; sy = x; break;               // rotate 90 counter-clockwise
      }
      std::memcpy(dst + x * 3, in.ScanLine(sy) + sx * 3, 3);
    }
  }
}

bool DecodeJpeg(const uint8_t* data, size_t size, bool adjustOrientation, int targetWidth, int targetHeight,
                TBitmap& out, int* orientation, int* scaleDenominator, std::string* reason)
{
  out.SetSize(0, 0);
  if (!data || size == 0) {
    if (reason)
      *reason = "no data";
    return false;
  }
  auto st = std::make_unique<TDecodeState>();
  const bool ok = RunDecode(st.get(), data, size, adjustOrientation, targetWidth, targetHeight, out);
  if (st->Created)
    jpeg_destroy_decompress(&st->Info);
  if (orientation)
    *orientation = st->Orientation;
  if (scaleDenominator)
    *scaleDenominator = st->Scale;
  if (!ok || st->Width <= 0 || st->Height <= 0) {
    if (reason)
      *reason = st->Error.Reason.empty() ? "no picture in the data" : st->Error.Reason;
    out.SetSize(0, 0);  // rows decoded straight into it before the fault
    return false;
  }
  if (st->Direct)
    return true;
  TBitmap decoded(st->Width, st->Height);
  const size_t stride = static_cast<size_t>(st->Width) * static_cast<size_t>(st->Components);
  for (int y = 0; y < st->Height; ++y) {
    const uint8_t* src = st->Pixels.data() + stride * static_cast<size_t>(y);
    uint8_t* dst = decoded.ScanLine(y);
    if (st->Components == 1) {
      for (int x = 0; x < st->Width; ++x)
        dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = src[x];
    } else if (st->Cmyk) {
      // Four-channel files store inverted CMYK (the common convention of such files):
      // each channel already holds 255 - ink, so the colour is the channel times the key.
      for (int x = 0; x < st->Width; ++x) {
        const uint8_t* p = src + x * 4;
        const unsigned k = p[3];
        dst[x * 3] = static_cast<uint8_t>((p[2] * k + 127) / 255);
        dst[x * 3 + 1] = static_cast<uint8_t>((p[1] * k + 127) / 255);
        dst[x * 3 + 2] = static_cast<uint8_t>((p[0] * k + 127) / 255);
      }
    } else {
#ifdef JCS_EXTENSIONS
      std::memcpy(dst, src, static_cast<size_t>(st->Width) * 3);
#else
      for (int x = 0; x < st->Width; ++x) {
        dst[x * 3] = src[x * 3 + 2];
        dst[x * 3 + 1] = src[x * 3 + 1];
        dst[x * 3 + 2] = src[x * 3];
      }
#endif
    }
  }
  const int found = st->Orientation;
  st.reset();
  ApplyOrientation(decoded, adjustOrientation ? found : 1, out);
  return true;
}

void TImageIO::LoadFromStreamJpeg(TStream& stream)
{
  FLoadError = false;
  FLastOrientation = 0;
  FLastScale = 1;
  bool ok = false;
  try {
    const int64_t available = stream.Size() - stream.Position();
    if (available > 0 && available <= kMaxStreamBytes) {
      std::vector<uint8_t> data(static_cast<size_t>(available));
      data.resize(static_cast<size_t>(stream.Read(data.data(), available)));
      int targetW = 0, targetH = 0;
      if (TargetSize)
        TargetSize(targetW, targetH);
      const std::unique_ptr<TJpegDecodeAhead> ahead = std::move(FAhead);
      if (ahead && ahead->FAdjust == Params.JpegAdjustOrientation && ahead->FTargetWidth == targetW &&
          ahead->FTargetHeight == targetH && ahead->FBytes == data) {
        ahead->FThread.join();
        ok = ahead->FOk;
        FPicture.Bitmap().Swap(ahead->FPicture);
        FLastOrientation = ahead->FOrientation;
        FLastScale = ahead->FScale;
      } else {
        ok = DecodeStreamBytes(data, Params.JpegAdjustOrientation, targetW, targetH, FPicture.Bitmap(),
                               &FLastOrientation, &FLastScale);
      }
    }
  } catch (const std::exception&) {
    ok = false;
  }
  FAhead.reset();
  if (!ok) {
    FLoadError = true;
    FPicture.Clear();
  }
  if (OnLoaded)
    OnLoaded();
}
