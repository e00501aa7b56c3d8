// The show database, written through the engine's table builder: a single-file database made
// for the purpose, the table "Data" with its index, then the project record and one record per
// slide with their BLOB values, uncompressed and read from their files as they are written.
#include "ShowWriter.h"

#include <filesystem>

#include "app/MusicContainer.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "storage/stores/PFSManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/writes/TableBuilder.h"

namespace {

// Releases the engine's table objects and the file's store whatever happens, so that a failed
// run leaves no table bound to a file that is about to be removed, and a finished one leaves the
// file unlocked for whoever opens it next.
struct TDataManagersRelease {
  std::string FileName;
  // The last commit of the file: raises when the system refuses it (a full disk).
  void Close() {
    FreeAllDataManagers();
    PFSManager().ClosePFS(FileName);
  }
  ~TDataManagersRelease() {
    try {
      Close();
    } catch (const std::exception&) {
      // A run that failed already is being unwound; its own error is the one to report.
    }
  }
};

// A read-only stream over pieces laid end to end: bytes held here, or whole files read when
// their turn comes. The music container is such a stream: each track's record header, then the
// track's file.
class TPiecesStream : public TStream {
public:
  void AddBytes(std::vector<uint8_t> bytes) {
    FSize += static_cast<int64_t>(bytes.size());
    FPieces.push_back({std::move(bytes), {}, FSize});
  }
  void AddFile(const std::string& file, uint64_t size) {
    FSize += static_cast<int64_t>(size);
    FPieces.push_back({{}, file, FSize});
  }
  int64_t Size() override { return FSize; }
  int64_t Read(void* buffer, int64_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count && FPosition < FSize) {
      size_t k = 0;
      while (FPieces[k].End <= FPosition) ++k;
      const TPiece& piece = FPieces[k];
      const int64_t start = piece.End - (piece.File.empty() ? static_cast<int64_t>(piece.Bytes.size()) : 0);
      const int64_t n = std::min(count - done, piece.End - FPosition);
      if (piece.File.empty()) {
        std::copy_n(piece.Bytes.begin() + (FPosition - start), n, out + done);
      } else {
        if (FOpen != k) {
          FFile = std::make_unique<TFileStream>(piece.File, fmOpenRead);
          FOpen = k;
        }
        const int64_t fileStart = k == 0 ? 0 : FPieces[k - 1].End;
        FFile->SetPosition(FPosition - fileStart);
        FFile->ReadBuffer(out + done, n);
      }
      done += n;
      FPosition += n;
    }
    return done;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPosition : FSize;
    FPosition = std::max<int64_t>(0, base + offset);
    return FPosition;
  }
  void SetSize(int64_t) override { throw EWriteError("Stream write error"); }

private:
  struct TPiece {
    std::vector<uint8_t> Bytes;
    std::string File;
    int64_t End;  // stream position just past the piece
  };
  std::vector<TPiece> FPieces;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  std::unique_ptr<TFileStream> FFile;
  size_t FOpen = SIZE_MAX;
};

std::unique_ptr<TStream> MusicContainerStream(const std::vector<TMusicFile>& tracks) {
  auto stream = std::make_unique<TPiecesStream>();
  stream->AddBytes(std::vector<uint8_t>(MusicContainerHeaderSize, 0));
  for (const TMusicFile& track : tracks) {
    stream->AddBytes(MusicTrackPrefix(track.Name, track.Size));
    stream->AddFile(track.SourceFile, track.Size);
  }
  return stream;
}

}  // namespace

void WriteShowDatabase(const TShowContent& show, const std::string& fileName, const std::string& password,
                       const TWriteProgress& progress) {
  std::error_code ec;
  std::filesystem::remove(fileName, ec);
  TFieldDefs fields;
  fields.Add("Order", ftInteger);
  fields.Add("Comment", ftString, 255);
  fields.Add("Options", ftMemo);
  fields.Add("Image", ftBlob);
  fields.Add("Music", ftBlob);
  fields.Add("Layer", ftBlob);
  TIndexDefs indexes;
  indexes.Add("ixOrder", "Order", {});

  TDbDatabaseManager database(fileName, fsmSingleFile);
  // Every page of the container, the pictures and the music among them, is then enciphered.
  database.DefaultPassword = password;
  TDataManagersRelease release{fileName};
  database.CreateDatabase();
  TTableBuilderOptions options;
  options.Compression = clNone;  // pictures and music are compressed already
  TTableBuilder table(database, "Data", fields, indexes, options);
  // Record IDs follow the insert order: the project record is 1, the slides 2, 3, ...
  table.SetInteger("Order", 1);
  table.SetBlob("Options", show.ProjectOptions);
  uint64_t bytes = 0;
  if (!show.Music.empty()) {
    table.SetBlob("Music", MusicContainerStream(show.Music));
    for (const TMusicFile& track : show.Music) bytes += track.Size;
  }
  if (!show.LayerFile.empty()) table.SetBlob("Layer", std::make_unique<TFileStream>(show.LayerFile, fmOpenRead));
  table.Post();
  int order = 2;
  size_t done = 0;
  for (const TSlideContent& slide : show.Slides) {
    table.SetInteger("Order", order++);
    if (!slide.Caption.empty()) table.SetString("Comment", slide.Caption);
    table.SetBlob("Options", slide.Options);
    auto image = std::make_unique<TFileStream>(slide.SourceFile, fmOpenRead);
    // The file was checked before; one that changed since is not stored half.
    if (static_cast<uint64_t>(image->Size()) != slide.Size)
      throw EMakeShowError(slide.SourceFile + ": changed while the show was written");
    table.SetBlob("Image", std::move(image));
    table.Post();
    bytes += slide.Size;
    if (progress) progress(++done, bytes, slide.SourceFile);
  }
  table.Close();
  release.Close();
}
