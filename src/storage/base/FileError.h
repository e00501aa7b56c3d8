#pragma once
// A write or sync that the system refused: the reason it gave (its errno) and the file's path.
// Programs print the message as it stands after their name: "cannot write PATH: no space left on
// device".
#include <string>

#include "platform/runtime/Exception.h"

class EFileError : public EWriteError {
public:
  EFileError(std::string path, int code);

  const std::string& Path() const { return FPath; }
  int Code() const { return FCode; }

private:
  std::string FPath;
  int FCode;
};

// The system's reason for an errno, starting in lower case as it stands inside a sentence.
std::string SystemReason(int code);
