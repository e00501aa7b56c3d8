// Sessions made, named, found, started, stopped and freed by several threads at once: the
// session list and the current session handle are shared by all of them.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/Exception.h"
#include "tables/engine/Session.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;

TEST(SessionThreadsTest, ThreadsMakeFindAndFreeTheirOwnSessions)
{
  (void)DefaultSession();
  // The count is taken after DefaultSession() has been called, so the size compared at the end
  // starts from the list as that call leaves it.
  const size_t sessionsBefore = Sessions().List().size();
  std::atomic<int> failures{0};
  std::mutex firstLock;
  std::string first;
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      for (int round = 0; round < kRounds; ++round) {
        try {
          auto* session = new TDbSession(nullptr);
          std::string name("T");
          // Each name is unique to its thread and round (thread 3, round 17 gives "T3_17"), so
          // GetSession returning any other session for it means the shared list was mixed up.
          name += std::to_string(k) + "_" + std::to_string(round);
          session->SetSessionName(name);
          if (Sessions().GetSession(name) != session)
            throw Exception("another session found for " + name);
          session->SetActive(true);
          {
            // While this lock is held, the current handle must be this session's. The scope ends
            // the lock before SetActive(false) and the delete.
            TSessionLock lock(*session);
            if (CurrentSessionManager() != session->Handle())
              throw Exception("the current handle is not " + name + "'s while its lock is held");
          }
          session->SetActive(false);
          delete session;
          if (Sessions().FindSession(name) != nullptr)
            throw Exception(name + " is still listed after it was freed");
        } catch (const std::exception& e) {
          // failures++ returns the old value, so only the thread whose increment saw 0 stores its
          // message; later failures are only counted.
          if (failures++ == 0) {
            std::lock_guard<std::mutex> guard(firstLock);
            first = e.what();
          }
        }
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0) << "first failure: " << first;
  // Every session made in the threads was deleted, so the list must be back to its earlier size.
  EXPECT_EQ(Sessions().List().size(), sessionsBefore);
}

}  // namespace
