#pragma once
// A write or sync that the system refused: the reason it gave (its errno) and the file's path.
// Programs print the message as it stands after their name: "cannot write PATH: no space left on
// device".
#include <exception>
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

// An open or a creation that the system refused: the reason it gave and the file's path, as the
// user named it. Programs print the message after their name: "cannot open PATH for writing:
// read-only file system", "cannot create PATH: permission denied".
class EFileOpenError : public EFOpenError {
public:
  enum class TPurpose { Reading, Writing, Creating };
  EFileOpenError(std::string path, int code, TPurpose purpose);

  const std::string& Path() const { return FPath; }
  int Code() const { return FCode; }
  TPurpose Purpose() const { return FPurpose; }

private:
  std::string FPath;
  int FCode;
  TPurpose FPurpose;
};

// The steps of a close all run, whatever the ones before raised; the first write or sync the
// system refused is raised once they have (a later one is the same disk saying it again).
class TFirstFileError {
public:
  template <class Step>
  void Run(Step&& step)
  {
    try {
      step();
    } catch (const EFileError&) {
      if (!FFailure)
        FFailure = std::current_exception();
    }
  }
  void Raise() const
  {
    if (FFailure)
      std::rethrow_exception(FFailure);
  }

private:
  std::exception_ptr FFailure;
};

// The system's reason for an errno, starting in lower case as it stands inside a sentence.
std::string SystemReason(int code);
