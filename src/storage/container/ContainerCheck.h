#pragma once
// A walk over an open container that reports inconsistencies: header, bitmaps, directory and page
// maps. Every page from 1 up to the extents' end must be exactly one of: a bitmap page, a page
// owned by the directory or by one inner file (map or data), or free; GAM, SGAM and their counters
// must agree with the PFS bits; every owned page must read back with a valid checksum.
#include <string>
#include <vector>

class TESingleFileSystem;

// One line per problem; empty when the container is consistent.
std::vector<std::string> CheckContainer(TESingleFileSystem& fs);

// The first page of an inner file whose name begins with prefix ("Data." for a table's files, in
// any case) that cannot be read, in words: "page 8 of Data.dat: its checksum does not match";
// empty when every one reads. The second opens file read-only for the purpose (empty when it
// does not open).
std::string FirstUnreadablePage(TESingleFileSystem& fs, const std::string& prefix);
std::string FirstUnreadablePage(const std::string& file, const std::string& password, const std::string& prefix);

// What a page read's error code (the container's LastError: errDataRead, errChecksum, ...) means,
// in words: "its checksum does not match".
std::string PageReadErrorText(int code);
