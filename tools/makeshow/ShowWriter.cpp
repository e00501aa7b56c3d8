// The show database, written through the engine: the engine creates the single-file database
// and the table; the record images and the uncompressed BLOB values are put in place by the
// raw table writer of the dataset tests, until the engine's own record writer is part of the
// build.
#include "ShowWriter.h"

#include <filesystem>

#include "RawTableWriter.h"
#include "tables/Session.h"

namespace {

// Engine field numbers, in the order the fields are defined below.
enum { fOrder, fComment, fOptions, fImage, fMusic, fLayer };

}  // namespace

bool CanWriteShowDatabase() { return true; }

void WriteShowDatabase(const TShowContent& show, const std::string& fileName) {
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

  const int records = static_cast<int>(show.Slides.size()) + 1;
  auto database = std::make_unique<TDbDatabase>(nullptr);
  try {
    database->SetName("ShowDb");
    database->SetDatabaseName("_MAKESHOW");
    database->SetDatabaseFileName(fileName);
    database->Open();
    // Record i (1-based) has Order i: the project record first, then the slides in order.
    MakeRawTable(database->DatabaseManager(), "Data", fields, indexes, records, [&](TRecordImage& r, int i) {
      r.Set<int32_t>(fOrder, i).NotNull(fOptions);
      if (i == 1) {
        if (!show.Music.empty()) r.NotNull(fMusic);
        if (!show.Layer.empty()) r.NotNull(fLayer);
      } else {
        const TSlideContent& slide = show.Slides[static_cast<size_t>(i - 2)];
        r.NotNull(fImage);
        if (!slide.Caption.empty()) r.Text(fComment, slide.Caption);
      }
    });
    std::vector<TRawBlobValue> values;
    auto bytes = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    values.push_back({0, fOptions, show.ProjectOptions});
    if (!show.Music.empty()) values.push_back({0, fMusic, bytes(show.Music)});
    if (!show.Layer.empty()) values.push_back({0, fLayer, bytes(show.Layer)});
    for (size_t s = 0; s < show.Slides.size(); ++s) {
      const int32_t recNo = static_cast<int32_t>(s + 1);
      values.push_back({recNo, fOptions, show.Slides[s].Options});
      values.push_back({recNo, fImage, bytes(show.Slides[s].Image)});
    }
    WriteRawBlobs(database->DatabaseManager(), "Data", values);
    database.reset();
    FreeAllDataManagers();
  } catch (...) {
    database.reset();
    FreeAllDataManagers();
    throw;
  }
}
