#include "framework/process_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using ORNEL::madeOnFirstUse;

std::atomic<int> sMade{0};
std::atomic<int> sDeleted{0};

struct Counted {
  Counted() { sMade.fetch_add(1); }
  ~Counted() { sDeleted.fetch_add(1); }
  int value = 7;
};

// Threads released together at the first use: each gets the one object that
// was stored, and every other one made in the race is deleted again.
TEST(ProcessObjects, ThreadsRacingToTheFirstUseShareOneObject) {
  constexpr int kRounds = 8;
  constexpr int kThreads = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int madeBefore = sMade.load();
    const int deletedBefore = sDeleted.load();
    std::atomic<Counted*> slot{nullptr};
    std::atomic<bool> go{false};
    std::vector<Counted*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        seen[i] = &madeOnFirstUse(slot);
      });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();

    Counted* kept = slot.load();
    ASSERT_NE(kept, nullptr);
    for (Counted* object : seen) EXPECT_EQ(object, kept);
    EXPECT_EQ(kept->value, 7);
    EXPECT_EQ((sMade.load() - madeBefore) - (sDeleted.load() - deletedBefore), 1);
    // Later uses find it without making another.
    const int madeInRace = sMade.load();
    EXPECT_EQ(&madeOnFirstUse(slot), kept);
    EXPECT_EQ(sMade.load(), madeInRace);
  }
}

}  // namespace
