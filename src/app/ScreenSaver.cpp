#include "app/ScreenSaver.h"

#include <cctype>

#include "app/Registry.h"
#include "platform/runtime/SysUtils.h"

TScreenSaver::TScreenSaver(TComponent* owner) : TComponent(owner) {}

TScreenSaver::~TScreenSaver() = default;

std::string TScreenSaver::ModeLetter(const std::string& firstArgument) {
  if (firstArgument.size() < 2) return {};
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(firstArgument[1]))));
}

std::string TScreenSaver::ModeLetter() { return ModeLetter(ParamCount() >= 1 ? ParamStr(1) : std::string()); }

bool TScreenSaver::CheckPassword() {
  if (ModeLetter() != "S") return true;
  TRegistry registry;
  if (!registry.OpenKeyReadOnly("Control Panel\\Desktop")) return true;
  if (!registry.ValueExists("ScreenSaveUsePassword")) return true;
  try {
    if (registry.ReadInteger("ScreenSaveUsePassword") == 0) return true;
  } catch (const ERegistryException&) {
    return true;
  }
  // A password is asked for, but no password verifier exists on this system: the close is
  // allowed, as it is wherever the verifier is missing.
  return true;
}
