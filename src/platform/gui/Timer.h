#pragma once
// A timer that fires on the GUI thread, from the application's event loop. Like the platform's,
// it starts counting again whenever it is enabled or its interval is given a different value.
// Its clock is GetTickCount, so tests can drive it by hand.
#include <cstdint>

#include "platform/gui/Controls.h"
#include "platform/runtime/Component.h"

class TTimer : public TComponent {
public:
  explicit TTimer(TComponent* owner = nullptr);
  ~TTimer() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t value);
  TNotifyEvent OnTimer;

  // Fires when due (the application's loop calls it); returns whether it fired.
  bool CheckDue(uint32_t now);
  // Milliseconds until due (0 when due now); UINT32_MAX when disabled.
  uint32_t TimeToDue(uint32_t now) const;

private:
  void Restart();

  bool FEnabled = true;
  uint32_t FInterval = 1000;
  uint32_t FStart = 0;
};
