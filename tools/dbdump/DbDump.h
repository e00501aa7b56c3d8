#pragma once
// dbdump: lists the tables of a database, or the records of one table in index order.
//
//   dbdump FILE [--password P]                                  tables, fields and indexes
//   dbdump FILE TABLE [--index NAME] [--limit N] [--password P] records, BLOBs as size and CRC-32
//
// FILE is a single-file database, also one appended to another file. The password may come
// from SFS_PASSWORD (or DB_PASSWORD) instead, or from the terminal (dbdump asks when the database is encrypted and
// standard input is a terminal). Text is shown in UTF-8.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Runs the tool; 0 on success (--help: the usage on out), else 1 with a one-line message in
// error, or 2 when the command line cannot be taken (error then names the argument).
// askPassword: asked for the password of an encrypted database when none was given (false: none
// to be had, the open then fails as it would without one).
int RunDbDump(const std::vector<std::string>& args, const char* envPassword, std::ostream& out, std::string& error,
              const std::function<bool(const std::string& file, std::string& password)>& askPassword = {});
