#pragma once
// The database engine's exception: an error code selects a text from a constant table, and the
// message carries the component's name and the code ("Name: text - Native error: 01081").
#include <cstdint>
#include <string>
#include <vector>

#include "platform/runtime/Component.h"
#include "platform/runtime/Exception.h"

class ETblException : public Exception {
public:
  // The table text as it stands (placeholders are kept).
  ETblException(int errorCode, const TComponent* component = nullptr);
  // The table text formatted with args: each %s or %d takes the next argument's text.
  ETblException(int errorCode, const TComponent* component, const std::vector<std::string>& args);

  int MessageIndex = 0;  // slot of the text in the table (0, "Unknown error", for unknown codes)
  int ErrorCode = 0;

  // Table text for a code (slot 0 when the table lacks the code).
  static const char* TextOf(int errorCode, int* messageIndex = nullptr);

private:
  static std::string BuildMessage(int errorCode, const TComponent* component, const std::string& text);
};

// Prefix followed by the decimal text of Random(2,147,483,647) from the run-time generator.
std::string MakeRandomName(const std::string& prefix);

// True for the numeric field-type codes 2, 3, 4, 6, 7, 14 and 25.
bool IsNumericFieldType(uint8_t fieldType);

// Bytes before the terminating zero: a zero byte for 8-bit text, a zero pair (walked two bytes at a
// time from the start) for wide text. A null pointer counts as empty.
int StrByteLength(const void* text, bool isWide);
