/*
 * Turns errno codes into the messages that file exceptions carry. SystemReason lowers the first
 * letter of strerror's text, and each exception prefixes what failed and the path while keeping
 * the path and code for callers.
 */
#include "platform/system/FileError.h"

#include <cctype>
#include <cstring>

std::string SystemReason(int code)
{
  std::string reason = std::strerror(code);
  // "No space left on device" but not "I/O error" or "EOF": only a capital before a lower case.
  if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
      std::islower(static_cast<unsigned char>(reason[1])))
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

namespace {
std::string OpenFailureText(const std::string& path, int code, EFileOpenError::TPurpose purpose)
{
  using P = EFileOpenError::TPurpose;
  // Reading, and any other purpose, gives the plain "cannot open PATH".
  const std::string what = purpose == P::Creating  ? "cannot create " + path
                           : purpose == P::Writing ? "cannot open " + path + " for writing"
                                                   : "cannot open " + path;
  return what + ": " + SystemReason(code);
}
}  // namespace

EFileOpenError::EFileOpenError(std::string path, int code, TPurpose purpose)
  : EFOpenError(OpenFailureText(path, code, purpose)), FPath(std::move(path)), FCode(code), FPurpose(purpose)
{
}

EFileError::EFileError(std::string path, int code)
  : EWriteError("cannot write " + path + ": " + SystemReason(code)), FPath(std::move(path)), FCode(code)
{
}
