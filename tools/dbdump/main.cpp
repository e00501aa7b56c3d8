/*
 * Runs dbdump on the process arguments, with SFS_PASSWORD or else DB_PASSWORD as the password and
 * a terminal prompt when neither is set. Any error is printed after "dbdump:", and the engine is
 * shut down before the status is returned.
 */
#include <cstdlib>
#include <iostream>

#include "DbDump.h"
#include "TerminalPassword.h"
#include "tables/engine/Session.h"

int main(int argc, char** argv)
{
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  // SFS_PASSWORD, as the other tools read it; DB_PASSWORD as dbdump read it before.
  const char* password = std::getenv("SFS_PASSWORD");
  if (password == nullptr) password = std::getenv("DB_PASSWORD");
  const int rc = RunDbDump(args, password, std::cout, error,
                           [](const std::string& file, std::string& password) {
                             return AskTerminalPassword("Password for " + file + ": ", password);
                           });
  if (rc != 0)
    std::cerr << "dbdump: " << error << "\n";
  DoneDbEngine();
  return rc;
}
