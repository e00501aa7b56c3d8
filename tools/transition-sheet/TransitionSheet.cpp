// transition-sheet: renders a contact sheet of transition effects for people to look at.
//
//   transition-sheet FROM.jpg TO.jpg [-e 1,5,29] [-p 10,50,90] [-s 160x120] [-o sheet.ppm]
//
// One row per effect, one column per percentage; each cell is the frame the effect shows at
// that point of a run from the first picture to the second, fitted into the cell size on black.
// The sheet is written as a binary PPM; the legend (row, effect number and name) goes to stdout.
// Exit status: 0 written, 1 a picture or the sheet failed, 2 a command line it cannot take.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/CommandLine.h"
#include "platform/runtime/Random.h"
#include "platform/runtime/Stream.h"
#include "storage/base/FileError.h"
#include "transitions/TransitionView.h"
#ifdef HAVE_EXTRA_TRANSITIONS
#include "transitions/extra/ExtraTransitions.h"
#include "transitions/extra/PanZoom.h"
#endif

namespace {

constexpr int kGap = 4;

const char* const Usage =
    "usage: transition-sheet FROM.jpg TO.jpg [-e EFFECTS] [-p PERCENTS] [-s WxH] [-o OUT.ppm]\n"
    "Renders a contact sheet: a row per effect, a column per percentage of its run from FROM to TO.\n"
    "  -e EFFECTS   comma-separated effect numbers or ranges, 1..188 (default 1-30)\n"
    "  -p PERCENTS  comma-separated percentages 0..100 (default 10,50,90)\n"
    "  -s WxH       cell size in pixels, at most 4096x4096 (default 160x120)\n"
    "  -o OUT.ppm   the sheet, a binary PPM (default sheet.ppm); the legend goes to stdout\n"
    "  -h, --help   this text\n";

bool ParseList(const std::string& text, int low, int high, std::vector<int>& out)
{
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    int a = 0, b = 0;
    char dash = 0;
    std::stringstream is(item);
    if (!(is >> a))
      return false;
    b = a;
    if (is >> dash) {
      if (dash != '-' || !(is >> b))
        return false;
    }
    if (a < low || b > high || a > b)
      return false;
    for (int v = a; v <= b; ++v)
      out.push_back(v);
  }
  return !out.empty();
}

// Loads a picture into the view, fitted into the cell on black, and renders it.
bool LoadPicture(TTransitionImageView& view, const std::string& file)
{
  TMemoryStream stream;
  try {
    stream.LoadFromFile(file);
  } catch (const Exception& e) {
    std::cerr << file << ": " << e.Message() << "\n";
    return false;
  }
  view.IO().Params.JpegAdjustOrientation = true;
  view.IO().LoadFromStreamJpeg(stream);
  if (view.IO().LoadError()) {
    std::cerr << file << ": not a picture this program can read\n";
    return false;
  }
  return true;
}

struct TArgs {
  std::vector<std::string> Files;
  std::vector<int> Effects, Percents;
  int CellW = 160, CellH = 120;
  std::string Output = "sheet.ppm";
  bool Help = false;
};

TArgs Parse(const std::vector<std::string>& args)
{
  TArgs a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsHelpArgument(arg)) {
      a.Help = true;
      return a;
    } else if (arg == "-e") {
      if (!ParseList(OptionValue(args, i), 1, kTransitionTypeCount - 1, a.Effects))
        throw EUsageError("-e: bad effect list '" + args[i] + "'");
    } else if (arg == "-p") {
      if (!ParseList(OptionValue(args, i), 0, 100, a.Percents))
        throw EUsageError("-p: bad percentage list '" + args[i] + "'");
    } else if (arg == "-s") {
      const std::string& size = OptionValue(args, i);
      if (std::sscanf(size.c_str(), "%dx%d", &a.CellW, &a.CellH) != 2 || a.CellW < 1 || a.CellH < 1 ||
          a.CellW > 4096 || a.CellH > 4096)
        throw EUsageError("-s: bad cell size '" + size + "'");
    } else if (arg == "-o") {
      a.Output = OptionValue(args, i);
    } else if (!arg.empty() && arg[0] != '-') {
      a.Files.push_back(arg);
    } else {
      throw EUsageError("unknown option " + arg);
    }
  }
  if (a.Files.size() < 2)
    throw EUsageError(a.Files.empty() ? "no pictures given: FROM.jpg and TO.jpg" : "no TO.jpg given");
  if (a.Files.size() > 2)
    throw EUsageError("too many pictures: '" + a.Files[2] + "'");
  if (a.Effects.empty())
    ParseList("1-30", 1, 30, a.Effects);
  if (a.Percents.empty())
    a.Percents = {10, 50, 90};
  const int64_t sheetW = int64_t(a.Percents.size()) * (a.CellW + kGap) + kGap;
  const int64_t sheetH = int64_t(a.Effects.size()) * (a.CellH + kGap) + kGap;
  if (sheetW > TBitmap::kMaxSide || sheetH > TBitmap::kMaxSide)
    throw EUsageError("the sheet would be too large: " + std::to_string(sheetW) + "x" + std::to_string(sheetH));
  return a;
}

}  // namespace

int main(int argc, char** argv)
{
  TArgs args;
  int status = 0;
  if (!ReadCommandLine(argc, argv, "transition-sheet", Usage, Parse, args, status))
    return status;
  const std::vector<std::string>& files = args.Files;
  const std::vector<int>& effects = args.Effects;
  const std::vector<int>& percents = args.Percents;
  const int cellW = args.CellW, cellH = args.CellH;
  const std::string& output = args.Output;
  const int64_t sheetW = int64_t(percents.size()) * (cellW + kGap) + kGap;
  const int64_t sheetH = int64_t(effects.size()) * (cellH + kGap) + kGap;

#ifdef HAVE_EXTRA_TRANSITIONS
  InstallExtraTransitions();
#endif
  // The two pictures as the view shows them in a cell.
  TTransitionImageView view;
  view.SetAutoFit(true);
  view.SetBackground(clBlack);
  view.SetClientSize(cellW, cellH);
  TBitmap from, to;
  if (!LoadPicture(view, files[0]))
    return 1;
  view.RenderDisplay(from);
  if (!LoadPicture(view, files[1]))
    return 1;
  view.RenderDisplay(to);

  TBitmap sheet(static_cast<int>(sheetW), static_cast<int>(sheetH));
  sheet.Canvas().Brush.Color = clGray;
  sheet.Canvas().FillRect({0, 0, sheet.Width(), sheet.Height()});
  TTransitionEffects& t = view.EnsureTransition();
  // Pan/zoom moves over the second picture, as a show makes it.
  t.ViewImage = &view.Picture();
#ifdef HAVE_EXTRA_TRANSITIONS
  const TPanRects pan = ZoomInPanRects(view, 80);
  t.PanFromRect = pan.From;
  t.PanToRect = pan.To;
#endif
  for (size_t row = 0; row < effects.size(); ++row) {
    const int effect = effects[row];
    std::cout << row + 1 << "\t" << effect << "\t" << TransitionTypeName(effect) << "\t"
              << TransitionDisplayName(effect) << "\n";
    for (size_t col = 0; col < percents.size(); ++col) {
      // Replay a run up to the step, since many effects build on what earlier ticks drew.
      t.SetFrameSize(cellW, cellH);
      t.SourceFrame.Assign(from);
      t.TargetFrame.Assign(to);
      t.BuildRowTables();
      t.PlacedCount = 0;
      RandSeed = 1;
      const int step = percents[col] * 1024 / 100;
      for (int s = 0; s < step; s += 24)
        t.DrawFrame(effect, s);
      t.DrawFrame(effect, step);
      BitBlt(sheet.Canvas(), kGap + static_cast<int>(col) * (cellW + kGap),
             kGap + static_cast<int>(row) * (cellH + kGap), cellW, cellH, t.WorkFrame, 0, 0);
    }
  }

  std::ofstream out(output, std::ios::binary);
  out << "P6\n" << sheet.Width() << " " << sheet.Height() << "\n255\n";
  std::vector<char> line(static_cast<size_t>(sheet.Width()) * 3);
  for (int y = 0; y < sheet.Height(); ++y) {
    const uint8_t* p = sheet.ScanLine(y);
    for (int x = 0; x < sheet.Width(); ++x) {
      line[static_cast<size_t>(x) * 3] = static_cast<char>(p[x * 3 + 2]);
      line[static_cast<size_t>(x) * 3 + 1] = static_cast<char>(p[x * 3 + 1]);
      line[static_cast<size_t>(x) * 3 + 2] = static_cast<char>(p[x * 3]);
    }
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  out.close();
  if (!out) {
    std::cerr << "transition-sheet: cannot write " << output << ": " << SystemReason(errno) << "\n";
    return 1;
  }
  std::cerr << "wrote " << output << " (" << sheet.Width() << "x" << sheet.Height() << ")\n";
  return 0;
}
