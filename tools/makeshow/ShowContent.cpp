#include "ShowContent.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/MusicContainer.h"
#include "app/Options.h"
#include "platform/runtime/SysUtils.h"

namespace {

namespace fs = std::filesystem;

// Pictures and tracks beyond these sizes are refused rather than read into memory.
constexpr uintmax_t MaxInputFileSize = uintmax_t(512) << 20;

std::vector<uint8_t> ReadWholeFile(const std::string& name, const char* what) {
  std::error_code ec;
  if (!fs::is_regular_file(name, ec)) throw EMakeShowError(name + ": no such " + what + " file");
  uintmax_t size = fs::file_size(name, ec);
  if (ec) throw EMakeShowError(name + ": cannot be read");
  if (size > MaxInputFileSize) throw EMakeShowError(name + ": too large (" + std::to_string(size) + " bytes)");
  std::ifstream in(name, std::ios::binary);
  if (!in) throw EMakeShowError(name + ": cannot be read");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    throw EMakeShowError(name + ": cannot be read");
  return bytes;
}

bool LooksLikeJpeg(const std::vector<uint8_t>& b) {
  // Start of image followed by a marker, and an end-of-image marker somewhere after it.
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return false;
  for (size_t i = b.size() - 1; i > 2; --i)
    if (b[i - 1] == 0xFF && b[i] == 0xD9) return true;
  return false;
}

bool HasJpegExtension(const fs::path& p) {
  std::string ext = LowerCase(p.extension().string());
  return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe";
}

std::vector<std::string> ExpandPictures(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const std::string& input : inputs) {
    std::error_code ec;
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

int32_t ParseColor(const std::string& text) {
  std::string t = Trim(text);
  if (t.size() == 7 && t[0] == '#') {
    std::string hex = "$";
    hex.append(t, 1, 6);
    int32_t rgb = StrToInt(hex);
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  }
  int64_t value = 0;
  if (!TryStrToInt64(t, value) || value < 0 || value > 0xFFFFFF) throw EMakeShowError("'" + text + "' is not a colour");
  return static_cast<int32_t>(value);
}

std::vector<std::pair<std::string, std::string>> ReadCaptions(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EMakeShowError(fileName + ": the captions file cannot be read");
  std::vector<std::pair<std::string, std::string>> captions;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      throw EMakeShowError(fileName + ":" + std::to_string(number) + ": expected <file name>=<caption>");
    captions.emplace_back(Trim(line.substr(0, eq)), line.substr(eq + 1));
  }
  return captions;
}

TShowContent GatherShow(const TShowSettings& s, const std::function<void(size_t, size_t, const std::string&)>& progress) {
  if (s.Transition < 0 || s.Transition > iettPanZoom) throw EMakeShowError("transition out of range 0..188");
  if (s.Interval < 1) throw EMakeShowError("the interval must be at least 1 second");
  if (s.Duration < 0) throw EMakeShowError("the duration cannot be negative");
  if (s.FontSize < 1 || s.FontSize > 500) throw EMakeShowError("the caption font size must be 1..500 points");
  std::vector<std::string> files = ExpandPictures(s.Pictures);
  if (files.empty()) throw EMakeShowError("no pictures given");

  std::vector<std::pair<std::string, std::string>> captions;
  if (!s.CaptionsFile.empty()) captions = ReadCaptions(s.CaptionsFile);

  TShowContent show;
  TMainOptions main;
  main.Transition = static_cast<TTransitionType>(s.Transition);
  main.Loop = s.Loop;
  main.BackgroundColor = s.Background;
  main.TimerInterval = s.Interval;
  main.Duration = s.Duration;
  TProjectFontOptions font;
  font.Use = true;
  font.FontName = s.FontName;
  font.FontColor = s.FontColor;
  font.FontSize = s.FontSize;
  font.Position = s.CaptionAtBottom ? TCommentPosition::alBottom : TCommentPosition::alTop;
  font.Alignment = static_cast<TAlignment>(s.CaptionAlignment);
  TSoundOptions sound(nullptr);
  sound.Use = !s.MusicFiles.empty();
  sound.SetRandom(s.RandomMusic);
  sound.SetRepeatMusic(s.RepeatMusic);

  std::vector<std::pair<std::string, std::vector<uint8_t>>> tracks;
  for (const std::string& file : s.MusicFiles) {
    std::vector<uint8_t> bytes = ReadWholeFile(file, "music");
    if (bytes.empty()) throw EMakeShowError(file + ": the music file is empty");
    std::string name = ExtractFileName(file);
    sound.MusicList->Add(name);
    tracks.emplace_back(name, std::move(bytes));
  }
  show.ProjectOptions = SaveOptions({&font, &main, &sound});
  show.Music = WriteMusicContainer(tracks);
  if (!s.AudioLibrary.empty()) show.Layer = ReadWholeFile(s.AudioLibrary, "audio library");

  // Every slide gives the interval itself: the first slide is timed by its own options.
  TMainOptions slideMain;
  slideMain.TimerInterval = s.Interval;
  std::string slideOptions = SaveOptions({&slideMain});
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    if (progress) progress(i + 1, files.size(), file);
    TSlideContent slide;
    slide.SourceFile = file;
    slide.Image = ReadWholeFile(file, "picture");
    if (!LooksLikeJpeg(slide.Image)) throw EMakeShowError(file + ": not a JPEG picture");
    std::string name = ExtractFileName(file);
    for (const auto& [captionFile, caption] : captions)
      if (captionFile == name || captionFile == file) slide.Caption = caption;
    if (slide.Caption.size() > 255) throw EMakeShowError(file + ": the caption is longer than 255 characters");
    slide.Options = slideOptions;
    show.Slides.push_back(std::move(slide));
  }
  return show;
}
