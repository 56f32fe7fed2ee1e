// A download notifier that records every call it gets, for tests of the
// HTTP downloader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "archives/downloader_notifier_template.h"
#include "archives/http_downloader_interface.h"
#include "support/thread_names.h"

namespace corekit_test {

class RecordingNotifier : public ORNEL::TDownloaderNotifier<ORNEL::IDownloaderNotifier> {
 public:
  enum Kind { Header, Error, Recv, Complete };

  struct Event {
    Kind kind;
    std::string bytes;  // header text, or the chunk
    bool nullData = false;
    uint32_t status = 0;
    std::string text;
    void* context = nullptr;
    std::string thread;  // the name of the thread it came on
  };

  void onHeader(const std::string& headers, void* context) override;
  void onError(const uint8_t* data, uint32_t length, uint32_t status, const std::string& statusText,
               void* context) override;
  void onRecv(const uint8_t* data, uint32_t length, void* context) override;
  void onComplete(void* context) override;

  // Waits (at most limit) for count completions; false when they do not come.
  bool waitForCompletions(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits (at most 20 s) until count chunks have arrived through onRecv.
  bool waitForChunks(size_t count);
  std::vector<Event> events();
  // The chunks of onRecv, joined.
  std::string received();
  size_t count(Kind kind);

 private:
  void add(Event event);

  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<Event> mEvents;
};

// Waits (at most 20 s) until the object's reference count is count.
bool waitForRefCount(ORNEL::IObject* object, uint32_t count);

}  // namespace corekit_test
