// Threads sharing one table, each with its own session and dataset: writers insert, update,
// delete and flush their own keys while readers scan and locate. Each thread runs a fixed number
// of operations; afterwards the table must hold exactly what the writers committed, and every
// row read on the way must have carried its own BLOB value.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/Field.h"
#include "platform/runtime/Exception.h"
#include "../DatasetFixture.h"

namespace {

constexpr int kWriters = 8;
constexpr int kReaders = 2;
constexpr int kWriterOps = 60;
constexpr int kReaderScans = 6;
constexpr int kReaderLocates = 40;
constexpr int kKeysPerWriter = 1000;

// A small generator of each thread's own (the process-wide one would be shared state).
class TSteps {
public:
  explicit TSteps(uint32_t seed) : FState(seed * 2654435761u + 1) {}
  uint32_t Next(uint32_t n)
  {
    FState = FState * 1664525u + 1013904223u;
    return (FState >> 8) % n;
  }

private:
  uint32_t FState;
};

// The first failure of any thread, and how many there were.
class TFailures {
public:
  void Add(const std::string& what)
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FCount++ == 0)
      FFirst = what;
  }
  int Count() const
  {
    std::lock_guard<std::mutex> guard(FLock);
    return FCount;
  }
  std::string First() const
  {
    std::lock_guard<std::mutex> guard(FLock);
    return FFirst;
  }

private:
  mutable std::mutex FLock;
  int FCount = 0;
  std::string FFirst;
};

std::string NameOf(int key, int version) { return Tagged("n", key) + Tagged("-v", version); }
std::string PicOf(int key, int version) { return Tagged("p", key) + Tagged("-v", version); }

class TableThreadsTest : public DatasetTest {
protected:
  void SetUp() override
  {
    DatasetTest::SetUp();
    TDbTable t;
    t.SetDatabaseName("_DATA");
    t.SetTableName("T");
    t.FieldDefs().Add("ID", ftAutoInc);
    t.FieldDefs().Add("Order", ftInteger);
    t.FieldDefs().Add("Name", ftString, 24);
    t.FieldDefs().Add("Pic", ftBlob);
    t.IndexDefs().Add("ixOrder", "Order", TIndexOptions{});
    t.BuildTable();
  }

  // A dataset on "T" in its own session, opened on ixOrder by the database file's name.
  std::unique_ptr<TDbTable> OpenIn(TDbSession& session)
  {
    auto t = std::make_unique<TDbTable>();
    t->SetSessionName(session.SessionName());
    t->SetDatabaseFileName((Dir / "show.db").string());
    t->SetTableName("T");
    t->SetIndexName("ixOrder");
    t->Open();
    return t;
  }

  // Checks that the row shown carries its own name and BLOB value; its Order. The BLOB is read
  // when asked for: it may be a newer version of the row's value than the name shown, or none
  // when the row was deleted since it was read (the final comparison finds lost values).
  static int CheckRow(TDbTable& t)
  {
    const int key = t.FieldByName("Order").AsInteger();
    const std::string name = t.FieldByName("Name").AsString();
    const std::string pic = static_cast<TBlobField&>(t.FieldByName("Pic")).AsString();
    if (name.rfind(Tagged("n", key) + "-v", 0) != 0 || (!pic.empty() && pic.rfind(Tagged("p", key) + "-v", 0) != 0))
      throw Exception(Tagged("row ", key) + " reads name \"" + name + "\" with BLOB \"" + pic + "\"");
    return key;
  }

  // One writer: inserts, updates, deletes and flushes keys of its own; what it committed.
  std::map<int, int> Write(int writer, TFailures& failures)
  {
    std::map<int, int> committed;  // key -> version
    TDbSession session(nullptr);
    session.SetSessionName(Tagged("W", writer));
    TSteps steps(static_cast<uint32_t>(writer + 1));
    try {
      auto t = OpenIn(session);
      int nextKey = writer * kKeysPerWriter;
      for (int op = 0; op < kWriterOps; ++op) {
        const uint32_t kind = committed.empty() ? 0 : steps.Next(10);
        if (kind < 4) {
          const int key = nextKey++;
          t->Insert();
          t->FieldByName("Order").SetAsInteger(key);
          t->FieldByName("Name").SetAsString(NameOf(key, 0));
          t->FieldByName("Pic").SetAsString(PicOf(key, 0));
          t->Post();
          committed[key] = 0;
          continue;
        }
        if (kind == 9) {
          TSessionLock lock(session);
          t->DataManager()->FlushBuffers();
          continue;
        }
        auto it = std::next(committed.begin(), static_cast<long>(steps.Next(static_cast<uint32_t>(committed.size()))));
        if (!t->Locate("Order", {TVariant(int32_t{it->first})}, {}))
          throw Exception(Tagged("writer ", writer) + Tagged(" lost its row ", it->first));
        CheckRow(*t);
        if (kind < 7) {
          const int version = it->second + 1;
          t->Edit();
          t->FieldByName("Name").SetAsString(NameOf(it->first, version));
          t->FieldByName("Pic").SetAsString(PicOf(it->first, version));
          t->Post();
          it->second = version;
        } else {
          t->Delete();
          committed.erase(it);
        }
      }
    } catch (const std::exception& e) {
      failures.Add(Tagged("writer ", writer) + ": " + e.what());
    }
    return committed;
  }

  // One reader: whole scans and locates of keys any writer may have.
  void Read(int reader, TFailures& failures)
  {
    TDbSession session(nullptr);
    session.SetSessionName(Tagged("R", reader));
    TSteps steps(static_cast<uint32_t>(100 + reader));
    try {
      auto t = OpenIn(session);
      for (int scan = 0; scan < kReaderScans; ++scan) {
        int rows = 0, last = -1;
        for (t->First(); !t->Eof(); t->Next()) {
          const int key = CheckRow(*t);
          if (key < last || ++rows > kWriters * kWriterOps)
            throw Exception(Tagged("scan ", scan) + Tagged(" went back or round at row ", key));
          last = key;
        }
      }
      for (int i = 0; i < kReaderLocates; ++i) {
        const int key = static_cast<int>(steps.Next(kWriters)) * kKeysPerWriter + static_cast<int>(steps.Next(kWriterOps));
        if (t->Locate("Order", {TVariant(int32_t{key})}, {}) && CheckRow(*t) != key)
          throw Exception(Tagged("locate ", key) + " found another row");
      }
    } catch (const std::exception& e) {
      failures.Add(Tagged("reader ", reader) + ": " + e.what());
    }
  }
};

TEST_F(TableThreadsTest, WritersAndReadersInTheirOwnSessionsLeaveWhatWasCommitted)
{
  TFailures failures;
  std::vector<std::map<int, int>> committed(kWriters);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] { committed[static_cast<size_t>(w)] = Write(w, failures); });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&, r] { Read(r, failures); });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures.Count(), 0) << "first failure: " << failures.First();

  std::map<int, std::string> expected, stored;
  for (const auto& writer : committed)
    for (const auto& [key, version] : writer)
      expected[key] = NameOf(key, version) + "/" + PicOf(key, version);
  auto t = std::make_unique<TDbTable>();
  t->SetDatabaseName("_DATA");
  t->SetTableName("T");
  t->SetIndexName("ixOrder");
  t->Open();
  for (t->First(); !t->Eof(); t->Next()) {
    const int key = t->FieldByName("Order").AsInteger();
    EXPECT_EQ(stored.count(key), 0u) << "row " << key << " is stored twice";
    stored[key] = t->FieldByName("Name").AsString() + "/" + static_cast<TBlobField&>(t->FieldByName("Pic")).AsString();
  }
  EXPECT_EQ(stored, expected);
}

}  // namespace
