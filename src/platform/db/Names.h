#pragma once
// Name matching as the database layer does it: field and index names compare without regard
// to ASCII case; name lists are separated by ";".
#include <string>
#include <vector>

bool SameName(const std::string& a, const std::string& b);
// Splits "a; b;c" into trimmed names; empty items are dropped.
std::vector<std::string> SplitNameList(const std::string& names);
