#pragma once
// One byte of a file locked for a purpose (open file description locks: held per open, not per
// process, so that two opens in one program exclude each other too, and gone with the last close),
// and which file an open's locks are on.
#include <sys/types.h>

#include <cstdint>
#include <string>

// Takes (F_RDLCK, F_WRLCK) or gives back (F_UNLCK) the lock on `byte` of `fd`; waits for it when
// `wait`, else fails at once when another open holds it. False when not taken.
bool SetByteLock(int fd, off_t byte, short type, bool wait);

// The device and inode of the file open as `fd`: which file its locks are on, whatever name it
// goes by now. False when they cannot be had.
bool FileIdentity(int fd, uint64_t& device, uint64_t& inode);

// Whether `name` gives the file of that device and inode now (not one a rename has put there since).
bool NameGivesFile(const std::string& name, uint64_t device, uint64_t inode);
