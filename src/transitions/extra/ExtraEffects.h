#pragma once
// The drawing procedures of the table-driven effects, by family. Each returns the procedure of
// one effect number of its family, or nullptr for a number outside it.
#include "transitions/TransitionEffects.h"

// 31..76, 186, 187: expanding, wiping, sliding, building, unrolling and page-flipping rectangles.
TEffectProc RectangleEffectProc(int effect);
// 77..112, 117..132: curved and circular wipes, bars, crisscross wipes and shredded strips.
TEffectProc RegionEffectProc(int effect);
// 113..116, 133..185: polygons, grids of shapes, sweeps, rotations, speckles, pushes, blinds and
// random boxes.
TEffectProc ShapeEffectProc(int effect);
