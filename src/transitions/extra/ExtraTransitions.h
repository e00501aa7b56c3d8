#pragma once
// The table-driven effects 31..187 and the pan/zoom effect 188.
//
// The application calls InstallExtraTransitions() once at start-up, before the first transition;
// until then effects 31..187 show the source and end on the new picture.
#include <string_view>

#include "transitions/TransitionEffects.h"

// One entry of the effect table: the display name and, for 31..187, the drawing procedure
// (effects 1..30 are drawn by the transition object itself and have none).
struct TEffect {
  std::string_view Name;
  TEffectProc Proc = nullptr;
};

// The entry of effect 1..187; an empty entry for any other number (checked before the lookup).
TEffect EffectTableEntry(int effect);

// Installs every table-driven procedure and the pan/zoom frame and start-zoom procedures into
// the transition engine. Calling it again changes nothing.
void InstallExtraTransitions();
