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

// What a page read's error code (the container's LastError: errDataRead, errChecksum, ...) means,
// in words: "its checksum does not match".
std::string PageReadErrorText(int code);
