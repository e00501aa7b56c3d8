#include "platform/imageview/ImageIO.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/runtime/ByteCodec.h"
#include "TwoColourJpeg.h"

namespace {

const std::string kJpegDir = std::string(FIXTURES_DIR) + "/media/jpeg/";

std::string ReadFixture(const std::string& name)
{
  TMemoryStream m;
  m.LoadFromFile(kJpegDir + name);
  return std::string(m.Bytes().begin(), m.Bytes().end());
}

struct TLoaded {
  TPictureBitmap Picture;
  bool Error = false;
  int Orientation = 0;
  int Scale = 0;
};

// Loads bytes through the stream loader, as the view does, with an optional target size.
void Load(TLoaded& out, const std::string& bytes, bool adjust = true, int targetW = 0, int targetH = 0)
{
  TImageIO io(out.Picture);
  io.Params.JpegAdjustOrientation = adjust;
  if (targetW > 0)
    io.TargetSize = [=](int& w, int& h) {
      w = targetW;
      h = targetH;
    };
  TStringStream stream(bytes);
  EXPECT_NO_THROW(io.LoadFromStreamJpeg(stream));
  out.Error = io.LoadError();
  out.Orientation = io.LastOrientation();
  out.Scale = io.LastScaleDenominator();
}

// Mean absolute difference per channel of two pictures of the same size.
double MeanDifference(const TBitmap& a, const TBitmap& b)
{
  EXPECT_EQ(a.Width(), b.Width());
  EXPECT_EQ(a.Height(), b.Height());
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return 1e9;
  double sum = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width() * 3; ++x)
      sum += std::abs(int(a.ScanLine(y)[x]) - int(b.ScanLine(y)[x]));
  return sum / (double(a.Width()) * a.Height() * 3);
}

std::string Framed(const std::string& jpeg, uint32_t length)
{
  std::string frame("JFIF\0\x01\x02\x03", 8);
  char len[4];
  PutLE<uint32_t>(len, length);
  return frame + std::string(len, 4) + jpeg;
}

}  // namespace

TEST(JpegOrientation, EveryOrientationDecodesUpright)
{
  struct Set {
    std::string reference;
    std::string pattern;  // file name with N for the orientation
    int first, last;
    int targetW, targetH;  // decode size (the landscape set at 1/8)
  };
  const Set sets[] = {{"Landscape_1.jpg", "Landscape_N.jpg", 0, 8, 225, 150},
                      {"hopper.jpg", "hopper_orientation_N.jpg", 2, 8, 0, 0}};
  for (const Set& set : sets) {
    TLoaded reference;
    Load(reference, ReadFixture(set.reference), true, set.targetW, set.targetH);
    ASSERT_FALSE(reference.Error);
    for (int n = set.first; n <= set.last; ++n) {
      std::string name = set.pattern;
      name.replace(name.find('N'), 1, std::to_string(n));
      SCOPED_TRACE(name);
      TLoaded oriented;
      Load(oriented, ReadFixture(name), true, set.targetW, set.targetH);
      ASSERT_FALSE(oriented.Error);
      EXPECT_EQ(oriented.Orientation, n);
      EXPECT_LT(MeanDifference(oriented.Picture.Bitmap(), reference.Picture.Bitmap()), 10.0);
    }
  }
}

TEST(JpegOrientation, IgnoredWhenNotAsked)
{
  // The same file without the adjustment stays as stored: rotated, so far from the reference.
  TLoaded stored, reference;
  Load(stored, ReadFixture("hopper_orientation_3.jpg"), false);
  Load(reference, ReadFixture("hopper.jpg"), false);
  EXPECT_GT(MeanDifference(stored.Picture.Bitmap(), reference.Picture.Bitmap()), 30.0);
  TLoaded tall;
  Load(tall, ReadFixture("Landscape_6.jpg"), false, 150, 225);
  EXPECT_EQ(tall.Picture.Width(), 150);
  EXPECT_EQ(tall.Picture.Height(), 225);
}

TEST(JpegLoader, LoadsEveryKindOfFile)
{
  struct Case {
    const char* file;
    int width, height;
  };
  const Case cases[] = {
      {"testorig.jpg", 227, 149},       // odd size
      {"testimgari.jpg", 227, 149},     // arithmetic coding
      {"FreshFlower.jpg", 1600, 1203},  // progressive
      {"free_by_Peter_Nerlich.jpg", 2880, 2160},  // 4:4:4
      {"Storm.jpg", 1920, 1280},        // 4:2:2, EXIF with a thumbnail
      {"Wood.jpg", 2560, 1920},         // EXIF first, data after the end marker
      {"hopper_gray.jpg", 128, 128},    // grayscale
      {"pil_sample_cmyk.jpg", 100, 100},  // CMYK
      {"hopper_bad_exif.jpg", 500, 500},  // damaged EXIF and entropy data: still a picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TLoaded loaded;
    Load(loaded, ReadFixture(c.file));
    EXPECT_FALSE(loaded.Error);
    EXPECT_EQ(loaded.Picture.Width(), c.width);
    EXPECT_EQ(loaded.Picture.Height(), c.height);
  }
}

TEST(JpegLoader, GrayAndCmykBecomeTrueColour)
{
  TLoaded gray, color, cmyk;
  Load(gray, ReadFixture("hopper_gray.jpg"));
  Load(color, ReadFixture("hopper.jpg"));
  const TBitmap& g = gray.Picture.Bitmap();
  for (int x = 0; x < g.Width(); ++x) {
    const uint8_t* p = g.ScanLine(64) + x * 3;
    ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
  }
  // The gray file was made from the colour one: its brightness follows it closely.
  double diff = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const uint8_t* c = color.Picture.Bitmap().ScanLine(y) + x * 3;
      diff += std::abs((c[0] * 114 + c[1] * 587 + c[2] * 299) / 1000.0 - g.ScanLine(y)[x * 3]);
    }
  EXPECT_LT(diff / (128 * 128), 10.0);
  // The CMYK sample is red lettering on black. Read the wrong way round it would be a light
  // negative; read right it is dark with red far above green and blue.
  Load(cmyk, ReadFixture("pil_sample_cmyk.jpg"));
  double sum[3] = {0, 0, 0};
  const TBitmap& k = cmyk.Picture.Bitmap();
  for (int y = 0; y < k.Height(); ++y)
    for (int x = 0; x < k.Width(); ++x)
      for (int c = 0; c < 3; ++c)
        sum[c] += k.ScanLine(y)[x * 3 + c];
  const double pixels = double(k.Width()) * k.Height();
  EXPECT_LT((sum[0] + sum[1] + sum[2]) / (3 * pixels), 40.0);
  EXPECT_GT(sum[2], 3 * sum[1]);
  EXPECT_GT(sum[2], 3 * sum[0]);
}

TEST(JpegLoader, BadStreamsSetTheErrorFlag)
{
  const std::string hopper = ReadFixture("hopper.jpg");
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"12-bit samples", ReadFixture("monkey12.jpg")},
      {"cut in the middle", hopper.substr(0, hopper.size() / 2)},
      {"cut in the header", hopper.substr(0, 200)},
      {"only the start marker", hopper.substr(0, 2)},
      {"not a JPEG", "This is plain text, not a picture at all."},
      {"empty", ""},
      {"frame with nothing behind it", Framed("", 0)},
      {"frame claiming more than there is", Framed(hopper.substr(0, 300), 0xFFFFFFFFu)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TLoaded loaded;
    loaded.Picture.Bitmap().SetSize(5, 5);  // an earlier picture
    Load(loaded, c.bytes);
    EXPECT_TRUE(loaded.Error);
    EXPECT_TRUE(loaded.Picture.Empty());
  }
}

// A decode that fails part-way leaves the bitmap empty, also for a colour picture whose rows go
// straight into it and for one that goes through the decoder's own buffer.
TEST(JpegDecode, FailureLeavesTheBitmapEmpty)
{
  for (const char* file : {"testorig.jpg", "hopper_gray.jpg", "hopper_orientation_6.jpg"}) {
    SCOPED_TRACE(file);
    const std::string good = ReadFixture(file);
    const std::string cut = good.substr(0, good.size() * 2 / 3);
    TBitmap bitmap(5, 5);  // an earlier picture
    std::string reason;
    EXPECT_FALSE(DecodeJpeg(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), true, 0, 0, bitmap, nullptr,
                            nullptr, &reason));
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 0);
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(DecodeJpeg(reinterpret_cast<const uint8_t*>(good.data()), good.size(), true, 0, 0, bitmap));
    EXPECT_GT(bitmap.Width(), 0);
  }
}

// Damaged copies of good files: one byte changed at a time, and every length cut short. Each
// load ends with a picture or with the error flag, never an exception or a bad memory access
// (this test earns its keep under the sanitizers).
TEST(JpegLoader, DamagedCopiesGiveAPictureOrTheFlag)
{
  for (const char* file : {"hopper_orientation_6.jpg", "testimgari.jpg", "hopper_gray.jpg"}) {
    SCOPED_TRACE(file);
    const std::string good = ReadFixture(file);
    for (size_t pos = 0; pos < good.size(); pos += 11) {
      for (const uint8_t flip : {0xFF, 0x01}) {
        std::string bad = good;
        bad[pos] = static_cast<char>(bad[pos] ^ flip);
        TLoaded loaded;
        Load(loaded, bad);
        ASSERT_EQ(loaded.Error, loaded.Picture.Empty()) << "byte " << pos;
      }
    }
    for (size_t length = 0; length < good.size(); length += 97) {
      TLoaded loaded;
      Load(loaded, good.substr(0, length));
      ASSERT_TRUE(loaded.Error) << "cut at " << length;
    }
  }
}

// A header that claims a picture far larger than any screen is refused before anything is
// allocated for it: a few bytes must not be able to ask for gigabytes.
TEST(JpegLoader, RefusesHugeClaimedSizes)
{
  const std::string good = ReadFixture("hopper.jpg");
  const size_t sof = good.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  ASSERT_EQ(static_cast<uint8_t>(good[sof + 6]), 128);  // the frame header of the 128 x 128 picture
  ASSERT_EQ(static_cast<uint8_t>(good[sof + 8]), 128);
  // Far more blocks than the data's bytes can code: refused before anything is decoded. A side
  // longer than a bitmap takes is no refusal by itself: it is decoded at a reduced scale.
  const int sizes[][3] = {{65000, 65000, 0}, {20000, 20000, 0}, {32768, 2, 16384}};
  for (const auto& size : sizes) {
    std::string bad = good;
    bad[sof + 5] = static_cast<char>(size[1] >> 8);  // height, big-endian
    bad[sof + 6] = static_cast<char>(size[1] & 0xFF);
    bad[sof + 7] = static_cast<char>(size[0] >> 8);  // width
    bad[sof + 8] = static_cast<char>(size[0] & 0xFF);
    TLoaded loaded;
    Load(loaded, bad);
    EXPECT_EQ(loaded.Error, size[2] == 0) << size[0] << "x" << size[1];
    EXPECT_EQ(loaded.Picture.Width(), size[2]) << size[0] << "x" << size[1];
  }
}

TEST(JpegLoader, FramedPictureLoadsTheSame)
{
  const std::string hopper = ReadFixture("hopper.jpg");
  TLoaded plain, framed, framedWithTail;
  Load(plain, hopper);
  Load(framed, Framed(hopper, static_cast<uint32_t>(hopper.size())));
  // The frame's length bounds the picture: what follows it is not read.
  Load(framedWithTail, Framed(hopper, static_cast<uint32_t>(hopper.size())) + "trailing bytes");
  for (const TLoaded* l : {&framed, &framedWithTail}) {
    ASSERT_FALSE(l->Error);
    EXPECT_EQ(MeanDifference(l->Picture.Bitmap(), plain.Picture.Bitmap()), 0.0);
  }
}

TEST(JpegLoader, ReadsFromTheStreamPosition)
{
  TLoaded plain, shifted;
  const std::string hopper = ReadFixture("hopper.jpg");
  Load(plain, hopper);
  TImageIO io(shifted.Picture);
  TStringStream stream("prefix" + hopper);
  stream.SetPosition(6);
  io.LoadFromStreamJpeg(stream);
  ASSERT_FALSE(io.LoadError());
  EXPECT_EQ(MeanDifference(shifted.Picture.Bitmap(), plain.Picture.Bitmap()), 0.0);
}

// A decode made ahead is taken only by a load of the same bytes at the same target size and
// orientation flag; any other load shows its own picture as if there were none.
TEST(JpegLoader, DecodeAheadServesOnlyTheLoadItWasMadeFor)
{
  const std::string storm = ReadFixture("Storm.jpg"), wood = ReadFixture("Wood.jpg");
  const std::string turned = ReadFixture("hopper_orientation_6.jpg");
  const struct {
    const char* what;
    std::string ahead, loaded;
    bool aheadAdjust, loadAdjust;
    int aheadW, aheadH, loadW, loadH;
  } cases[] = {
      {"the same load", storm, storm, true, true, 480, 320, 480, 320},
      {"other bytes", wood, storm, true, true, 480, 320, 480, 320},
      {"another target size", storm, storm, true, true, 0, 0, 480, 320},
      {"another orientation flag", turned, turned, false, true, 0, 0, 0, 0},
      {"a damaged picture", storm.substr(0, storm.size() / 2), storm.substr(0, storm.size() / 2), true, true, 0, 0,
       0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TLoaded expected;
    Load(expected, c.loaded, c.loadAdjust, c.loadW, c.loadH);
    TLoaded got;
    got.Picture.Bitmap().SetSize(5, 5);  // an earlier picture
    TImageIO io(got.Picture);
    io.Params.JpegAdjustOrientation = c.loadAdjust;
    if (c.loadW > 0)
      io.TargetSize = [&](int& w, int& h) {
        w = c.loadW;
        h = c.loadH;
      };
    io.SetDecodeAhead(std::make_unique<TJpegDecodeAhead>(std::vector<uint8_t>(c.ahead.begin(), c.ahead.end()),
                                                         c.aheadAdjust, c.aheadW, c.aheadH));
    TStringStream stream(c.loaded);
    io.LoadFromStreamJpeg(stream);
    EXPECT_EQ(io.LoadError(), expected.Error);
    EXPECT_EQ(io.LastScaleDenominator(), expected.Scale);
    EXPECT_EQ(io.LastOrientation(), expected.Orientation);
    ASSERT_EQ(got.Picture.Width(), expected.Picture.Width());
    ASSERT_EQ(got.Picture.Height(), expected.Picture.Height());
    if (!expected.Error) {
      EXPECT_EQ(MeanDifference(got.Picture.Bitmap(), expected.Picture.Bitmap()), 0.0);
    }
    // Used once: the next load decodes by itself.
    TStringStream again(wood);
    io.LoadFromStreamJpeg(again);
    EXPECT_FALSE(io.LoadError());
    EXPECT_EQ(got.Picture.Width(), c.loadW > 0 ? 640 : 2560);
  }
}

TEST(JpegLoader, ReducedScaleOnlyWhenTwiceTheTarget)
{
  struct Case {
    const char* file;
    int targetW, targetH;
    int scale, width, height;
  };
  const Case cases[] = {
      {"seeding_by_Clements_Engelhardt.jpg", 640, 360, 8, 664, 374},
      {"Storm.jpg", 480, 320, 4, 480, 320},
      {"Storm.jpg", 481, 320, 2, 960, 640},
      {"Storm.jpg", 961, 100, 1, 1920, 1280},  // not twice the width
      {"Landscape_6.jpg", 900, 600, 2, 900, 600},  // judged on the upright size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " for " << c.targetW << "x" << c.targetH);
    TLoaded loaded;
    Load(loaded, ReadFixture(c.file), true, c.targetW, c.targetH);
    ASSERT_FALSE(loaded.Error);
    EXPECT_EQ(loaded.Scale, c.scale);
    EXPECT_EQ(loaded.Picture.Width(), c.width);
    EXPECT_EQ(loaded.Picture.Height(), c.height);
  }
}

namespace {

// A kilobyte-sized value of /proc/self/status ("VmHWM", "VmRSS"); -1 when absent.
long StatusKb(const std::string& key)
{
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, key.size() + 1, key + ":") == 0)
      return std::stol(line.substr(key.size() + 1));
  return -1;
}

bool NearColour(const uint8_t* bgr, TRgb c)
{
  return std::abs(bgr[2] - c.R) < 12 && std::abs(bgr[1] - c.G) < 12 && std::abs(bgr[0] - c.B) < 12;
}

}  // namespace

// Photos of today's phones: 108 megapixels (12000 x 9000) and 200 (16320 x 12240). What is
// decoded is bounded, not the size they were taken at: each loads at a reduced scale that
// covers the target, or without a target at the first one that fits.
TEST(JpegLoader, APhotoOfTodaysPhonesLoadsAtAReducedScale)
{
  const TRgb blue{30, 110, 220}, green{40, 200, 60};
  struct Case {
    int width, height, targetW, targetH;
    int scale, shownW, shownH;
  };
  const Case cases[] = {
      {12000, 9000, 1920, 1080, 4, 3000, 2250},
      {12000, 9000, 0, 0, 2, 6000, 4500},
      {16320, 12240, 1024, 768, 8, 2040, 1530},
      {16320, 12240, 0, 0, 2, 8160, 6120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " for " << c.targetW << "x" << c.targetH);
    TLoaded loaded;
    Load(loaded, TwoColourJpeg(c.width, c.height, blue, green), true, c.targetW, c.targetH);
    ASSERT_FALSE(loaded.Error);
    EXPECT_EQ(loaded.Scale, c.scale);
    ASSERT_EQ(loaded.Picture.Width(), c.shownW);
    ASSERT_EQ(loaded.Picture.Height(), c.shownH);
    const TBitmap& b = loaded.Picture.Bitmap();
    EXPECT_TRUE(NearColour(b.ScanLine(c.shownH / 2) + (c.shownW / 4) * 3, blue));
    EXPECT_TRUE(NearColour(b.ScanLine(c.shownH / 2) + (3 * c.shownW / 4) * 3, green));
  }
}

// Shown on a screen, a 108-megapixel photo takes about what its decoded screen-sized picture
// takes (3000 x 2250 x 3 bytes), far from the 324 MB of the whole picture: measured as the peak
// of a child process's resident memory around the load.
TEST(JpegLoader, APhotoOfTodaysPhonesLoadsWithinAScreensMemory)
{
  const std::string jpeg = TwoColourJpeg(12000, 9000, {30, 110, 220}, {40, 200, 60});
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The peak starts again from what the process holds now (Linux 4.0 and later).
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKb("VmRSS");
    TLoaded loaded;
    Load(loaded, jpeg, true, 1920, 1080);
    const long grown = StatusKb("VmHWM") - before;
    if (loaded.Error || loaded.Picture.Width() != 3000)
      _exit(2);
    _exit(before < 0 || grown > 64 * 1024 ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "the photo did not load at 1/4";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the load took more than 64 MB";
}

TEST(ApplyOrientation, TransformsMapCorners)
{
  // A 3 x 2 picture with distinct corners; each transform puts the stored top-left corner
  // where the orientation says it belongs.
  TBitmap in(3, 2);
  in.SetPixel(0, 0, 0x000001);
  in.SetPixel(2, 0, 0x000002);
  in.SetPixel(0, 1, 0x000003);
  in.SetPixel(2, 1, 0x000004);
  struct Case {
    int orientation, w, h;
    TColor topLeft, topRight, bottomLeft;
  };
  const Case cases[] = {{1, 3, 2, 1, 2, 3}, {2, 3, 2, 2, 1, 4}, {3, 3, 2, 4, 3, 2}, {4, 3, 2, 3, 4, 1},
                        {5, 2, 3, 1, 3, 2}, {6, 2, 3, 3, 1, 4}, {7, 2, 3, 4, 2, 3}, {8, 2, 3, 2, 4, 1},
                        {0, 3, 2, 1, 2, 3}, {9, 3, 2, 1, 2, 3}};
  for (const Case& c : cases) {
    TBitmap out;
    ApplyOrientation(in, c.orientation, out);
    SCOPED_TRACE(c.orientation);
    ASSERT_EQ(out.Width(), c.w);
    ASSERT_EQ(out.Height(), c.h);
    EXPECT_EQ(out.Pixel(0, 0), c.topLeft);
    EXPECT_EQ(out.Pixel(c.w - 1, 0), c.topRight);
    EXPECT_EQ(out.Pixel(0, c.h - 1), c.bottomLeft);
  }
}
