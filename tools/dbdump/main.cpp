#include <cstdlib>
#include <iostream>

#include "DbDump.h"
#include "TerminalPassword.h"
#include "tables/engine/Session.h"

int main(int argc, char** argv)
{
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const int rc = RunDbDump(args, std::getenv("DB_PASSWORD"), std::cout, error,
                           [](const std::string& file, std::string& password) {
                             return AskTerminalPassword("Password for " + file + ": ", password);
                           });
  if (rc != 0)
    std::cerr << "dbdump: " << error << "\n";
  DoneDbEngine();
  return rc;
}
