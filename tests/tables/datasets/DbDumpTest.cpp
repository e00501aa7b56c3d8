// The database listing and record dump tool, on a database made by the fixture.
#include "DatasetFixture.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "DbDump.h"
#include "storage/base/EngineMessage.h"
#include "platform/system/UserLocale.h"

namespace {

// Four tables are built: Data, Pics, Single and an encrypted empty Locked. The fixture's database
// is then closed, so every run opens show.db through the tool alone.
class DbDump : public DatasetTest {
protected:
  void SetUp() override
  {
    DatasetTest::SetUp();
    TFieldDefs fields;
    // The fourth argument marks the field as required, which the listing shows as "required".
    fields.Add("Order", ftInteger, 0, true);
    fields.Add("Comment", ftString, 12);
    TIndexDefs indexes;
    indexes.Add("ixOrder", "Order", {ixUnique});
    MakeTable("Data", fields, indexes, 3, [](TRecordImage& r, int i) {
      // Rows 1 to 3 get Order 3, 2 and 1. Row 2 gets no Comment and dumps as NULL, while the tab
      // in the other comments is printed as "\t".
      r.Set<int32_t>(0, 4 - i);
      if (i != 2)
        r.Text(1, Tagged("tab\there ", i));
    });
    TFieldDefs blobFields;
    blobFields.Add("Name", ftString, 8);
    blobFields.Add("Picture", ftGraphic);
    MakeTable("Pics", blobFields, TIndexDefs(), 2, [](TRecordImage& r, int i) {
      r.Text(0, Tagged("pic", i));
      // Only row 1's Picture is not null, and the raw blob written next gives it 9 bytes.
      if (i == 1)
        r.NotNull(1);
    });
    WriteRawBlobs(Manager(), "Pics", {{0, 1, "123456789"}});
    // Single has one row, which lets the listing's singular "record" be checked.
    MakeTable("Single", blobFields, TIndexDefs(), 1, [](TRecordImage& r, int) { r.Text(0, "alone"); });
    {
      TDbDataManager* engine = aaGetDataManager("Locked", Manager());
      engine->EncryptedSetting = true;
      engine->SetPassword("secret");
      // Locked is created through the engine alone, with encryption and no rows.
      engine->CreateTable(blobFields, TIndexDefs(), 1000, false);
      delete engine;
    }
    Database->Close();
    File = (Dir / "show.db").string();
  }
  int Run(std::vector<std::string> args, const char* env = nullptr)
  {
    // The output and the error are cleared before each run, so a test sees only that run's text.
    out.str("");
    error.clear();
    // env is the environment's password value, and nullptr means it is not set.
    return RunDbDump(args, env, out, error);
  }
  std::string File;
  std::ostringstream out;
  std::string error;
};

TEST_F(DbDump, ListsTablesFieldsAndIndexes)
{
  // A single password-protected table makes the whole listing fail with code 1.
  EXPECT_EQ(Run({File}), 1) << "one table needs its password";
  EXPECT_EQ(error, "table Locked is protected by a password: give --password P or set SFS_PASSWORD");
  ASSERT_EQ(Run({File, "--password", "secret"}), 0) << error;
  const std::string text = out.str();
  EXPECT_NE(text.find("table Data (3 records)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  field Order Integer required\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  field Comment String(12)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  index ixOrder on Order [unique]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("table Pics (2 records)\n  field Name String(8)\n  field Picture Graphic\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("table Single (1 record)\n"), std::string::npos) << text;
}

TEST_F(DbDump, BlobsShowTheirSizeAndCrc)
{
  // The output is tab-separated with a header line. A blob with data shows its size and CRC, and a
  // null one shows NULL.
  ASSERT_EQ(Run({File, "Pics"}), 0) << error;
  // CRC-32 of "123456789" is the standard check value cbf43926.
  EXPECT_EQ(out.str(), "Name\tPicture\npic1\t<9 bytes, crc cbf43926>\npic2\tNULL\n");
}

TEST_F(DbDump, PasswordFromOptionOrEnvironment)
{
  EXPECT_EQ(Run({File, "Locked"}), 1);
  EXPECT_EQ(error, "table Locked is protected by a password: give --password P or set SFS_PASSWORD");
  EXPECT_EQ(Run({File, "Locked", "--password", "secret"}), 0) << error;
  // A password taken from the environment is accepted just as the option is. Locked has no rows,
  // so only the header is printed.
  EXPECT_EQ(Run({File, "Locked"}, "secret"), 0) << error;
  EXPECT_EQ(out.str(), "Name\tPicture\n");
}

TEST_F(DbDump, ReadsADatabaseAppendedToAnotherFile)
{
  const fs::path host = Dir / "host.bin";
  {
    std::ofstream out(host, std::ios::binary);
    // 4099 bytes of unrelated data come before the whole database, and the tool has to find the
    // database after them.
    const std::string prefix(4099, 'M');
    out << prefix;
    std::ifstream in(File, std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_EQ(Run({host.string(), "Data", "--index", "ixOrder", "--limit", "1"}), 0) << error;
  // With a limit of 1 in ixOrder order, only Order 1 is printed, which is row 3 with its tab
  // escaped.
  EXPECT_EQ(out.str(), "Order\tComment\n1\ttab\\there 3\n");
}

TEST_F(DbDump, PrintsRecordsInIndexOrder)
{
  ASSERT_EQ(Run({File, "Data", "--index", "ixOrder"}), 0) << error;
  // Order 2 is row 2, whose Comment is null.
  EXPECT_EQ(out.str(), "Order\tComment\n1\ttab\\there 3\n2\tNULL\n3\ttab\\there 1\n");
  ASSERT_EQ(Run({File, "Data", "--limit", "1"}), 0) << error;
  EXPECT_EQ(out.str(), "Order\tComment\n3\ttab\\there 1\n") << "without an index: record-ID order";
}

TEST_F(DbDump, EveryErrorIsOneLineWithItsExitCode)
{
  // Expected messages embed the local code page, so they match under any locale.
  const std::string CodePage = std::to_string(UserCodePage());
  // 2: a command line dbdump cannot take; 1: a failure of the work.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int code;
  } cases[] = {
      {{}, "no FILE given (see --help)", 2},
      {{"/nonexistent/db"}, "no such file: /nonexistent/db", 1},
      // A name that is none of the database's: the ones it has, in the user's words.
      {{"FILE", "Nope"}, "FILE has no table \"Nope\"; its tables: Data, Locked, Pics, Single", 1},
      {{"FILE", "Data", "--index", "ixNope"}, "table Data has no index \"ixNope\"; its indexes: @id0, ixOrder", 1},
      {{"FILE", "Data", "--limit", "-3"}, "--limit needs a number of 0 or more, not \"-3\" (see --help)", 2},
      {{"FILE", "--bogus"}, "unknown option --bogus (see --help)", 2},
      {{"FILE", "Data", "--index"}, "--index needs a value (see --help)", 2},
      {{"FILE", "Data", "Extra"}, "too many arguments: 'Extra' (see --help)", 2},
      // Names and passwords are typed in UTF-8 and kept in the locale's code page.
      {{"FILE", "\xE4\xB8\xAD"}, "the table name holds '\xE4\xB8\xAD', which code page " + CodePage + " cannot store", 1},
      {{"FILE", "Data", "--password", "pw\xE4\xB8\xAD"},
       "the password holds a character, which code page " + CodePage + " cannot store", 1},
      // A table whose files the container cannot name whole.
      {{"FILE", std::string(256, 'T')},
       "the table name " + std::string(256, 'T') + " is too long: a container holds names of at most 259 bytes, and its file " +
           std::string(256, 'T') + ".dat takes 260 in code page " + CodePage,
       1},
  };
  for (auto& c : cases) {
    // The "FILE" placeholder in the arguments becomes the real path.
    for (auto& a : c.args)
      if (a == "FILE")
        a = File;
    // A message starting "FILE " has its first four letters replaced by the path, keeping the
    // space. For example, "FILE has no table…" becomes "<path> has no table…".
    if (c.message.rfind("FILE ", 0) == 0)
      c.message.replace(0, 4, File);
    EXPECT_EQ(Run(c.args), c.code) << c.message;
    EXPECT_EQ(error, c.message);
  }
  // Help is the usage on the output, and no error.
  for (const char* help : {"--help", "-h"}) {
    EXPECT_EQ(Run({File, help}), 0) << help;
    // The usage text must sit at the very start of the output.
    EXPECT_EQ(out.str().rfind("usage: dbdump FILE [TABLE]", 0), 0u) << out.str();
    EXPECT_EQ(error, "");
  }
  const std::string notADatabase = (Dir / "plain.txt").string();
  {
    // An existing file with no database in it must be told apart from a missing one.
    std::FILE* f = std::fopen(notADatabase.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("just text\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(Run({notADatabase}), 1);
  EXPECT_EQ(error, notADatabase + " holds no database");
  EXPECT_EQ(Run({(Dir / "missing.db").string()}), 1);
  // Trying a missing path must not leave a file behind.
  EXPECT_FALSE(fs::exists(Dir / "missing.db")) << "nothing is created";
}

// Damaged bytes anywhere in the database give a dump or a one-line error, never a crash.
TEST_F(DbDump, DamagedDatabaseGivesADumpOrAnError)
{
  std::ifstream in(File, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string damagedFile = (Dir / "damaged.db").string();
  // Every 1009th byte is damaged once in its own round, each time on a fresh copy of the clean
  // bytes.
  for (size_t at = 0; at < bytes.size(); at += 1009) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x41);
    {
      std::ofstream out(damagedFile, std::ios::binary | std::ios::trunc);
      out << damaged;
    }
    const int rc = Run({damagedFile, "Data", "--password", "secret"});
    // Only a clean dump or code 1 with a non-empty single-line error passes. Code 2, an empty
    // error or a multi-line error fails.
    EXPECT_TRUE(rc == 0 || (rc == 1 && !error.empty() && error.find('\n') == std::string::npos)) << "byte " << at;
  }
}

// The engine's words about what it could not read in a file become the user's, naming the part;
// its other words say only that it failed, and where its words are; messages written for the user
// stay as they are. The engine's class names come only when verbose.
TEST(EngineWords, OnlyAReportOfDamageIsPutInTheUsersWords)
{
  // A null Told means the message is written for the user and must come back unchanged.
  const struct {
    const char* Message;
    const char* Told;
  } cases[] = {
      {"TFreeSpaceManager.LoadPFS - can not load page, pageNo = 1", "f is damaged: its free-space map (page 1) cannot be read"},
      {"TDIRManager.Load - can not load page, pageNo = 4", "f is damaged: its directory (page 4) cannot be read"},
      {"TESingleFileSystem.LoadHeader - Invalid ESFS file, header is corrupted.", "f is damaged: its header cannot be read"},
      {"TRecordsPage.ReadRecords - error reading data file, xx = 2178, bc = 3504",
       "f is damaged: a page of records cannot be read"},
      {"TAbstractFile.ReadBuffer - Stream read error", "f is damaged"},
      {"Error in TDbDataManager.aaReadBLOBValue - crc error", "f is damaged: a stored value cannot be read"},
      {"TDbDatabase.Open - Invalid password or corrupted database file.", "f is damaged"},
      // Not damage: the engine failed.
      {"TESFSHugeFile.InternalOpen - File is already open.", "f: failed"},
      {"TDbDataSet.InternalOpen - Invalid index name 'ixNope'", "f: failed"},
      {"TDbDataset.OpenTable - invalid password.", "f: failed"},
      // Written for the user: kept.
      {"cannot read /x/T.dat: permission denied", nullptr},
      {"File 'f' is in use by another program", nullptr},
  };
  for (const auto& c : cases) {
    // Engine failures that are not damage get a pointer to --verbose instead of the engine's text.
    const bool failed = c.Told && std::string(c.Told) == "f: failed";
    EXPECT_EQ(UserFailureText(c.Message, "f", false),
              !c.Told ? c.Message : failed ? std::string(c.Told) + "; --verbose gives the engine's own words" : c.Told)
        << c.Message;
    if (c.Told) {
      // With verbose on, each rewritten message ends with the engine's own text in brackets.
      EXPECT_EQ(UserFailureText(c.Message, "f", true), std::string(c.Told) + " [" + c.Message + "]");
    }
  }
  // The fourth argument names the part that failed, replacing the bare "is damaged".
  EXPECT_EQ(UserFailureText("TAbstractFile.ReadBuffer - Stream read error", "f", false, "table Data"),
            "f is damaged: table Data cannot be read");
}

}  // namespace
