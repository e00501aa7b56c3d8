#pragma once
// The largest part that a multi-part file should write on the volume that holds a file.
#include <cstdint>
#include <string>

// From the file system type of the folder that holds fileName (statfs): FAT (vfat, msdos)
// 4,294,967,295; ISO 9660 2,147,483,647; any other 2^63 - 2; 0 when the volume cannot be asked.
int64_t GetDefaultPartSize(const std::string& fileName);
