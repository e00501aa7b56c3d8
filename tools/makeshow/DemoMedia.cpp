// Makes the demo show's media: a few pictures drawn here and encoded as JPEG, and a short
// melody as a WAV file, so that the demo needs no downloaded files.
//   demo-media OUTPUT_FOLDER
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/runtime/CommandLine.h"
#include "platform/runtime/ByteCodec.h"

namespace {

// Channels are doubles so gradients and shading are computed before being clamped to bytes.
struct TRgb {
  double R, G, B;
};

// One picture: a two-colour sky gradient with a sun and rolling hills; each variant changes the
// palette and the sun's place.
std::vector<uint8_t> DrawPicture(int variant, int width, int height) {
  // Each palette has three entries, so variant must be 0..2, as main passes.
  const TRgb skyTop[] = {{20, 40, 110}, {250, 140, 60}, {30, 10, 60}};
  const TRgb skyLow[] = {{140, 200, 250}, {250, 220, 150}, {200, 80, 140}};
  const TRgb hill[] = {{40, 120, 50}, {120, 90, 40}, {30, 30, 70}};
  const TRgb sun[] = {{255, 240, 150}, {255, 250, 230}, {240, 240, 255}};
  // Rows top to bottom, three bytes per pixel, no padding: the layout WriteJpeg reads.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  // The sun moves right with the variant: at width 1280 its centre is at x 320, 640 or 960; at
  // height 720 it sits at y 216 with radius 86.4.
  double sunX = width * (0.25 + 0.25 * variant), sunY = height * 0.3, sunR = height * 0.12;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double t = static_cast<double>(y) / height;
      TRgb c{skyTop[variant].R + (skyLow[variant].R - skyTop[variant].R) * t,
             skyTop[variant].G + (skyLow[variant].G - skyTop[variant].G) * t,
             skyTop[variant].B + (skyLow[variant].B - skyTop[variant].B) * t};
      double d = std::hypot(x - sunX, y - sunY);
      // The sun spans 0.18h..0.42h, above the highest the ridge can rise (0.53h), so the hills
      // drawn next never cover it.
      if (d < sunR) c = sun[variant];
      // Base 0.65h plus two sines of amplitude 0.08h and 0.04h: the ridge lies between 0.53h and
      // 0.77h, 381.6..554.4 at height 720.
      double ridge = height * (0.65 + 0.08 * std::sin(x * 0.006 + variant) + 0.04 * std::sin(x * 0.021));
      if (y > ridge) {
        // Darkens with depth below the ridge: a ridge at 0.65h gives shade 0.86 on the bottom row.
        double shade = 1.0 - 0.4 * (y - ridge) / height;
        c = {hill[variant].R * shade, hill[variant].G * shade, hill[variant].B * shade};
      }
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // Clamped before the cast, since converting a double outside 0..255 to uint8_t is undefined.
      p[0] = static_cast<uint8_t>(std::clamp(c.R, 0.0, 255.0));
      p[1] = static_cast<uint8_t>(std::clamp(c.G, 0.0, 255.0));
      p[2] = static_cast<uint8_t>(std::clamp(c.B, 0.0, 255.0));
    }
  }
  return rgb;
}

// False only when the file cannot be opened or closed; libjpeg's standard error handler ends the
// process on a compression error.
bool WriteJpeg(const std::string& file, const std::vector<uint8_t>& rgb, int width, int height) {
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return false;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // TRUE forces baseline-compatible quantization tables.
  jpeg_set_quality(&cinfo, 88, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes non-const rows but only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(cinfo.next_scanline) * width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Finishing writes the last data and the end marker before the library state and the file are
  // released.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(out) == 0;
}

// A short melody, 16-bit mono PCM with a soft attack and decay on each note.
bool WriteMelody(const std::string& file) {
  const int rate = 22050;
  const double notes[] = {523.25, 659.25, 783.99, 1046.5, 783.99, 659.25, 523.25, 392.0};
  const double noteSeconds = 0.3;
  std::vector<int16_t> samples;
  for (double f : notes) {
    // 22050 × 0.3 = 6615 samples per note; eight notes give 52920 samples, 105840 data bytes.
    int n = static_cast<int>(rate * noteSeconds);
    for (int i = 0; i < n; ++i) {
      double t = static_cast<double>(i) / rate;
      // Rises linearly to full in 0.02 s, then decays; by the note's end exp(−0.9) leaves about
      // 0.41.
      double envelope = std::min(1.0, t * 50) * std::exp(-3.0 * t);
      // A peak of 9000 stays well inside the int16_t range.
      samples.push_back(static_cast<int16_t>(9000 * envelope * std::sin(2 * M_PI * f * t)));
    }
  }
  uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> wav(44 + dataBytes);
  std::memcpy(&wav[0], "RIFF", 4);
  // The RIFF size counts every byte after these first eight: 36 header bytes plus the data.
  PutLE<uint32_t>(&wav[4], 36 + dataBytes);
  std::memcpy(&wav[8], "WAVEfmt ", 8);
  PutLE<uint32_t>(&wav[16], 16);
  PutLE<uint16_t>(&wav[20], 1);  // PCM
  PutLE<uint16_t>(&wav[22], 1);  // mono
  PutLE<uint32_t>(&wav[24], rate);
  // Byte rate, block align and bits per sample for one 16-bit channel.
  PutLE<uint32_t>(&wav[28], rate * 2);
  PutLE<uint16_t>(&wav[32], 2);
  PutLE<uint16_t>(&wav[34], 16);
  std::memcpy(&wav[36], "data", 4);
  PutLE<uint32_t>(&wav[40], dataBytes);
  for (size_t i = 0; i < samples.size(); ++i) PutLE<int16_t>(&wav[44 + i * 2], samples[i]);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = ArgumentsOf(argc, argv);
  if (!args.empty() && IsHelpArgument(args[0]))
    return PrintUsage("usage: demo-media OUTPUT_FOLDER\n"
                      "Draws the demo show's pictures (demo-1.jpg...), its melody (melody.wav) and its captions\n"
                      "(captions.txt) into OUTPUT_FOLDER, which must exist.\n"
                      "  -h, --help  this text\n");
  if (args.size() != 1)
    return ReportUsageError("demo-media", EUsageError(args.empty() ? "no OUTPUT_FOLDER given"
                                                                   : "too many arguments: '" + args[1] + "'"));
  // A lone argument starting with '-' is taken as an option, not a folder; "-" itself passes as a
  // folder name.
  if (args[0].size() > 1 && args[0][0] == '-') return ReportUsageError("demo-media", EUsageError("unknown option " + args[0]));
  std::string dir = args[0];
  const int width = 1280, height = 720;
  for (int v = 0; v < 3; ++v) {
    std::string file = dir + "/demo-" + std::to_string(v + 1) + ".jpg";
    if (!WriteJpeg(file, DrawPicture(v, width, height), width, height)) {
      std::cerr << file << ": cannot be written\n";
      return 1;
    }
  }
  if (!WriteMelody(dir + "/melody.wav")) {
    std::cerr << dir << "/melody.wav: cannot be written\n";
    return 1;
  }
  // Lines of file name and caption for the three pictures; status 0 only while the stream reports
  // no error.
  std::ofstream captions(dir + "/captions.txt");
  captions << "demo-1.jpg=Morning\ndemo-2.jpg=Afternoon\ndemo-3.jpg=Evening\n";
  return captions ? 0 : 1;
}
