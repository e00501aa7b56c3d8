#pragma once
// The one way a journal or a mark file is written: made new under its own name (never through a
// link, never into a file that is already there), readable by its owner only, written whole and
// synced, then its folder synced so that the name is on disk as well.
#include <cstddef>
#include <cstdint>
#include <string>

// Opens `path` for reading and writing as a new file: O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600, so
// that nothing already there (a link included) is ever written through. Raises EFileError on
// failure. For a journal that is kept open and written over in place; the caller syncs it and
// its folder (SyncParentFolder) before it counts on it.
int OpenNewFile(const std::string& path);

// Creates `path` as OpenNewFile does, writes the `size` bytes, syncs the
// file and then the folder that holds it (the syncs only when `sync`). Whatever was at `path`
// stays untouched: an existing name, a link included, fails the call. On failure the partial file
// is removed and an EFileError names the file and the system's reason.
void WriteNewFileDurably(const std::string& path, const void* data, size_t size, bool sync = true);

// Who may read a file that ReplaceFileDurably puts in place: its owner only (a journal), or
// whoever could read the file it replaces (a document the user keeps: the old file's permission
// bits, or those of a newly created file when there was none).
enum class TReplaceAccess { OwnerOnly, AsReplaced };

// Puts a whole new file in place of `path` (or where there is none): written by
// WriteNewFileDurably under a private name beside it, then renamed over `path` and the folder
// synced. At every moment `path` holds either the old file whole or the new one whole; a link at
// `path` is replaced, never followed.
void ReplaceFileDurably(const std::string& path, const void* data, size_t size, bool sync = true,
                        TReplaceAccess access = TReplaceAccess::OwnerOnly);

// Puts a whole new document the user keeps (an options file) in place of the file `path` names,
// as ReplaceFileDurably does with TReplaceAccess::AsReplaced, with two differences. A link at
// `path` is followed, afresh at each call, and the file it ends at is replaced: the link stays a
// link. And the new text is written under a temporary name of this call's own beside that file,
// so that programs saving the same document at once never remove or rename each other's: the
// document ends as one saver's whole text. A program killed between write and rename leaves its
// temporary file behind (".new-" and its process ID after the name).
void ReplaceDocumentDurably(const std::string& path, const void* data, size_t size, bool sync = true);

// The private name beside `path` that ReplaceFileDurably writes before its rename; a process
// killed in between leaves a file of that name, which holds nothing needed.
std::string DurablePrivateName(const std::string& path);

// Removes `path` (a link itself, never its target) and, when `sync`, syncs its folder so that the
// removal is on disk. A missing file is no error; any other failure raises as above.
void RemoveFileDurably(const std::string& path, bool sync = true);

// Gives the file at `from` a second name `to` in the same folder (a hard link; nothing may be at
// `to`) and, when `sync`, syncs the folder. A file moved by such a link and then the removal of
// its old name is under one name or both at every moment, whatever order the folder's name
// changes reach the disk in (a rename may lose both to a power loss on a file system that does
// not keep them in order). False, with errno, when the link cannot be made (a file system without
// links among others); raises EFileError when the folder cannot be synced.
bool LinkFileDurably(const std::string& from, const std::string& to, bool sync = true);

// Syncs the folder that holds `path`; false when it cannot be opened or synced.
bool SyncParentFolder(const std::string& path);
