// Used while the engine's table writer is not part of the build.
#include "ShowWriter.h"

void WriteShowDatabase(const TShowContent&, const std::string&) {
  throw EMakeShowError("this build cannot write tables: the engine's table writer is missing");
}

bool CanWriteShowDatabase() { return false; }
