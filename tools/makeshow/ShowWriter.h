#pragma once
// Writes a gathered show as a database in the layout the slideshow reads:
//
//   table "Data", index "ixOrder" on field "Order" (unique, ascending)
//   field      type              contents
//   ID         auto-increment    the record ID
//   Order      integer           1 for the project record, 2.. for the slides in show order
//   Options    BLOB              option XML text
//   Image      BLOB              the JPEG file as it is (slides; empty in the project record)
//   Comment    string, 255       the caption (slides)
//   Music      BLOB              music container (project record)
//   Layer      BLOB              the audio library's file image (project record)
//
// Every BLOB is stored without compression: pictures and music are compressed already.
#include <string>

#include "ShowContent.h"

// Writes the database as a single-file container at fileName (replacing it). Raises
// EMakeShowError or the engine's exception on failure.
void WriteShowDatabase(const TShowContent& show, const std::string& fileName);
// False when this build has no table writer (WriteShowDatabase then raises).
bool CanWriteShowDatabase();
