/*
 * Keeps each timer's due time as a start tick plus the interval. The application registers each
 * timer for its whole life and asks TimeToDue how long to wait, then CheckDue to fire it.
 */
#include "platform/gui/Timer.h"

#include "platform/gui/Application.h"
#include "platform/system/TickCount.h"

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  Restart();
  TApplication::RegisterTimer(this);
}

TTimer::~TTimer() { TApplication::UnregisterTimer(this); }

void TTimer::Restart() { FStart = GetTickCount(); }

void TTimer::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  if (value) Restart();
}

void TTimer::SetInterval(uint32_t value) {
  if (value == FInterval) return;
  FInterval = value;
  Restart();
}

uint32_t TTimer::TimeToDue(uint32_t now) const {
  if (!FEnabled || FInterval == 0) return UINT32_MAX;
  uint32_t elapsed = now - FStart;  // wraps like the tick count
  return elapsed >= FInterval ? 0 : FInterval - elapsed;
}

bool TTimer::CheckDue(uint32_t now) {
  if (TimeToDue(now) != 0) return false;
  // Restarting from the tick of this check, not from the old due time, means a late check fires
  // once rather than several times to catch up.
  FStart = now;
  if (OnTimer) OnTimer(this);
  return true;
}
