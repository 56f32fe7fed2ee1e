#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "framework/entry_points.h"
#include "framework/mutex.h"
#include "framework/platform/posix/any_platform.h"
#include "framework/process_objects.h"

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

// The registry is reached from the library's load hook onwards, possibly before
// static objects are built, so it is made on first use and kept until the
// library goes (framework/process_objects.h). Its lock is a leaf and is never
// held across a join.
struct ThreadRegistry {
  Mutex lock;
  std::map<uint64_t, std::unique_ptr<ThreadData>> sThreadDataMap GUARDED_BY(lock);
  uint64_t sThreadDataIdCount GUARDED_BY(lock) = 0x10000000;
};

ThreadRegistry& registry() {
  static std::atomic<ThreadRegistry*> instance{nullptr};
  return madeOnFirstUse(instance);
}

uint64_t idOf(void* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

ThreadData* find(ThreadRegistry& r, void* handle) REQUIRES(r.lock) {
  auto it = r.sThreadDataMap.find(idOf(handle));
  return it == r.sThreadDataMap.end() ? nullptr : it->second.get();
}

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

  ThreadRegistry& r = registry();
  MutexLock guard(r.lock);
  uint64_t id = r.sThreadDataIdCount++;
  r.sThreadDataMap.emplace(id, std::move(data));
  return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

void deleteThread(void* thread) {
  ThreadRegistry& r = registry();
  std::unique_ptr<ThreadData> data;
  {
    MutexLock guard(r.lock);
    auto it = r.sThreadDataMap.find(idOf(thread));
    if (it == r.sThreadDataMap.end()) return;
    data = std::move(it->second);
    r.sThreadDataMap.erase(it);
    // A thread being joined elsewhere is handed back by that join.
    if (!data->joined) pthread_detach(data->thread);
  }
}

bool setThreadName(void* thread, const std::string& name) {
  ThreadRegistry& r = registry();
  MutexLock guard(r.lock);
  ThreadData* data = find(r, thread);
  if (!data) return false;
  data->name = name;
  if (data->joined) return false;
#if defined(__linux__)
  // The system keeps at most 15 characters and refuses longer names.
  return pthread_setname_np(data->thread, name.substr(0, 15).c_str()) == 0;
#else
  return true;
#endif
}

std::string getThreadName(void* thread) {
  ThreadRegistry& r = registry();
  MutexLock guard(r.lock);
  ThreadData* data = find(r, thread);
  return data ? data->name : std::string();
}

std::string getCurrentThreadName() {
  const pthread_t self = pthread_self();
  ThreadRegistry& r = registry();
  MutexLock guard(r.lock);
  for (const auto& entry : r.sThreadDataMap) {
    const ThreadData& data = *entry.second;
    if (!data.joined && pthread_equal(data.thread, self)) return data.name;
  }
  return std::string();
}

bool isThreadAlive(void* thread) {
  ThreadRegistry& r = registry();
  MutexLock guard(r.lock);
  ThreadData* data = find(r, thread);
  if (!data || data->joined) return false;
  // Some C libraries still report a thread that has ended but was not joined
  // as alive, so the thread's own flag decides first.
  if (data->start->finished.load(std::memory_order_acquire)) return false;
  int error = pthread_kill(data->thread, 0);
  return error != ESRCH && error != EINVAL;
}

uint32_t waitForThreadToFinish(void* thread) {
  ThreadRegistry& r = registry();
  pthread_t id;
  {
    MutexLock guard(r.lock);
    ThreadData* data = find(r, thread);
    if (!data || data->joined) return 0xFFFFFFFF;
    data->joined = true;
    id = data->thread;
  }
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
