#pragma once
// The platform's database error: DatabaseError raises EDatabaseError, prefixing the
// component's name ("Name: message") when a named component is given.
#include <string>

#include "platform/runtime/Exception.h"

class TComponent;

class EDatabaseError : public Exception {
public:
  using Exception::Exception;
};

[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);
