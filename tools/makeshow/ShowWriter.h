#pragma once
// Writes a gathered show as a database in the layout the slideshow reads:
//
//   table "Data", index "ixOrder" on field "Order" (ascending); the record ID is the one every
//   record carries in its trailer (1, 2, ... in show order)
//   field      type              contents
//   Order      integer           1 for the project record, 2.. for the slides in show order
//   Comment    string, 255       the caption (slides; NULL when none)
//   Options    memo (BLOB)       option XML text
//   Image      BLOB              the JPEG file as it is (slides; NULL in the project record)
//   Music      BLOB              music container (project record, when there are tracks)
//   Layer      BLOB              the audio library's file image (project record, when stored)
//
// Every BLOB is stored without compression: pictures and music are compressed already. Files
// go from disk into the table in slices, so memory does not grow with the show.
#include <functional>
#include <string>

#include "ShowContent.h"

// Called after each record with the bytes of stored files written so far.
using TWriteProgress = std::function<void(size_t slidesDone, uint64_t bytesDone, const std::string& file)>;

// Writes the database as a single-file container at fileName (replacing it), encrypted with the
// password when there is one; a show larger than the largest file of its volume goes on in parts
// named fileName + "1", "2"... Raises EMakeShowError or the engine's exception on failure.
void WriteShowDatabase(const TShowContent& show, const std::string& fileName, const std::string& password = {},
                       const TWriteProgress& progress = {});
