/*
 * Keeps the process's registry as an in-memory map of keys to named values, filled only by
 * SetTestValue; OpenKeyReadOnly fixes the key that ValueExists and ReadInteger search, and every
 * name is folded first.
 */
#include "app/Registry.h"

#include <map>

#include "platform/runtime/SysUtils.h"

namespace {

using TValues = std::map<std::string, TRegistry::TValue>;

// A function-local static, so the map exists on first use whatever the order of static
// initialisation.
std::map<std::string, TValues>& Keys() {
  static std::map<std::string, TValues> keys;
  return keys;
}

std::string Fold(const std::string& s) { return UpperCase(s); }

}  // namespace

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
  FKey = Fold(key);
  FOpen = Keys().count(FKey) != 0;
  return FOpen;
}

bool TRegistry::ValueExists(const std::string& name) const {
  if (!FOpen) return false;
  const TValues& values = Keys().at(FKey);
  return values.count(Fold(name)) != 0;
}

int32_t TRegistry::ReadInteger(const std::string& name) const {
  if (FOpen) {
    const TValues& values = Keys().at(FKey);
    auto it = values.find(Fold(name));
    if (it != values.end() && std::holds_alternative<int32_t>(it->second)) return std::get<int32_t>(it->second);
  }
  throw ERegistryException("Invalid data type for '" + name + "'");
}

void TRegistry::SetTestValue(const std::string& key, const std::string& name, std::optional<TValue> value) {
  if (value)
    Keys()[Fold(key)][Fold(name)] = *value;
  else if (Keys().count(Fold(key)) != 0)
    Keys()[Fold(key)].erase(Fold(name));
}

void TRegistry::ClearTestValues() { Keys().clear(); }
