/*
 * Tests Thread, a named worker that runs queued jobs, each given as a function and a void pointer.
 * Jobs note their number and running thread in a Journal. A gate event, held shut by the first
 * job, lets a test queue more work behind a running job or begin a stop while it still runs. The
 * tests check job order and thread identity, and that no job is lost under a fast producer or a
 * one-at-a-time ping-pong. They also check that stop and the destructor run every queued job, that
 * start refuses once stop is under way, that the thread restarts, and the name the system shows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/signal_event.h"
#include "framework/thread.h"
#include "support/platform_skips.h"

namespace ORNEL {
namespace {

// What the jobs of one test record: the order they ran in and where.
struct Journal {
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  // Both events are manual reset and start unsignaled, so a single set stays visible to any later
  // wait.
  SignalEvent gate{false, false};
  SignalEvent firstEntered{false, false};

  void note(int job) {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(job);
    threads.push_back(std::this_thread::get_id());
  }
};

struct Job {
  Journal* journal;
  int number;
  bool waitAtGate;
};

void runJob(void* data) {
  auto* job = static_cast<Job*>(data);
  if (job->waitAtGate) {
    // Signalling entry lets the test know this job is running, not merely queued, before it acts;
    // the job then blocks until the test sets gate.
    job->journal->firstEntered.set();
    job->journal->gate.wait(SignalEvent::kInfinite);
  }
  job->journal->note(job->number);
}

void count(void* data) {
  static_cast<std::atomic<int>*>(data)->fetch_add(1);
}

TEST(Thread, JobsRunInOrderOnOneThread) {
  Journal journal;
  Job jobs[] = {{&journal, 1, true}, {&journal, 2, false}, {&journal, 3, false}};
  Thread thread("ordered");
  // The first job holds the thread at the gate, so jobs 2 and 3 are queued behind it before either
  // can run.
  for (Job& job : jobs) ASSERT_TRUE(thread.start(runJob, &job));
  journal.gate.set();
  thread.stop();
  EXPECT_EQ(journal.order, (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(journal.threads.size(), 3u);
  EXPECT_NE(journal.threads[0], std::this_thread::get_id());
  EXPECT_EQ(journal.threads[1], journal.threads[0]);
  EXPECT_EQ(journal.threads[2], journal.threads[0]);
}

TEST(Thread, NoJobIsLostWhileTheQueueEmpties) {
  std::atomic<int> counted{0};
  Thread thread("producer");
  std::thread producer([&] {
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(thread.start(count, &counted));
  });
  producer.join();
  thread.stop();
  EXPECT_EQ(counted.load(), 20000);
}

// Each job is queued only after the previous one ran, so most of them arrive
// just as the thread finds its queue empty; a lost wake-up hangs here.
TEST(Thread, PingPongNeverStalls) {
  struct Pong {
    SignalEvent done{true, false};
  } pong;
  Thread thread("pingpong");
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(thread.start([](void* data) { static_cast<Pong*>(data)->done.set(); }, &pong));
    pong.done.wait(SignalEvent::kInfinite);
  }
  thread.stop();
}

TEST(Thread, StopRunsQueuedJobsAndRefusesNewOnes) {
  Journal journal;
  Job jobs[] = {{&journal, 1, true}, {&journal, 2, false}};
  Thread thread("stopping");
  ASSERT_TRUE(thread.start(runJob, &jobs[0]));
  ASSERT_TRUE(thread.start(runJob, &jobs[1]));
  journal.firstEntered.wait(SignalEvent::kInfinite);

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    thread.stop();
    stopped = true;
  });
  // Once stop is under way, start refuses; the probes queued before that
  // are ordinary jobs and run too.
  std::atomic<int> probes{0};
  int accepted = 0;
  // The loop ends at the first refused start, which only comes once stopper's stop is under way.
  // The gate is still shut at that point, so stop cannot have returned, as the next check expects.
  while (thread.start(count, &probes)) {
    ++accepted;
    std::this_thread::yield();
  }
  EXPECT_FALSE(stopped.load());
  journal.gate.set();
  stopper.join();
  EXPECT_EQ(journal.order, (std::vector<int>{1, 2}));
  EXPECT_EQ(probes.load(), accepted);
  EXPECT_FALSE(thread.isAlive());
}

TEST(Thread, IdleThreadAndRestart) {
  Thread idle("idle");
  idle.stop();
  EXPECT_FALSE(idle.isAlive());
  EXPECT_EQ(idle.waitForComplete(), 0xFFFFFFFFu);
  EXPECT_EQ(idle.getCPUUsage(), 0.0);

  std::atomic<int> counted{0};
  Thread thread("restart");
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(thread.start(count, &counted));
    EXPECT_TRUE(thread.isAlive());
    thread.stop();
    EXPECT_EQ(counted.load(), round);
    EXPECT_FALSE(thread.isAlive());
  }
}

TEST(Thread, DestructorRunsWhatIsQueued) {
  std::atomic<int> counted{0};
  {
    Thread thread("scoped");
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(thread.start(count, &counted));
  }
  // The scope's end destroyed the thread, and all 100 queued jobs had run by then.
  EXPECT_EQ(counted.load(), 100);
}

// The system's name of the thread that runs a job, as Linux shows it.
void readOwnName(void* data) {
  // This file holds the calling thread's name as the Linux kernel keeps it.
  std::ifstream comm("/proc/thread-self/comm");
  std::getline(comm, *static_cast<std::string*>(data));
}

TEST(Thread, NameReachesTheSystemCut) {
  SKIP_ON_WINDOWS(
      "the system does not name Windows threads; the framework keeps the names for itself");
  Thread thread("ResPacker_worker_3");
  EXPECT_EQ(thread.getName(), "ResPacker_worker_3");
  std::string seen;
  ASSERT_TRUE(thread.start(readOwnName, &seen));
  thread.stop();
  // Linux keeps at most 15 characters of a thread name plus the terminator, so the 18-character
  // name is cut to its first 15.
  EXPECT_EQ(seen, "ResPacker_worke");

  // The new name applies to the next start's thread, which a name of 7 characters reaches whole.
  EXPECT_TRUE(thread.setName("renamed"));
  ASSERT_TRUE(thread.start(readOwnName, &seen));
  thread.stop();
  EXPECT_EQ(seen, "renamed");
  EXPECT_EQ(thread.getName(), "renamed");
}

}  // namespace
}  // namespace ORNEL
