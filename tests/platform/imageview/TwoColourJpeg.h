#pragma once
// A JPEG of any size that stays small on disk: its left half one colour, its right half another,
// at a low quality. A photo of today's phones (12000 x 9000 and more) is made in a second or so
// and takes a few megabytes, so no such fixture is kept in the repository.
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

struct TRgb {
  uint8_t R, G, B;
};

inline std::string TwoColourJpeg(int width, int height, TRgb left, TRgb right)
{
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 10, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int x = 0; x < width; ++x) {
    const TRgb& c = x < width / 2 ? left : right;
    row[size_t(x) * 3] = c.R;
    row[size_t(x) * 3 + 1] = c.G;
    row[size_t(x) * 3 + 2] = c.B;
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}
