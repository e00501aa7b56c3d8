// Effects that copy the target through a clipping region built for the tick: rounded
// rectangles (curved and circular wipes), regular bars (bars and crisscross wipes) and strips of
// random length (shredded effects). Rectangles here are (left, top, right, bottom).
#include <algorithm>

#include "platform/runtime/Random.h"
#include "transitions/extra/EffectHelpers.h"
#include "transitions/extra/ExtraEffects.h"

namespace {

void CopyThrough(TCanvas& canvas, const TBitmap& target, const std::optional<TRegion>& region)
{
  if (region)
    CopyTargetThrough(canvas, target, *region);
}

template <int Effect>
void CurvedWipe(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  TRegion region;
  switch (Effect) {
  // Each case is a rectangle with corner ellipses as big as the frame side, so the moving edge is
  // an arc. Here the right edge sits at 2 * PW. The left edge starts 2 * W out, which keeps the
  // curve on that side off the canvas. The far side reaches H + 1, one row past the frame.
  case 77: region = TRegion::RoundRect(-2 * W, 0, 2 * PW, H + 1, 2 * W, 2 * W); break;
  case 78: region = TRegion::RoundRect(W - 2 * PW, 0, 3 * W, H + 1, 2 * W, 2 * W); break;
  case 79: region = TRegion::RoundRect(0, -2 * H, W + 1, 2 * PH, 2 * H, 2 * H); break;
  case 80: region = TRegion::RoundRect(0, H - 2 * PH, W + 1, 3 * H, 2 * H, 2 * H); break;
  // The diagonal cases grow a rectangle out of one corner by 3/2 of the extent: W = 400 and PW =
  // 200 put the right edge at 300.
  case 81: region = TRegion::RoundRect(-W, -H, (3 * PW) / 2, (3 * PH) / 2, 2 * W, 2 * H); break;
  case 82: region = TRegion::RoundRect(W - (3 * PW) / 2, -H, 2 * W, (3 * PH) / 2, 2 * W, 2 * H); break;
  case 83: region = TRegion::RoundRect(-W, H - (3 * PH) / 2, (3 * PW) / 2, 2 * H, 2 * W, 2 * H); break;
  case 84: region = TRegion::RoundRect(W - (3 * PW) / 2, H - (3 * PH) / 2, 2 * W, 2 * H, 2 * W, 2 * H); break;
  }
  CopyTargetThrough(canvas, target, region);
}

void CircularWipeFromCenter(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool,
                            int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  const int cx = W / 2, cy = H / 2;
  // The corner ellipse is 9/5 of the half extent, which is nine tenths of the full 2 * PW width,
  // so the box is nearly an ellipse. PW = 100 gives a box 200 wide with corners 180 wide.
  CopyTargetThrough(canvas, target,
                    TRegion::RoundRect(cx - PW, cy - PH, cx + PW, cy + PH, (9 * PW) / 5, (9 * PH) / 5));
}

void CircularWipeToCenter(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool,
                          int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  const int cx = W / 2, cy = H / 2;
  // The hole is centred like the frame and 4 * cx - 2 * PW wide. With W = 200 and PW = 0 it spans
  // -100 to 300 and covers the whole frame, so the Xor below leaves nothing to copy. As PW grows
  // the hole shrinks toward the centre.
  const TRegion hole =
      TRegion::RoundRect(PW - cx, PH - cy, 3 * cx - PW, 3 * cy - PH, (9 * (W - PW)) / 5, (9 * (H - PH)) / 5);
  // The Xor with the frame keeps the part of the frame outside the hole. The parts of the hole
  // beyond the frame also end up in the result, but they lie off the canvas.
  CopyTargetThrough(canvas, target, TRegion::Combine(TRegion::FromRect({0, 0, W, H}), hole, TRegionOp::Xor));
}

// Bars of thickness e at every second band. Phase one (progress up to the side) grows them from
// the edges the kind names; phase two (progress past the side) fills the bands between.
void AddBars(TComplexRegion& list, int XP, int YP, int W, int H, int hKind, int vKind)
{
  // A 640 x 480 frame gives e = 480 / 50 + 1 = 10, so a band starts every 20 pixels.
  const int e = std::min(W, H) / 50 + 1;
  // Phase two begins once XP passes W. Its loop starts at e, so f walks the odd bands.
  const bool hPhase2 = XP > W;
  // Running to H + e lets the last band reach the bottom even when H is not a multiple of 2e. In
  // phase two the same holds for the band at f - e.
  for (int f = hPhase2 ? e : 0; f < H + e; f += 2 * e) {
    if (!hPhase2) {
      // Kind 0 matches no branch, so an effect with no horizontal part adds no horizontal bars.
      if (hKind == 1 || hKind == 5)
        list.AddRect(W - XP, f, W, f + e);
      else if (hKind == 2 || hKind == 4)
        list.AddRect(0, f, XP, f + e);
      else if (hKind == 3) {
        // Kind 3 fills the odd band from the left and the even band from the right in the same
        // pass. In phase two it adds only the full-width bands.
        list.AddRect(0, f + e, XP, f + 2 * e);
        list.AddRect(W - XP, f, W, f + e);
      }
    } else {
      // Kinds 4 and 5 swap sides between the phases. The odd band is XP - W long: W = 640 and XP =
      // 800 give 480 to 640, taken from the right.
      if (hKind == 1 || hKind == 4)
        list.AddRect(2 * W - XP, f, W, f + e);
      else if (hKind == 2 || hKind == 5)
        list.AddRect(0, f, XP - W, f + e);
      // The even band that phase one built is added again at full width, because phase two no
      // longer grows it.
      list.AddRect(0, f - e, W, f);
    }
  }
  // The column bars follow the same rules with the axes swapped, and h walks the columns.
  const bool vPhase2 = YP > H;
  for (int h = vPhase2 ? e : 0; h < W + e; h += 2 * e) {
    if (!vPhase2) {
      if (vKind == 1 || vKind == 5)
        list.AddRect(h, H - YP, h + e, H);
      else if (vKind == 2 || vKind == 4)
        list.AddRect(h, 0, h + e, YP);
      else if (vKind == 3) {
        list.AddRect(h, H - YP, h + e, H);
        list.AddRect(h + e, 0, h + 2 * e, YP);
      }
    } else {
      if (vKind == 1 || vKind == 4)
        list.AddRect(h, 2 * H - YP, h + e, H);
      else if (vKind == 2 || vKind == 5)
        list.AddRect(h, 0, h + e, YP - H);
      list.AddRect(h - e, 0, h, H);
    }
  }
}

std::optional<TRegion> BarsRegion(int XP, int YP, int W, int H, int hKind, int vKind)
{
  TComplexRegion list;
  AddBars(list, XP, YP, W, H, hKind, vKind);
  return list.CreateRegion();
}

// Whether the progress is doubled (two phases) and the kinds, by effect.
struct TBarsCase {
  int Effect;
  bool Double;
  bool Horizontal, Vertical;
  int HKind, VKind;
};

// Each effect number appears once. An effect with no entry here makes Bars draw nothing.
constexpr TBarsCase kBars[] = {
    {85, true, true, false, 2, 0},  {86, true, true, false, 1, 0},  {87, true, false, true, 0, 2},
    {88, true, false, true, 0, 1},  {89, true, true, false, 4, 0},  {90, true, true, false, 5, 0},
    {91, true, false, true, 0, 4},  {92, true, false, true, 0, 5},  {93, false, true, false, 3, 0},
    {94, false, false, true, 0, 3}, {119, true, true, true, 2, 2},  {120, true, true, true, 1, 2},
    {121, true, true, true, 2, 1},  {122, true, true, true, 1, 1},  {123, true, true, true, 4, 4},
    {124, true, true, true, 5, 4},  {125, true, true, true, 4, 5},  {126, true, true, true, 5, 5},
    {127, false, true, true, 3, 2}, {128, false, true, true, 3, 1}, {129, false, true, true, 2, 3},
    {130, false, true, true, 3, 3}, {131, false, true, true, 1, 3},
};

template <int Effect>
void Bars(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  for (const TBarsCase& c : kBars) {
    if (c.Effect != Effect)
      continue;
    // Double effects pass twice the extent, so when PW reaches W the value reaches 2 * W and phase
    // two runs to its end. Single effects such as 93 and 127 to 131 pass PW as it is.
    const int k = c.Double ? 2 : 1;
    // An axis that is not used gets 0 progress, and with kind 0 it adds no rectangles.
    CopyThrough(canvas, target, BarsRegion(c.Horizontal ? k * PW : 0, c.Vertical ? k * PH : 0, W, H, c.HKind, c.VKind));
  }
}

void CrisscrossBottomLeftTopRight(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool,
                                  int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  // Region a grows from the right and the bottom, and b from the left and the top. Their
  // intersection is the lattice both have reached. If either region is missing, nothing is drawn.
  const auto a = BarsRegion(2 * PW, 2 * PH, W, H, 1, 1);
  const auto b = BarsRegion(2 * PW, 2 * PH, W, H, 2, 2);
  if (a && b)
    CopyTargetThrough(canvas, target, TRegion::Combine(*a, *b, TRegionOp::And));
}

// Strips e thick whose length is the progress plus a random jitter while the progress is below
// the side, so the edge looks torn. One random number per strip, horizontal strips first.
std::optional<TRegion> ShreddedRegion(int XP, int YP, int W, int H, int hKind, int vKind)
{
  TComplexRegion list;
  // A frame 480 pixels on its short side gives e = 480 / 200 + 1 = 3.
  const int e = std::min(W, H) / 200 + 1;
  if (hKind != 0) {
    // The jitter range is a tenth of the side until XP reaches W. After that it is 0, so the strip
    // ends line up.
    const int l = XP < W ? W / 10 : 0;
    for (int o = 0; o < H; o += e) {
      // Each strip takes one Random call, and the length is XP shifted by Random(2l) - l.
      int r = static_cast<int>(Random(static_cast<uint32_t>(2 * l))) + XP - l;
      // Strips are e + H % e thick but start every e, so neighbours overlap by the remainder. H =
      // 481 and e = 3 give strips 4 pixels thick every 3 pixels.
      const int bottom = o + e + H % e;
      if (hKind == 1)
        list.AddRect(W - r, o, W, bottom);
      else if (hKind == 2)
        list.AddRect(0, o, r, bottom);
      else if (hKind == 3) {
        // Kind 3 halves the length and spreads it both ways from the vertical centre line. Kind 4
        // below splits it between the two edges instead.
        r /= 2;
        list.AddRect(W / 2 - r, o, W / 2, bottom);
        list.AddRect(W / 2, o, W / 2 + r, bottom);
      } else {
        r /= 2;
        list.AddRect(W - r, o, W, bottom);
        list.AddRect(0, o, r, bottom);
      }
    }
  }
  // The column strips draw their numbers after every row strip has drawn its own, so the row pass
  // changes the values they get.
  if (vKind != 0) {
    const int l = YP < H ? H / 10 : 0;
    for (int o = 0; o < W; o += e) {
      int r = static_cast<int>(Random(static_cast<uint32_t>(2 * l))) + YP - l;
      const int right = o + e + W % e;
      if (vKind == 1)
        list.AddRect(o, H - r, right, H);
      else if (vKind == 2)
        list.AddRect(o, 0, right, r);
      else if (vKind == 3) {
        r /= 2;
        const int u = H / 2;
        list.AddRect(o, u - r, right, u);
        list.AddRect(o, u, right, u + r);
      } else {
        r /= 2;
        list.AddRect(o, H - r, right, H);
        list.AddRect(o, 0, right, r);
      }
    }
  }
  return list.CreateRegion();
}

struct TShredCase {
  int Effect;
  bool Horizontal, Vertical;
  int HKind, VKind;
};

constexpr TShredCase kShreds[] = {
    {95, true, false, 2, 0},  {96, true, false, 1, 0},  {97, false, true, 0, 2},  {98, false, true, 0, 1},
    {99, true, true, 2, 2},   {100, true, true, 1, 2},  {101, true, true, 2, 1},  {102, true, true, 1, 1},
    {103, true, true, 2, 3},  {104, true, true, 1, 3},  {105, true, true, 3, 2},  {106, true, true, 3, 1},
    {107, true, true, 3, 3},  {108, true, true, 4, 4},  {109, false, true, 0, 4}, {110, true, false, 4, 0},
    {111, false, true, 0, 3}, {112, true, false, 3, 0},
};

template <int Effect>
void Shredded(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  // The lookup works as in Bars: when no entry matches, nothing is drawn.
  for (const TShredCase& c : kShreds)
    if (c.Effect == Effect)
      CopyThrough(canvas, target, ShreddedRegion(c.Horizontal ? PW : 0, c.Vertical ? PH : 0, W, H, c.HKind, c.VKind));
}

}  // namespace

// Returns a drawing function for each effect number handled in this file and nullptr for any
// other, such as 113 to 116. Because the effect number is a template argument, each number becomes
// its own function with the shared signature.
TEffectProc RegionEffectProc(int effect)
{
  switch (effect) {
  case 77: return CurvedWipe<77>;
  case 78: return CurvedWipe<78>;
  case 79: return CurvedWipe<79>;
  case 80: return CurvedWipe<80>;
  case 81: return CurvedWipe<81>;
  case 82: return CurvedWipe<82>;
  case 83: return CurvedWipe<83>;
  case 84: return CurvedWipe<84>;
  case 85: return Bars<85>;
  case 86: return Bars<86>;
  case 87: return Bars<87>;
  case 88: return Bars<88>;
  case 89: return Bars<89>;
  case 90: return Bars<90>;
  case 91: return Bars<91>;
  case 92: return Bars<92>;
  case 93: return Bars<93>;
  case 94: return Bars<94>;
  case 95: return Shredded<95>;
  case 96: return Shredded<96>;
  case 97: return Shredded<97>;
  case 98: return Shredded<98>;
  case 99: return Shredded<99>;
  case 100: return Shredded<100>;
  case 101: return Shredded<101>;
  case 102: return Shredded<102>;
  case 103: return Shredded<103>;
  case 104: return Shredded<104>;
  case 105: return Shredded<105>;
  case 106: return Shredded<106>;
  case 107: return Shredded<107>;
  case 108: return Shredded<108>;
  case 109: return Shredded<109>;
  case 110: return Shredded<110>;
  case 111: return Shredded<111>;
  case 112: return Shredded<112>;
  // Effects 117 and 118 have one shape each, so they need no table or template argument.
  case 117: return CircularWipeFromCenter;
  case 118: return CircularWipeToCenter;
  case 119: return Bars<119>;
  case 120: return Bars<120>;
  case 121: return Bars<121>;
  case 122: return Bars<122>;
  case 123: return Bars<123>;
  case 124: return Bars<124>;
  case 125: return Bars<125>;
  case 126: return Bars<126>;
  case 127: return Bars<127>;
  case 128: return Bars<128>;
  case 129: return Bars<129>;
  case 130: return Bars<130>;
  case 131: return Bars<131>;
  case 132: return CrisscrossBottomLeftTopRight;
  default: return nullptr;
  }
}
