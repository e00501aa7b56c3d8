// The database makeshow writes, read back through the engine's table component the way the
// slideshow reads it: table "Data" in the order of "ixOrder".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/db/Field.h"
#include "tables/engine/DataManager.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/Session.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TExpectedRecord {
  int Order;
  bool Caption;          // else NULL
  const char* Image;     // fixture file, or nullptr for NULL
  bool MusicAndLayer;    // the project record's BLOBs
};

TEST(ShowDatabase, RecordsInIndexOrderWithTheirValuesByteForByte) {
  const fs::path dir = fs::path(TEST_BINARY_DIR) / ("database-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string jpeg = std::string(FIXTURES_DIR) + "/media/jpeg/";
  const std::string music = std::string(FIXTURES_DIR) + "/media/audio/house_lo.ogg";
  std::ofstream(dir / "captions.txt") << "hopper.jpg=Grace\n";
  const fs::path db = dir / "show.db";
  const std::string cmd = std::string(MAKESHOW) + " -q -o " + db.string() + " --audio-library " + AUDIO_LIBRARY +
                          " --music " + music + " --captions " + (dir / "captions.txt").string() + " " + jpeg +
                          "hopper.jpg " + jpeg + "testorig.jpg 2>" + (dir / "log.txt").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadFile(dir / "log.txt");

  const TExpectedRecord expected[] = {
      {1, false, nullptr, true},
      {2, true, "hopper.jpg", false},
      {3, false, "testorig.jpg", false},
  };
  const std::string layer = ReadFile(AUDIO_LIBRARY);
  const std::string track = ReadFile(music);
  {
    TDbDatabase database(nullptr);
    database.SetDatabaseName("_SHOWDB");
    database.SetDatabaseFileName(db.string());
    TDbTable table(nullptr);
    table.SetDatabaseName("_SHOWDB");
    table.SetTableName("Data");
    table.SetIndexName("ixOrder");
    table.Open();
    ASSERT_EQ(table.RecordCount(), 3);
    table.First();
    for (const TExpectedRecord& e : expected) {
      SCOPED_TRACE(e.Order);
      ASSERT_FALSE(table.Eof());
      EXPECT_EQ(table.FieldByName("Order").AsString(), std::to_string(e.Order));
      EXPECT_EQ(table.FieldByName("Comment").IsNull(), !e.Caption);
      if (e.Caption) {
        EXPECT_EQ(table.FieldByName("Comment").AsString(), "Grace");
      }
      EXPECT_FALSE(table.FieldByName("Options").IsNull());
      EXPECT_NE(table.FieldByName("Options").AsString().find("TMainOptions"), std::string::npos);
      if (e.Image != nullptr) {
        EXPECT_TRUE(table.FieldByName("Image").AsString() == ReadFile(jpeg + e.Image)) << "the JPEG as it is";
      } else {
        EXPECT_TRUE(table.FieldByName("Image").IsNull());
      }
      EXPECT_EQ(table.FieldByName("Layer").IsNull(), !e.MusicAndLayer);
      EXPECT_EQ(table.FieldByName("Music").IsNull(), !e.MusicAndLayer);
      if (e.MusicAndLayer) {
        EXPECT_TRUE(table.FieldByName("Layer").AsString() == layer) << "the audio library's file";
        // The music container holds the track's bytes as they are.
        EXPECT_NE(table.FieldByName("Music").AsString().find(track), std::string::npos);
      }
      table.Next();
    }
    EXPECT_TRUE(table.Eof());
    table.Close();
  }
  FreeAllDataManagers();
  fs::remove_all(dir);
}

// A show larger than the part size asked for: makeshow writes it in parts named after the first,
// also after the program with --exe, the engine reads it back whole, and without tracks there is
// no Music value.
TEST(ShowDatabase, ALargeShowGoesInPartsAndReadsBackWhole) {
  const std::string jpeg = std::string(FIXTURES_DIR) + "/media/jpeg/";
  const char* const pictures[] = {"Storm.jpg", "Wood.jpg", "seeding_by_Clements_Engelhardt.jpg", "hopper.jpg"};
  struct TVariant {
    std::string Options;
    uintmax_t PartSize;
  };
  // With the program, parts up to 1 MB larger than it: the program fills most of part 0.
  const uintmax_t exeParts = fs::file_size(SLIDESHOW) / (1u << 20) + 1;
  const TVariant variants[] = {
      {"--part-size 1", 1u << 20},
      {"--part-size " + std::to_string(exeParts) + " --exe " + std::string(SLIDESHOW), exeParts << 20},
  };
  for (const TVariant& v : variants) {
    SCOPED_TRACE(v.Options);
    const fs::path dir = fs::path(TEST_BINARY_DIR) / ("parts-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path db = dir / "show";
    std::string cmd = std::string(MAKESHOW) + " -q -o " + db.string() + " --no-audio-library " + v.Options;
    for (const char* picture : pictures) cmd += " " + jpeg + picture;
    ASSERT_EQ(std::system((cmd + " 2>" + (dir / "log.txt").string()).c_str()), 0) << ReadFile(dir / "log.txt");
    EXPECT_EQ(fs::file_size(db), v.PartSize);
    EXPECT_TRUE(fs::exists(dir / "show1"));
    {
      TDbDatabase database(nullptr);
      database.SetDatabaseName("_PARTSDB");
      database.SetDatabaseFileName(db.string());
      TDbTable table(nullptr);
      table.SetDatabaseName("_PARTSDB");
      table.SetTableName("Data");
      table.SetIndexName("ixOrder");
      table.Open();
      ASSERT_EQ(table.RecordCount(), 5);
      table.First();
      EXPECT_TRUE(table.FieldByName("Music").IsNull()) << "no tracks, no Music value";
      EXPECT_TRUE(table.FieldByName("Layer").IsNull());
      for (const char* picture : pictures) {
        table.Next();
        ASSERT_FALSE(table.Eof());
        EXPECT_TRUE(table.FieldByName("Image").AsString() == ReadFile(jpeg + picture)) << picture;
      }
      table.Close();
    }
    FreeAllDataManagers();
    // A smaller show written over it leaves none of its parts behind.
    ASSERT_EQ(std::system((std::string(MAKESHOW) + " -q --no-audio-library -o " + db.string() + " " + jpeg + "hopper.jpg").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "show1"));
    fs::remove_all(dir);
  }
}

}  // namespace
