/*
 * Locates the audio library and loads it at run time, exposing its entry points through
 * TAudioLibrary. FindAudioLibrary returns a path: the executable's folder first, then a fixed list
 * of system folders. LoadAudioLibrary then checks that this path is a complete ELF shared object,
 * dlopens it and resolves every entry point into TEntryPoints. It stores one TLoadedAudioLibrary
 * in GLoaded under GLoadLock. Once loaded, every later call returns that same object whatever path
 * it is given, and LoadedAudioLibrary only reads it.
 */
#include "platform/audio/AudioLibrary.h"

#include <dlfcn.h>
#include <elf.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

const char* const AudioLibraryFileName = "libbass.so";

namespace {

// Each pointer is typed from the BassApi.h declaration, so a signature mismatch fails at compile
// time. All must resolve before a TLoadedAudioLibrary is built.
struct TEntryPoints {
  decltype(&BASS_Init) Init = nullptr;
  decltype(&BASS_Free) Free = nullptr;
  decltype(&BASS_StreamCreateFile) StreamCreateFile = nullptr;
  decltype(&BASS_StreamFree) StreamFree = nullptr;
  decltype(&BASS_ChannelPlay) ChannelPlay = nullptr;
  decltype(&BASS_ChannelStop) ChannelStop = nullptr;
  decltype(&BASS_ChannelIsActive) ChannelIsActive = nullptr;
  decltype(&BASS_ChannelSetSync) ChannelSetSync = nullptr;
  decltype(&BASS_ErrorGetCode) ErrorGetCode = nullptr;
};

// The program's handling of the signals that end it, kept across a call into the library: a
// library that put its own handler there would decide whether Ctrl+C stops the program.
class TEndingSignalsKept {
public:
  // The four actions are saved when the object is made and restored in the destructor. Any handler
  // installed in between is replaced by the one saved.
  TEndingSignalsKept() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &FSaved[i]);
  }
  ~TEndingSignalsKept() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &FSaved[i], nullptr);
  }
  TEndingSignalsKept(const TEndingSignalsKept&) = delete;
  TEndingSignalsKept& operator=(const TEndingSignalsKept&) = delete;

private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction FSaved[std::size(kSignals)] = {};
};

class TLoadedAudioLibrary : public TAudioLibrary {
public:
  explicit TLoadedAudioLibrary(const TEntryPoints& entries) : FEntries(entries) {}
  bool Init(int device, uint32_t freq) override {
    // kept spans exactly the library's Init call, so only handlers installed during initialisation
    // are undone.
    TEndingSignalsKept kept;
    return FEntries.Init(device, freq, 0, nullptr, nullptr) != 0;
  }
  uint32_t StreamCreateFile(const void* data, uint64_t length) override {
    // The first argument 1 selects memory mode (mem TRUE), and offset 0 makes data the track's
    // first byte.
    return FEntries.StreamCreateFile(1, data, 0, length, 0);
  }
  uint32_t ChannelSetSync(uint32_t channel, uint32_t type, BASS_SYNCPROC* proc, void* user) override {
    return FEntries.ChannelSetSync(channel, type, 0, proc, user);
  }
  bool ChannelPlay(uint32_t channel, bool restart) override {
    return FEntries.ChannelPlay(channel, restart ? 1 : 0) != 0;
  }
  bool StreamFree(uint32_t stream) override { return FEntries.StreamFree(stream) != 0; }

private:
  TEntryPoints FEntries;
};

// Serialises loading against lookups. GLoaded owns the wrapper and is never reset, so the returned
// pointers stay valid for the life of the program.
std::mutex GLoadLock;
std::unique_ptr<TLoadedAudioLibrary> GLoaded;

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The dynamic loader trusts the file: a shared object cut short makes it map pages past the end
// of the file, and touching them kills the process. So the file is checked first: an ELF shared
// object of this machine's class and byte order whose program headers, and every segment they
// load, lie inside the file.
bool IsCompleteSharedObject(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The whole file is read into memory, and every later check indexes into bytes against size.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint64_t size = bytes.size();
  Elf64_Ehdr eh;
  if (size < sizeof eh) return false;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  // Refuses anything other than a 64-bit shared object (ET_DYN) in this machine's byte order, and
  // anything whose program-header entry size differs from Elf64_Phdr.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != (std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB) ||
      eh.e_type != ET_DYN || eh.e_phentsize != sizeof(Elf64_Phdr))
    return false;
  // Written so it cannot overflow. For example, with size 1000, e_phoff 64 and e_phnum 16: 16*56 =
  // 896, which fits in 936; with e_phnum 17, 952 exceeds 936 and the file is refused.
  if (eh.e_phoff > size || uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr) > size - eh.e_phoff) return false;
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, bytes.data() + eh.e_phoff + uint64_t(i) * sizeof ph, sizeof ph);
    // Only PT_LOAD and PT_DYNAMIC segments are bounded. Other segment types are not checked.
    if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) continue;
    // The same overflow-free form: p_offset is bounded first, then p_filesz against the space
    // remaining after it.
    if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset) return false;
  }
  return true;
}

template <typename T>
bool Resolve(void* module, const char* name, T& target) {
  target = reinterpret_cast<T>(dlsym(module, name));
  return target != nullptr;
}

}  // namespace

std::string ExecutableFolder() {
  std::array<char, 4096> buffer{};
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  std::string path(buffer.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  // The trailing slash is kept, so "/opt/show/slideshow" gives "/opt/show/". A path without a
  // slash, or a failed readlink, gives "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FindAudioLibrary() {
  std::string folder = ExecutableFolder();
  if (!folder.empty() && IsRegularFile(folder + AudioLibraryFileName)) return folder + AudioLibraryFileName;
  // The first regular file found, in this order, wins. Only its existence is checked here; its
  // contents are checked in LoadAudioLibrary.
  static const char* const systemFolders[] = {
      "/usr/local/lib/", "/usr/lib/x86_64-linux-gnu/", "/usr/lib/aarch64-linux-gnu/", "/usr/lib64/",
      "/usr/lib/",       "/lib/x86_64-linux-gnu/",     "/lib/aarch64-linux-gnu/",     "/lib/"};
  for (const char* dir : systemFolders) {
    std::string candidate = std::string(dir) + AudioLibraryFileName;
    if (IsRegularFile(candidate)) return candidate;
  }
  return {};
}

TAudioLibrary* LoadAudioLibrary(const std::string& path) {
  std::lock_guard guard(GLoadLock);
  // An already loaded library is returned even when path names a different file.
  if (GLoaded) return GLoaded.get();
  // A name without a folder part would make the dynamic loader search for it.
  if (path.find('/') == std::string::npos || !IsRegularFile(path) || !IsCompleteSharedObject(path)) return nullptr;
  // RTLD_NOW binds all the library's symbols at load time, so an unresolved dependency fails here
  // and not in the middle of a show. RTLD_LOCAL keeps its symbols out of the global scope.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  TEntryPoints e;
  // && stops at the first name that is missing.
  bool complete = Resolve(module, "BASS_Init", e.Init) && Resolve(module, "BASS_Free", e.Free) &&
                  Resolve(module, "BASS_StreamCreateFile", e.StreamCreateFile) &&
                  Resolve(module, "BASS_StreamFree", e.StreamFree) &&
                  Resolve(module, "BASS_ChannelPlay", e.ChannelPlay) &&
                  Resolve(module, "BASS_ChannelStop", e.ChannelStop) &&
                  Resolve(module, "BASS_ChannelIsActive", e.ChannelIsActive) &&
                  Resolve(module, "BASS_ChannelSetSync", e.ChannelSetSync) &&
                  Resolve(module, "BASS_ErrorGetCode", e.ErrorGetCode);
  if (!complete) {
    // Nothing is stored on failure, so a later call may try again with another path.
    dlclose(module);
    return nullptr;
  }
  // The module handle itself is not kept, and nothing here closes it.
  GLoaded = std::make_unique<TLoadedAudioLibrary>(e);
  return GLoaded.get();
}

TAudioLibrary* LoadedAudioLibrary() {
  std::lock_guard guard(GLoadLock);
  return GLoaded.get();
}
