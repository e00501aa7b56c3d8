/*
 * Turns engine error codes into exception messages: a linear search of a constant table yields the
 * text and its slot, optional arguments fill its placeholders, and the message gets the
 * component's name and a zero-padded code. Beside it sit small helpers: a random name, a numeric
 * field-type test, and the byte length of 8-bit or wide text.
 */
#include "storage/base/EngineException.h"

#include "platform/runtime/Random.h"

#include <cstdio>

namespace {
// The texts that the engine raises; slot 0 answers every code the table lacks.
struct TErrorEntry {
  int Code;
  int Slot;
  const char* Text;
};

// Searched in order by Code, and Slot is what MessageIndex reports; the codes are not contiguous
// (1082 and 1083 are absent), so such gaps fall to slot 0 and "Unknown error".
constexpr TErrorEntry kErrorTable[] = {
    {1067, 71, "Cannot add index. Field '%s' not found"},
    {1072, 76, "Invalid session name '%s'"},
    {1073, 77, "Cannot perform this operation on an active session"},
    {1074, 78, "Cannot modify SessionName while AutoSessionName is enabled"},
    {1075, 79, "Duplicate session name '%s'"},
    {1076, 80, "Session name missing"},
    {1077, 81, "Table Engine is not initialized"},
    {1078, 82, "Cannot enable AutoSessionName property with more than one session on a form or data-module"},
    {1079, 83, "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled"},
    {1080, 84, "Cannot perform this operation on an open database"},
    {1081, 85, "Database name missing"},
    {1084, 88, "Database handle owned by a different session"},
    {1085, 89, "Dataset not in edit or insert mode"},
    {1086, 90, "Field '%s' is not indexed and cannot be modified"},
    {1089, 93, "Internal engine error. Cannot create visible records list"},
};

constexpr const char* kUnknownError = "Unknown error";

// Printf-like formatting of the table texts: %s and %d take the next argument's text, %% is a
// percent sign; a placeholder without an argument is kept as it stands.
std::string FormatText(const std::string& text, const std::vector<std::string>& args)
{
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      char k = text[i + 1];
      if (k == '%') { out += '%'; ++i; continue; }
      // A placeholder past the last argument falls through and is copied as '%' then its letter,
      // so "'%s' not found" with no arguments stays exactly as written.
      if ((k == 's' || k == 'd') && next < args.size()) { out += args[next++]; ++i; continue; }
    }
    out += text[i];
  }
  return out;
}
}  // namespace

const char* ETblException::TextOf(int errorCode, int* messageIndex)
{
  for (const auto& e : kErrorTable)
    if (e.Code == errorCode) {
      if (messageIndex) *messageIndex = e.Slot;
      return e.Text;
    }
  if (messageIndex) *messageIndex = 0;
  return kUnknownError;
}

std::string ETblException::BuildMessage(int errorCode, const TComponent* component, const std::string& text)
{
  std::string msg = text;
  if (component && !component->Name().empty()) msg = component->Name() + ": " + msg;
  char digits[16];
  // %5d pads with spaces, which the loop turns into zeros: code 1081 gives " 1081", then "01081";
  // a negative code such as -5 gives "000-5".
  std::snprintf(digits, sizeof digits, "%5d", errorCode);
  for (char* p = digits; *p; ++p)
    if (*p == ' ') *p = '0';
  return msg + " - Native error: " + digits;
}

ETblException::ETblException(int errorCode, const TComponent* component)
    : Exception(BuildMessage(errorCode, component, TextOf(errorCode))), ErrorCode(errorCode)
{
  // A second lookup fills MessageIndex, which the initializer list leaves at its default of 0.
  TextOf(errorCode, &MessageIndex);
}

ETblException::ETblException(int errorCode, const TComponent* component, const std::vector<std::string>& args)
    : Exception(BuildMessage(errorCode, component, FormatText(TextOf(errorCode), args))), ErrorCode(errorCode)
{
  TextOf(errorCode, &MessageIndex);
}

std::string MakeRandomName(const std::string& prefix)
{
  return prefix + std::to_string(Random(2147483647u));
}

bool IsNumericFieldType(uint8_t fieldType)
{
  switch (fieldType) {
  case 2: case 3: case 4: case 6: case 7: case 14: case 25: return true;
  default: return false;
  }
}

int StrByteLength(const void* text, bool isWide)
{
  if (!text) return 0;
  const auto* p = static_cast<const unsigned char*>(text);
  int n = 0;
  if (isWide) {
    while (p[n] != 0 || p[n + 1] != 0) n += 2;
  } else {
    while (p[n] != 0) ++n;
  }
  return n;
}
