#pragma once
// The code page a show's text is written in, read as the slideshow reads it: the caption character
// set in the option text of the show's first record (table "Data" in "ixOrder" order), and a
// slide's own character set where its option text gives one. A database that is no show, or a
// show that names no character set, is in the user's code page.
#include <string>

// The code page of a database already open under databaseName.
int ShowCodePageOf(const std::string& databaseName);
// The code page of a database file, opened read-only for the purpose and closed again.
int ShowFileCodePage(const std::string& fileName, const std::string& password);
// The code page of a record whose option text is optionsText, in a show of showCodePage.
int RecordCodePage(const std::string& optionsText, int showCodePage);
