/*
 * Records every downloader callback as an Event under one mutex and wakes waiters through one
 * condition variable. Test threads can therefore block until enough completions or chunks have
 * come while the callbacks arrive on other threads. Every reader takes the same lock, and each
 * wait counts the matching events again whenever it wakes.
 */
#include "support/recording_notifier.h"

#include <thread>

namespace corekit_test {

void RecordingNotifier::onHeader(const std::string& headers, void* context) {
  add({Header, headers, false, 0, std::string(), context, currentThreadName()});
}

void RecordingNotifier::onError(const uint8_t* data, uint32_t length, uint32_t status,
                                const std::string& statusText, void* context) {
  // A null data pointer is kept as an empty string with nullData set, so tests can tell it from an
  // empty body.
  std::string bytes =
      data != nullptr ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
  add({Error, bytes, data == nullptr, status, statusText, context, currentThreadName()});
}

void RecordingNotifier::onRecv(const uint8_t* data, uint32_t length, void* context) {
  add({Recv, std::string(reinterpret_cast<const char*>(data), length), false, 0, std::string(),
       context, currentThreadName()});
}

void RecordingNotifier::onComplete(void* context) {
  add({Complete, std::string(), false, 0, std::string(), context, currentThreadName()});
}

bool RecordingNotifier::waitForCompletions(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mLock);
  // The predicate form checks before waiting as well as after each wake, so a completion added
  // before the call is not missed; false means the limit passed first.
  return mChanged.wait_for(lock, limit, [&] {
    size_t done = 0;
    for (const Event& event : mEvents) done += event.kind == Complete;
    return done >= count;
  });
}

bool RecordingNotifier::waitForChunks(size_t count) {
  std::unique_lock<std::mutex> lock(mLock);
  return mChanged.wait_for(lock, std::chrono::seconds(20), [&] {
    size_t chunks = 0;
    for (const Event& event : mEvents) chunks += event.kind == Recv;
    return chunks >= count;
  });
}

std::vector<RecordingNotifier::Event> RecordingNotifier::events() {
  std::lock_guard<std::mutex> lock(mLock);
  return mEvents;
}

std::string RecordingNotifier::received() {
  std::lock_guard<std::mutex> lock(mLock);
  std::string all;
  for (const Event& event : mEvents) {
    if (event.kind == Recv) all += event.bytes;
  }
  return all;
}

size_t RecordingNotifier::count(Kind kind) {
  std::lock_guard<std::mutex> lock(mLock);
  size_t found = 0;
  for (const Event& event : mEvents) found += event.kind == kind;
  return found;
}

void RecordingNotifier::add(Event event) {
  std::lock_guard<std::mutex> lock(mLock);
  mEvents.push_back(std::move(event));
  // Every waiter wakes and counts again, since a wait for completions and a wait for chunks may
  // share the variable.
  mChanged.notify_all();
}

bool waitForRefCount(ORNEL::IObject* object, uint32_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 2 ms, since a reference count gives nothing to wait on; false once 20 s have
  // passed with a different count.
  while (object->getRefCount() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace corekit_test
