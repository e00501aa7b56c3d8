#include "ShowContent.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/MusicContainer.h"
#include "app/Options.h"
#include "platform/audio/AudioLibrary.h"
#include "platform/imageview/ImageIO.h"
#include "platform/runtime/SysUtils.h"
#include "platform/system/FontCharset.h"
#include "platform/system/UserLocale.h"
#include "tables/engine/BlobHeaderFile.h"

namespace {

namespace fs = std::filesystem;

// The longest caption the "Comment" field keeps: 255 bytes with the terminating NUL.
constexpr size_t MaxCaptionLength = 254;
// The largest music value the engine stores: a 32-bit size, less two blocks of the largest size.
constexpr uint64_t MaxMusicBytes = uint64_t(INT32_MAX) - 2 * uint64_t(BlobFile::kMaxBlockSize);
// What the threads that check pictures may hold for decoding, together.
constexpr uint64_t DecodeMemoryBudget = uint64_t(48) << 20;

// A file mapped read-only: checking a picture or a track touches its bytes without copying them,
// and the pages go with the mapping.
class TMappedFile {
public:
  explicit TMappedFile(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EMakeShowError(name + ": cannot be read");
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
      FSize = static_cast<size_t>(st.st_size);
      void* data = mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE, fd, 0);
      FData = data == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(data);
    }
    ::close(fd);
    if (FSize > 0 && FData == nullptr) throw EMakeShowError(name + ": cannot be read");
  }
  ~TMappedFile() {
    if (FData != nullptr) munmap(const_cast<uint8_t*>(FData), FSize);
  }
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;
  const uint8_t* Data() const { return FData; }
  size_t Size() const { return FSize; }

private:
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
};

uint64_t CheckedFileSize(const std::string& name, const char* what, uint64_t limit) {
  std::error_code ec;
  if (fs::is_directory(name, ec)) throw EMakeShowError(name + ": a folder, not a " + what + " file");
  if (!fs::is_regular_file(name, ec)) throw EMakeShowError(name + ": no such " + what + " file");
  uintmax_t size = fs::file_size(name, ec);
  if (ec) throw EMakeShowError(name + ": cannot be read");
  if (size > limit) throw EMakeShowError(name + ": too large (" + std::to_string(size) + " bytes)");
  if (::access(name.c_str(), R_OK) != 0) throw EMakeShowError(name + ": cannot be read");
  return size;
}

// What decoding a picture holds at once, from its frame header: a progressive picture keeps every
// DCT coefficient (64 of 2 bytes per 8x8 block of each component) until its last scan; a
// sequential one a few rows of blocks. 0 when no frame header is found (the decoder then stops
// early).
uint64_t DecodeMemory(const uint8_t* b, size_t size) {
  size_t i = 2;
  while (i + 4 <= size && b[i] == 0xFF) {
    const uint8_t marker = b[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    const size_t length = (size_t(b[i + 2]) << 8) | b[i + 3];
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && i + 10 <= size) {
      const uint64_t height = (uint64_t(b[i + 5]) << 8) | b[i + 6], width = (uint64_t(b[i + 7]) << 8) | b[i + 8];
      const int components = b[i + 9];
      const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      int hmax = 1, vmax = 1;
      for (int c = 0; c < components && i + 12 + 3 * size_t(c) <= size; ++c) {
        hmax = std::max(hmax, b[i + 11 + 3 * c] >> 4);
        vmax = std::max(vmax, b[i + 11 + 3 * c] & 15);
      }
      uint64_t bytes = 0;
      for (int c = 0; c < components && i + 12 + 3 * size_t(c) <= size; ++c) {
        const int h = std::max(1, b[i + 11 + 3 * c] >> 4), v = std::max(1, b[i + 11 + 3 * c] & 15);
        const uint64_t columns = (width * h / hmax + 7) / 8, rows = (height * v / vmax + 7) / 8;
        bytes += columns * (progressive ? rows : uint64_t(2 * v)) * 128;
      }
      return bytes;
    }
    if (marker == 0xDA) break;
    i += 2 + length;
  }
  return 0;
}

// Memory the decoding threads share: a picture waits until what it needs is free, and one that
// needs more than all of it runs alone.
class TMemoryBudget {
public:
  explicit TMemoryBudget(uint64_t total) : FTotal(total), FFree(total) {}
  uint64_t Acquire(uint64_t bytes) {
    bytes = std::min(bytes, FTotal);
    std::unique_lock lock(FLock);
    FReleased.wait(lock, [&] { return FFree >= bytes; });
    FFree -= bytes;
    return bytes;
  }
  void Release(uint64_t bytes) {
    {
      std::lock_guard lock(FLock);
      FFree += bytes;
    }
    FReleased.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FReleased;
  uint64_t FTotal, FFree;
};

// Decodes the picture once, at the smallest scale the decoder offers: what the slideshow could
// not show is refused here, with the decoder's reason.
void CheckPicture(const std::string& file, TMemoryBudget& budget) {
  TMappedFile map(file);
  const uint8_t* b = map.Data();
  if (map.Size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF)
    throw EMakeShowError(file + ": not a JPEG picture");
  const uint64_t held = budget.Acquire(DecodeMemory(b, map.Size()));
  TBitmap small;
  std::string reason;
  const bool ok = DecodeJpeg(b, map.Size(), true, 1, 1, small, nullptr, nullptr, &reason);
  budget.Release(held);
  if (!ok) throw EMakeShowError(file + ": not a readable JPEG picture: " + reason);
}

// Opens each track through the audio library that the show will play it with. The library
// needs an output to open streams; the silent one serves, as nothing is played.
class TTrackChecker {
public:
  explicit TTrackChecker(const std::string& libraryPath) : FPath(libraryPath) {}
  void Check(const std::string& file) {
    TAudioLibrary* library = Library(file);
    TMappedFile map(file);
    uint32_t stream = library->StreamCreateFile(map.Data(), map.Size());
    if (stream == 0) throw EMakeShowError(file + ": not a music file the audio library can play");
    library->StreamFree(stream);
  }

private:
  TAudioLibrary* Library(const std::string& file) {
    if (FLibrary != nullptr) return FLibrary;
    // The loader takes no bare name (it would search for it): a name typed here is a file.
    TAudioLibrary* library = FPath.empty() ? nullptr : LoadAudioLibrary(fs::absolute(FPath).string());
    if (library == nullptr)
      throw EMakeShowError(file + ": cannot be checked: no audio library to open it with (give --audio-library)");
    // The library starts once in a process and stays started.
    static TAudioLibrary* started = nullptr;
    if (library != started) {
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      if (!library->Init(-1, 44100))
        throw EMakeShowError(file + ": cannot be checked: the audio library does not start");
      started = library;
    }
    return FLibrary = library;
  }
  std::string FPath;
  TAudioLibrary* FLibrary = nullptr;
};

// Checks the pictures on several threads (decoding is most of makeshow's work before it writes);
// reports the first bad picture in show order among those found. progress(done, total) runs on
// the calling thread.
void CheckPictures(const std::vector<std::string>& files,
                   const std::function<void(size_t, size_t, const std::string&)>& progress) {
  std::atomic<size_t> next{0}, done{0};
  std::atomic<bool> failed{false};
  std::vector<std::string> errors(files.size());
  TMemoryBudget budget(DecodeMemoryBudget);
  auto work = [&] {
    for (size_t i; !failed && (i = next++) < files.size(); ++done) {
      try {
        CheckPicture(files[i], budget);
      } catch (const std::exception& e) {
        errors[i] = e.what();
        failed = true;
      }
    }
  };
  const size_t threads = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, files.size()});
  std::vector<std::thread> workers;
  for (size_t t = 0; t < threads; ++t) workers.emplace_back(work);
  while (done < files.size() && !failed) {
    if (progress) progress(done, files.size(), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (std::thread& worker : workers) worker.join();
  for (const std::string& error : errors)
    if (!error.empty()) throw EMakeShowError(error);
  if (progress) progress(files.size(), files.size(), {});
}

bool HasJpegExtension(const fs::path& p) {
  std::string ext = LowerCase(p.extension().string());
  return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe";
}

// What is missing when an input is not there, in the words of what was meant: a folder on its
// way, a folder (a name ending in '/' or without an extension), or a picture file.
std::string MissingInputMessage(const std::string& input) {
  std::error_code ec;
  std::string name = input;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const fs::path path(name);
  const fs::path parent = path.parent_path();
  if (!parent.empty() && fs::status(parent, ec).type() == fs::file_type::not_found)
    return input + ": no such folder: " + parent.string();
  if (input.back() == '/' || !path.has_extension()) return input + ": no such folder";
  if (HasJpegExtension(path)) return input + ": no such picture file";
  return input + ": no such picture file or folder";
}

std::vector<std::string> ExpandPictures(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const std::string& input : inputs) {
    std::error_code ec;
    if (input.empty()) throw EMakeShowError("an empty name was given for a picture");
    if (fs::status(input, ec).type() == fs::file_type::not_found) throw EMakeShowError(MissingInputMessage(input));
    if (fs::is_directory(input, ec)) {
      std::vector<std::string> found;
      for (const auto& entry : fs::directory_iterator(input, ec))
        if (entry.is_regular_file() && HasJpegExtension(entry.path())) found.push_back(entry.path().string());
      if (ec) throw EMakeShowError(input + ": the folder cannot be read");
      std::sort(found.begin(), found.end());
      if (found.empty()) throw EMakeShowError(input + ": no JPEG pictures in this folder");
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.push_back(input);
    }
  }
  return files;
}

std::string SaveOptions(std::initializer_list<TPropertySaver*> savers) {
  TStringStream stream;
  std::unique_ptr<TXMLIni> ini = TXMLIni::CreateFromStream(stream);
  for (TPropertySaver* saver : savers) saver->SaveToIni(*ini);
  if (!ini->UpdateFile()) throw EMakeShowError("the option text cannot be written");
  ini.reset();
  return stream.DataString();
}

}  // namespace

uint64_t TShowContent::TotalBytes() const {
  uint64_t total = 0;
  for (const TSlideContent& slide : Slides) total += slide.Size;
  for (const TMusicFile& track : Music) total += track.Size;
  return total;
}

std::string ToCodePage(const std::string& utf8, int cp, const std::string& where, const std::string& what) {
  try {
    return UserTextToCodePage(utf8, cp, what);
  } catch (const Exception& e) {
    throw EMakeShowError(where + ": " + e.Message());
  }
}

int32_t ParseColor(const std::string& text) {
  std::string t = Trim(text);
  if (t.size() == 7 && t[0] == '#') {
    std::string hex = "$";
    hex.append(t, 1, 6);
    int32_t rgb = 0;
    if (!TryStrToInt(hex, rgb)) throw EMakeShowError("'" + text + "' is not a colour");
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  }
  int64_t value = 0;
  if (!TryStrToInt64(t, value) || value < 0 || value > 0xFFFFFF) throw EMakeShowError("'" + text + "' is not a colour");
  return static_cast<int32_t>(value);
}

std::vector<TCaptionLine> ReadCaptions(const std::string& fileName, int cp) {
  std::error_code ec;
  if (fs::is_directory(fileName, ec)) throw EMakeShowError(fileName + ": a folder, not a captions file");
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EMakeShowError(fileName + ": the captions file cannot be read");
  std::vector<TCaptionLine> captions;
  std::map<std::string, int> seen;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = fileName + ":" + std::to_string(number);
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // a byte-order mark
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) throw EMakeShowError(where + ": expected <file name>=<caption>");
    TCaptionLine caption;
    caption.Name = Trim(line.substr(0, eq));
    caption.Line = number;
    caption.Caption = ToCodePage(line.substr(eq + 1), cp, where, "the caption");
    // A two-byte code page writes most characters as two bytes: the limit is in bytes there.
    if (caption.Caption.size() > MaxCaptionLength)
      throw EMakeShowError(where + ": the caption is longer than " + std::to_string(MaxCaptionLength) +
                           (IsDoubleByteCodePage(cp) ? " bytes (" + std::to_string(caption.Caption.size()) +
                                                           " in code page " + std::to_string(cp) + ")"
                                                     : std::string(" characters")));
    auto [it, added] = seen.emplace(caption.Name, number);
    if (!added)
      throw EMakeShowError(where + ": '" + caption.Name + "' has a caption already (line " + std::to_string(it->second) + ")");
    captions.push_back(std::move(caption));
  }
  return captions;
}

void CheckShowSettings(const TShowSettings& s) {
  if (s.Transition < 0 || s.Transition > iettPanZoom) throw EMakeShowError("transition out of range 0..188");
  if (s.Interval < 1 || s.Interval > MaxInterval)
    throw EMakeShowError("the interval must be 1.." + std::to_string(MaxInterval) + " seconds");
  if (s.Duration < 0 || s.Duration > MaxDuration)
    throw EMakeShowError("the duration must be 0.." + std::to_string(MaxDuration) + " milliseconds");
  if (s.FontSize < 1 || s.FontSize > 500) throw EMakeShowError("the caption font size must be 1..500 points");
}

TShowContent GatherShow(const TShowSettings& s, const std::function<void(size_t, size_t, const std::string&)>& progress) {
  CheckShowSettings(s);
  std::vector<std::string> files = ExpandPictures(s.Pictures);
  if (files.empty()) throw EMakeShowError("no pictures given");

  std::vector<TCaptionLine> captions;
  if (!s.CaptionsFile.empty()) captions = ReadCaptions(s.CaptionsFile, s.CodePage);
  // Every caption must find its picture: a misspelt name would otherwise go unnoticed.
  std::vector<const TCaptionLine*> captionOf(files.size(), nullptr);
  for (const TCaptionLine& caption : captions) {
    bool found = false;
    for (size_t i = 0; i < files.size(); ++i)
      if (caption.Name == ExtractFileName(files[i]) || caption.Name == files[i]) {
        captionOf[i] = &caption;
        found = true;
      }
    if (!found)
      throw EMakeShowError(s.CaptionsFile + ":" + std::to_string(caption.Line) + ": no picture named '" + caption.Name +
                           "' in the show");
  }

  TShowContent show;
  TMainOptions main;
  main.Transition = static_cast<TTransitionType>(s.Transition);
  main.Loop = s.Loop;
  main.BackgroundColor = s.Background;
  main.TimerInterval = s.Interval;
  main.Duration = s.Duration;
  TProjectFontOptions font;
  font.Use = true;
  font.FontName = ToCodePage(s.FontName, s.CodePage, "--font", "the font name");
  font.FontColor = s.FontColor;
  font.FontSize = s.FontSize;
  font.Position = s.CaptionAtBottom ? TCommentPosition::alBottom : TCommentPosition::alTop;
  font.Alignment = static_cast<TAlignment>(s.CaptionAlignment);
  // The show reads its text in the code page it was written in, whatever the player's locale.
  font.Charset = CharsetOfCodePage(s.CodePage);
  TSoundOptions sound(nullptr);
  sound.Use = !s.MusicFiles.empty();
  sound.SetRandom(s.RandomMusic);
  sound.SetRepeatMusic(s.RepeatMusic);

  TTrackChecker checker(s.CheckingAudioLibrary.empty() ? s.AudioLibrary : s.CheckingAudioLibrary);
  for (const std::string& file : s.MusicFiles) {
    TMusicFile track;
    track.SourceFile = file;
    // A track's length and the library's memory stream both stop below 2 GB.
    track.Size = CheckedFileSize(file, "music", INT32_MAX);
    if (track.Size == 0) throw EMakeShowError(file + ": the music file is empty");
    track.Name = ToCodePage(ExtractFileName(file), s.CodePage, file, "the file name");
    checker.Check(file);
    sound.MusicList->Add(track.Name);
    show.Music.push_back(std::move(track));
  }
  // All tracks go into one value.
  uint64_t music = MusicContainerHeaderSize;
  for (const TMusicFile& track : show.Music) music += MusicTrackPrefix(track.Name, track.Size).size() + track.Size;
  if (!show.Music.empty() && music > MaxMusicBytes)
    throw EMakeShowError("the music tracks together are too large: " + std::to_string(music) + " bytes, at most " +
                         std::to_string(MaxMusicBytes));
  show.ProjectOptions = SaveOptions({&font, &main, &sound});
  if (!s.AudioLibrary.empty()) {
    CheckedFileSize(s.AudioLibrary, "audio library", INT32_MAX);
    show.LayerFile = s.AudioLibrary;
  }

  // Every slide gives the interval itself: the first slide is timed by its own options.
  TMainOptions slideMain;
  slideMain.TimerInterval = s.Interval;
  std::string slideOptions = SaveOptions({&slideMain});
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    TSlideContent slide;
    slide.SourceFile = file;
    slide.Size = CheckedFileSize(file, "picture", static_cast<uint64_t>(TImageIO::kMaxStreamBytes));
    if (captionOf[i] != nullptr) slide.Caption = captionOf[i]->Caption;
    slide.Options = slideOptions;
    show.Slides.push_back(std::move(slide));
  }
  CheckPictures(files, progress);
  return show;
}
