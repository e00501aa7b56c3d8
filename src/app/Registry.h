#pragma once
// The user's registry as this system sees it on Linux: it holds nothing, unless a test puts
// values in it. Keys and value names compare without regard to ASCII case.
#include <optional>
#include <string>
#include <variant>

#include "platform/runtime/Exception.h"

class ERegistryException : public Exception {
public:
  using Exception::Exception;
};

class TRegistry {
public:
  using TValue = std::variant<int32_t, std::string>;

  // Opens an existing key under HKEY_CURRENT_USER; false when it does not exist.
  bool OpenKeyReadOnly(const std::string& key);
  bool ValueExists(const std::string& name) const;
  // Raises ERegistryException "Invalid data type for '<name>'" when the value is not an integer.
  int32_t ReadInteger(const std::string& name) const;

  // For tests: puts a value in (or, with no value, takes it out of) the process's registry.
  static void SetTestValue(const std::string& key, const std::string& name, std::optional<TValue> value);
  static void ClearTestValues();

private:
  std::string FKey;
  bool FOpen = false;
};
