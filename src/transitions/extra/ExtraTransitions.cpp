/*
 * Builds effect table entries from the three family lookups and installs them: each number past
 * the built-ins takes the first non-null procedure of the rectangle, region and shape families,
 * tried in that order.
 */
#include "transitions/extra/ExtraTransitions.h"

#include "transitions/extra/ExtraEffects.h"
#include "transitions/extra/PanZoom.h"

TEffect EffectTableEntry(int effect)
{
  // Pan/zoom and higher get empty entries.
  if (effect < 1 || effect >= iettPanZoom)
    return {};
  TEffect entry{TransitionDisplayName(effect), nullptr};
  if (effect > kLastBuiltinEffect) {
    entry.Proc = RectangleEffectProc(effect);
    if (!entry.Proc)
      entry.Proc = RegionEffectProc(effect);
    if (!entry.Proc)
      entry.Proc = ShapeEffectProc(effect);
  }
  return entry;
}

void InstallExtraTransitions()
{
  for (int effect = kLastBuiltinEffect + 1; effect < iettPanZoom; ++effect)
    SetExtraEffectProc(effect, EffectTableEntry(effect).Proc);
  SetPanZoomProcs(DrawPanZoom, ZoomToRect);
}
