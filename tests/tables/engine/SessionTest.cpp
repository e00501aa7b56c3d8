/*
 * Tests sessions and database components. These cover the default session and name lookup, nested
 * session locks, and automatic session names taken from an owner. They also cover databases opened
 * on a folder, in memory, as one container file and with a password. Failures arrive as
 * exceptions: CodeOf turns an ETblException into its ErrorCode for comparison, while other checks
 * match an Exception's message text.
 */
#include "tables/engine/Session.h"

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "platform/runtime/Exception.h"
#include "storage/base/EngineException.h"
#include "tables/engine/DatabaseManager.h"

namespace {

// Returns 0 when the action does not throw; exceptions other than ETblException pass through to
// the test.
int CodeOf(const std::function<void()>& action)
{
  try {
    action();
  } catch (const ETblException& e) {
    return e.ErrorCode;
  }
  return 0;
}

TEST(SessionTest, DefaultSessionAndLookups)
{
  TDbSession& def = DefaultSession();
  EXPECT_EQ(def.SessionName(), "Default");
  EXPECT_TRUE(def.IsDefault());
  // Lookup ignores case, and an empty name finds the default session.
  EXPECT_EQ(Sessions().FindSession(""), &def);
  EXPECT_EQ(Sessions().FindSession("DEFAULT"), &def);
  EXPECT_EQ(Sessions().FindSession("nope"), nullptr);
  try {
    Sessions().GetSession("nope");
    // Reached only if GetSession returns instead of throwing.
    ADD_FAILURE();
  } catch (const ETblException& e) {
    EXPECT_EQ(e.ErrorCode, 1072);
    EXPECT_NE(std::string(e.what()).find("nope"), std::string::npos);
  }
}

TEST(SessionTest, SessionLockNestsAndStartsTheSession)
{
  TDbSession session;
  session.SetSessionName("Locking");
  EXPECT_FALSE(session.Active());
  // Each AcquireLock raises the depth by one; the session becomes active and its handle becomes
  // the current session manager.
  session.AcquireLock();
  session.AcquireLock();
  EXPECT_EQ(session.LockDepth(), 2);
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(CurrentSessionManager(), session.Handle());
  session.ReleaseLock();
  session.ReleaseLock();
  EXPECT_EQ(session.LockDepth(), 0);
  // The session stays active after its locks are released, and renaming it then fails with 1073;
  // SetActive(false) shuts it afterwards.
  EXPECT_EQ(CodeOf([&] { session.SetSessionName("Other"); }), 1073);
  session.SetActive(false);
  TDbSession unnamed;
  // A session without a name cannot be activated (1076) and cannot take the name Default (1075).
  EXPECT_EQ(CodeOf([&] { unnamed.SetActive(true); }), 1076);
  EXPECT_EQ(CodeOf([&] { unnamed.SetSessionName("Default"); }), 1075);
}

TEST(SessionTest, AutomaticSessionNames)
{
  TComponent module;
  module.SetName("DM");
  auto* session = new TDbSession(&module);
  session->SetAutoSessionName(true);
  // The name is the owner's name, an underscore and a number, here 1.
  EXPECT_EQ(session->SessionName(), "DM_1");
  EXPECT_EQ(CodeOf([&] { session->SetSessionName("X"); }), 1074);
  // While this session has automatic naming on, creating another session under the same owner
  // fails with 1079.
  EXPECT_EQ(CodeOf([&] { new TDbSession(&module); }), 1079);
  session->SetAutoSessionName(false);
  auto* second = new TDbSession(&module);
  EXPECT_EQ(CodeOf([&] { second->SetAutoSessionName(true); }), 1078);
  delete second;
  session->SetAutoSessionName(true);  // its number was given back
  EXPECT_EQ(session->SessionName(), "DM_1");
}

// Database components find their managers themselves: no manager of the fixture's own.
class DatabaseTest : public EngineTest {
protected:
  void SetUp() override
  {
    EngineTest::SetUp();
    delete Manager;
    Manager = nullptr;
  }
};

TEST_F(DatabaseTest, DirectoryDatabaseOpensItsFolderAndSharesTheManager)
{
  TDbSession other;
  other.SetSessionName("Other");
  TDbDatabase first, second;
  first.SetDatabaseName(Dir.string());
  first.Open();
  ASSERT_TRUE(first.Connected());
  EXPECT_EQ(first.DatabaseManager()->StoreModeOwn(), fsmDisk);
  // One name twice in a session is refused; another session may use it, and shares the manager.
  EXPECT_EQ(CodeOf([&] { second.SetDatabaseName(Dir.string()); }), 1080);
  // The session is set before the name, because the name is checked against the session the
  // database belongs to.
  second.SetSessionName("Other");
  second.SetDatabaseName(Dir.string());
  second.Open();
  EXPECT_EQ(second.DatabaseManager(), first.DatabaseManager());
  // A folder whose name differs only in case is another root.
  fs::create_directory(Dir / "sub");
  fs::create_directory(Dir / "SUB");
  // upper goes to session Other, so the two names are never checked against each other; their
  // managers still differ, so paths that differ only in case stay apart.
  TDbDatabase lower, upper;
  lower.SetDatabaseName((Dir / "sub").string());
  upper.SetSessionName("Other");
  upper.SetDatabaseName((Dir / "SUB").string());
  lower.Open();
  upper.Open();
  EXPECT_NE(lower.DatabaseManager(), upper.DatabaseManager());
  // Closed in the reverse order of opening.
  upper.Close();
  lower.Close();
  second.Close();
  first.Close();
  EXPECT_FALSE(first.Connected());

  TDbDatabase missing;
  missing.SetDatabaseName((Dir / "absent").string());
  try {
    missing.Open();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "TDbDatabase.Open - Directory \"" + (Dir / "absent").string() + "\" doesn't exist.");
  }
  // A database with no name fails on Open with 1081.
  TDbDatabase unnamed;
  EXPECT_EQ(CodeOf([&] { unnamed.Open(); }), 1081);
}

TEST_F(DatabaseTest, MemoryDatabaseFromTheSession)
{
  // The name MEMORY with no file gives a temporary database held in memory.
  TDbDatabase* db = DefaultSession().OpenDatabase("MEMORY", "", nullptr);
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->Temporary);
  EXPECT_TRUE(db->InMemory());
  EXPECT_EQ(db->DatabaseManager()->StoreModeOwn(), fsmMemory);
  db->SetKeepConnection(false);
  DefaultSession().CloseDatabase(db);  // the last use frees the temporary database
  // Only addresses are compared, so db is never dereferenced after it has been freed.
  for (TDbDatabase* d : DefaultSession().Databases())
    EXPECT_NE(d, db);
}

TEST_F(DatabaseTest, SingleFileDatabaseIsCreatedOnFirstOpen)
{
  const std::string file = (Dir / "show.db").string();
  TDbDatabase db;
  db.SetDatabaseName("Show");
  db.SetDatabaseFileName(file);
  // The file does not exist yet, so no signature is found; the Open below creates it.
  EXPECT_FALSE(TDbDatabase::HasDatabaseSignature(file));
  db.Open();
  ASSERT_TRUE(db.Connected());
  EXPECT_TRUE(TDbDatabase::HasDatabaseSignature(file));
  EXPECT_EQ(db.DatabaseManager()->StoreModeOwn(), fsmSingleFile);

  // A table inside the container.
  TFieldDefs fields;
  fields.Add("Name", ftString, 10);
  fields.Add("Image", ftBlob);
  TDbDataManager* engine = aaGetDataManager("Data", db.DatabaseManager());
  engine->CreateTable(fields, TIndexDefs(), 1000, false);
  delete engine;
  TStubDataset ds;
  // "DATA" differs from "Data" only in case and still finds the table created above.
  engine = aaGetDataManager("DATA", db.DatabaseManager());
  ASSERT_EQ(engine->ConnectDataset(&ds), otOk);
  // No index definitions were passed to CreateTable, yet the table has one index.
  EXPECT_EQ(engine->IndexCount(), 1);
  engine->DisconnectDataset(&ds);
  db.Close();

  TDbDatabase other;
  other.SetDatabaseName("Other");
  other.SetDatabaseFileName(file);
  other.SetInMemory(true);
  TDbDatabase plain;
  plain.SetDatabaseName("Plain");
  plain.SetDatabaseFileName(file);
  plain.Open();
  // plain holds the file open without in-memory mode, so other's in-memory open is refused while
  // plain stays open.
  try {
    other.Open();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TDbDatabaseManager.ConnectDatabase - database is already open with other in-memory mode value.");
  }
  plain.Close();
}

TEST_F(DatabaseTest, EncryptedDatabaseNeedsItsPassword)
{
  const std::string file = (Dir / "secret.db").string();
  {
    TDbDatabase db;
    db.SetDatabaseName("Secret");
    db.SetDatabaseFileName(file);
    // Setting a password before the first Open makes the new file encrypted.
    db.Password = "open sesame";
    db.Open();
    EXPECT_TRUE(db.Encrypted());
    db.Close();
  }
  TDbDatabase wrong;
  wrong.SetDatabaseName("Wrong");
  wrong.SetDatabaseFileName(file);
  wrong.Password = "guess";
  try {
    wrong.Open();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TDbDatabase.Open - Invalid password or corrupted database file.");
  }
  // A failed open leaves the database disconnected.
  EXPECT_FALSE(wrong.Connected());
  TDbDatabase right;
  right.SetDatabaseName("Right");
  right.SetDatabaseFileName(file);
  right.Password = "open sesame";
  right.Open();
  EXPECT_TRUE(right.Connected());
  right.Close();
}

TEST_F(DatabaseTest, CreateDatabaseChecks)
{
  TDbDatabase db;
  db.SetDatabaseName("X");
  // The checks run in order: first the blank file name, then the missing parent folder.
  try {
    db.CreateDatabase();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "DatabaseFileName property is blank.");
  }
  db.SetDatabaseFileName((Dir / "no-such-folder" / "x.db").string());
  try {
    db.CreateDatabase();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos) << e.what();
  }
}

}  // namespace
