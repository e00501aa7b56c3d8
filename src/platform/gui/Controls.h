#pragma once
// Small types shared by the GUI classes: virtual-key codes, shift state, shortcuts, cursors,
// alignment, and the event signatures of forms and controls.
#include <cstdint>
#include <functional>


// 0x00BBGGRR, as platform/graphics/Graphics.h has it (repeated here so that the GUI's headers do
// not pull the drawing types into every file that uses a caption).
using TColor = int32_t;

class TComponent;

// Virtual-key codes of the platform (the ones the system uses or tests send).
enum : int {
  VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18,
  VK_ESCAPE = 27, VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35, VK_HOME = 36,
  VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_DELETE = 46, VK_F1 = 112,
};

enum TShiftFlag : uint8_t { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = uint8_t;

// A shortcut: the virtual key in the low byte, modifiers above it (0x2000 Shift, 0x4000 Ctrl,
// 0x8000 Alt), as the platform encodes them.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;
TShortCut ShortCut(int key, TShiftState shift);
// "Left", "Right", "Space", "Esc", "A", "F5", "Ctrl+X"...
const char* ShortCutKeyName(int key);

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TCursor { crDefault = 0, crNone = -1, crArrow = -2 };
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

using TNotifyEvent = std::function<void(TComponent* sender)>;
using TKeyEvent = std::function<void(TComponent* sender, int& key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(TComponent* sender, char& key)>;
using TMouseEvent =
    std::function<void(TComponent* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TComponent* sender, TShiftState shift, int x, int y)>;
using TCloseQueryEvent = std::function<void(TComponent* sender, bool& canClose)>;
using TCloseEvent = std::function<void(TComponent* sender, TCloseAction& action)>;
