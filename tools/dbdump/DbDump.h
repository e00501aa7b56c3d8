#pragma once
// dbdump: lists the tables of a database, or the records of one table in index order.
//
//   dbdump FILE [--password P]                                  tables, fields and indexes
//   dbdump FILE TABLE [--index NAME] [--limit N] [--password P] records, BLOBs as size and CRC-32
//
// FILE is a single-file database, also one appended to another file. The password may come
// from DB_PASSWORD instead. Text is shown in UTF-8.
#include <ostream>
#include <string>
#include <vector>

// Runs the tool; 0 on success, else 1 with a one-line message in error.
int RunDbDump(const std::vector<std::string>& args, const char* envPassword, std::ostream& out, std::string& error);
