#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "framework/entry_points.h"
#include "framework/platform/libraries.h"
#include "framework/platform/posix/any_handle_registry.h"
#include "framework/platform/posix/any_platform.h"

namespace ORNEL {

namespace {

// What the new thread itself holds: it never touches the registry record,
// which deleteThread may free while a detached thread is still ending.
struct ThreadStart {
  anyPlatform::ThreadFunction fn;
  void* argument;
  std::atomic<bool> finished{false};
};

}  // namespace

// One registered thread, owned by the registry.
struct ThreadData {
  std::string name;
  pthread_t thread;
  std::shared_ptr<ThreadStart> start;
  // Set, under the registry lock, before the thread is joined, so that it is
  // neither joined twice nor detached or probed after the join.
  bool joined = false;
};

namespace {

// Thread handles count from 0x10000000. The lock of the registry is never
// held across a join.
struct ThreadKind {
  using Holder = std::unique_ptr<ThreadData>;
  static constexpr uint64_t kFirstId = 0x10000000;
};
using ThreadRegistry = anyPlatform::HandleRegistry<ThreadKind>;
using ThreadRecord = ThreadKind::Holder;

void* threadEntry(void* argument) {
  std::shared_ptr<ThreadStart> start(
      std::move(*static_cast<std::shared_ptr<ThreadStart>*>(argument)));
  delete static_cast<std::shared_ptr<ThreadStart>*>(argument);
  uint32_t result = start->fn(start->argument);
  start->finished.store(true, std::memory_order_release);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

}  // namespace

namespace anyPlatform {

void* createThread(ThreadFunction fn, void* argument) {
  if (!fn) return nullptr;
  auto data = std::make_unique<ThreadData>();
  data->start = std::make_shared<ThreadStart>();
  data->start->fn = fn;
  data->start->argument = argument;

  // winpthreads takes a TLS index for the records of its threads, which an
  // unload of the Windows DLL would lose, and a thread of the library must
  // not lose its code while it runs.
  Platform::keepThisLibraryLoaded();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  auto* handOver = new std::shared_ptr<ThreadStart>(data->start);
  int error = pthread_create(&data->thread, &attributes, threadEntry, handOver);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete handOver;
    logger()->outputString(ORNEL::Error, "Create thread failed, err:{0}", std::strerror(error));
    return nullptr;
  }

  return ThreadRegistry::instance().add(std::move(data));
}

void deleteThread(void* thread) {
  ThreadRecord data = ThreadRegistry::instance().remove(thread);
  // A thread being joined elsewhere is handed back by that join. Once out of
  // the registry, the record is this call's alone.
  if (data && !data->joined) pthread_detach(data->thread);
}

bool setThreadName(void* thread, const std::string& name) {
  return ThreadRegistry::instance().with(thread, [&](const ThreadRecord& data) {
    if (!data) return false;
    data->name = name;
    if (data->joined) return false;
#if defined(__linux__)
    // The system keeps at most 15 characters and refuses longer names.
    return pthread_setname_np(data->thread, name.substr(0, 15).c_str()) == 0;
#else
    return true;
#endif
  });
}

std::string getThreadName(void* thread) {
  return ThreadRegistry::instance().with(
      thread, [](const ThreadRecord& data) { return data ? data->name : std::string(); });
}

std::string getCurrentThreadName() {
  const pthread_t self = pthread_self();
  return ThreadRegistry::instance().withFirst(
      [&](const ThreadData& data) { return !data.joined && pthread_equal(data.thread, self); },
      [](const ThreadRecord& data) { return data ? data->name : std::string(); });
}

bool isThreadAlive(void* thread) {
  return ThreadRegistry::instance().with(thread, [](const ThreadRecord& data) {
    if (!data || data->joined) return false;
    // Some C libraries still report a thread that has ended but was not
    // joined as alive, so the thread's own flag decides first.
    if (data->start->finished.load(std::memory_order_acquire)) return false;
    int error = pthread_kill(data->thread, 0);
    return error != ESRCH && error != EINVAL;
  });
}

uint32_t waitForThreadToFinish(void* thread) {
  pthread_t id{};
  const bool joinable = ThreadRegistry::instance().with(thread, [&](const ThreadRecord& data) {
    if (!data || data->joined) return false;
    data->joined = true;
    id = data->thread;
    return true;
  });
  if (!joinable) return 0xFFFFFFFF;
  void* result = nullptr;
  if (pthread_join(id, &result) != 0) return 0xFFFFFFFF;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
}

double getThreadCPUUsage(void*, uint32_t, uint64_t&, uint64_t&, uint64_t&) {
  return 0.0;
}

uint64_t getCurrentThreadId() {
  return static_cast<uint64_t>(pthread_self());
}

}  // namespace anyPlatform
}  // namespace ORNEL
