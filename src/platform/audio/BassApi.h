#pragma once
// The C interface of our audio library, libbass.so. The player resolves these entry points by
// name at run time (see AudioLibrary.h), so the library can be left out and the show runs silent.
//
// Handles are 32-bit and never 0; 0 is the failure value of every call that returns a handle.
// A stream plays a track from a memory block that the caller keeps alive until the stream is
// freed. An end sync fires once per play that reaches the end of the track, on the library's
// own mixing thread: the callback must only hand the news on (post an event), never call back
// into the library.
#include <cstdint>

extern "C" {

typedef uint32_t BASS_DWORD;
typedef uint64_t BASS_QWORD;
typedef int BASS_BOOL;
typedef BASS_DWORD HSTREAM;
typedef BASS_DWORD HSYNC;

typedef void BASS_SYNCPROC(HSYNC handle, BASS_DWORD channel, BASS_DWORD data, void* user);

// Sync type: the stream has played to its end.
constexpr BASS_DWORD BASS_SYNC_END = 2;

// Error codes kept for BASS_ErrorGetCode.
constexpr int BASS_OK = 0;
constexpr int BASS_ERROR_HANDLE = 5;     // not a valid handle
constexpr int BASS_ERROR_INIT = 8;       // BASS_Init has not succeeded
constexpr int BASS_ERROR_ALREADY = 14;   // already initialised
constexpr int BASS_ERROR_ILLPARAM = 20;  // an argument is out of range
constexpr int BASS_ERROR_DEVICE = 23;    // no output device could be opened
constexpr int BASS_ERROR_FORMAT = 41;    // the data is not in a format the decoders know
constexpr int BASS_ERROR_UNKNOWN = -1;

// Opens the output device. device and clsid are accepted for compatibility; the default
// output is used. win is ignored.
BASS_BOOL BASS_Init(int device, BASS_DWORD freq, BASS_DWORD flags, void* win, const void* clsid);
// Closes the device and frees every stream.
BASS_BOOL BASS_Free(void);
// mem TRUE: file is a memory block of length bytes starting at offset (length 0 is refused).
// mem FALSE: file is a NUL-terminated path; offset and length are ignored.
HSTREAM BASS_StreamCreateFile(BASS_BOOL mem, const void* file, BASS_QWORD offset, BASS_QWORD length,
                              BASS_DWORD flags);
BASS_BOOL BASS_StreamFree(HSTREAM handle);
// Starts the stream from its beginning (one stream plays at a time: another one playing is
// stopped without firing its end sync).
BASS_BOOL BASS_ChannelPlay(BASS_DWORD handle, BASS_BOOL restart);
// Stops the stream without firing its end sync.
BASS_BOOL BASS_ChannelStop(BASS_DWORD handle);
// 1 while the stream plays, 0 otherwise.
BASS_DWORD BASS_ChannelIsActive(BASS_DWORD handle);
HSYNC BASS_ChannelSetSync(BASS_DWORD handle, BASS_DWORD type, BASS_QWORD param, BASS_SYNCPROC* proc,
                          void* user);
int BASS_ErrorGetCode(void);

}  // extern "C"
