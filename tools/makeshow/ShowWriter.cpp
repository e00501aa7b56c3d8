// The show database, written through the engine's table builder: a single-file database made
// for the purpose, the table "Data" with its index, then the project record and one record per
// slide with their BLOB values, uncompressed.
#include "ShowWriter.h"

#include <filesystem>

#include "tables/engine/DatabaseManager.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "tables/writes/TableBuilder.h"

namespace {

// Releases the engine's table objects for the database whatever happens, so that a failed run
// leaves no table bound to a file that is about to be removed.
struct TDataManagersRelease {
  ~TDataManagersRelease() { FreeAllDataManagers(); }
};

}  // namespace

void WriteShowDatabase(const TShowContent& show, const std::string& fileName, const std::string& password) {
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
  TDataManagersRelease release;
  database.CreateDatabase();
  TTableBuilderOptions options;
  options.Compression = clNone;  // pictures and music are compressed already
  TTableBuilder table(database, "Data", fields, indexes, options);
  // Record IDs follow the insert order: the project record is 1, the slides 2, 3, ...
  table.SetInteger("Order", 1);
  table.SetBlob("Options", show.ProjectOptions);
  if (!show.Music.empty()) table.SetBlob("Music", show.Music);
  if (!show.Layer.empty()) table.SetBlob("Layer", show.Layer);
  table.Post();
  int order = 2;
  for (const TSlideContent& slide : show.Slides) {
    table.SetInteger("Order", order++);
    if (!slide.Caption.empty()) table.SetString("Comment", slide.Caption);
    table.SetBlob("Options", slide.Options);
    table.SetBlob("Image", slide.Image);
    table.Post();
  }
  table.Close();
}
