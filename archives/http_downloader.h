// The HTTP downloader: numbers requests as tasks, runs them through the
// platform's HTTP request manager and hands what arrives to each task's
// notifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "archives/downloader_template.h"
#include "archives/http_downloader_interface.h"
#include "framework/signal_event.h"
#include "framework/thread_lock.h"

namespace ORNEL {

// Made by the factory; owned through its references (tasks hold none).
// Thread-safe: requests may be started and waited for from any thread but
// the request thread; setPort, enable, setRequestHeaders and
// setCompleteTaskCallback take no lock and belong before the first request.
//
// Transfers run on the request thread: the notifier's onRecv, and onError
// for an error status, run there without a lock of the downloader; the
// error a transfer ends with and onComplete run under its lock, and the
// complete-task callback after that lock is released, so that it may give up
// the downloader's last reference. Releasing the last reference while tasks
// run cancels them: their notifiers hear nothing more.
class HttpDownloader : public TDownloader<IHttpDownloader> {
 public:
  // One request. Shared by the task table and the threads waiting for it;
  // the request manager's callbacks get its address, which stays valid until
  // the request is deleted (after which none of them runs).
  struct TaskData {
    uint32_t id = 0;
    void* request = nullptr;
    void* context = nullptr;
    SignalEvent done{false, false};           // manual reset: every waiter wakes
    IDownloaderNotifier* notifier = nullptr;  // one reference, or null
    HttpDownloader* owner = nullptr;
    bool errorDelivered = false;  // onError was called for it (request thread only)
    bool bodyStarted = false;     // a chunk of the 200 response has gone out (request thread only)
    bool rangeAsked = false;      // its headers ask for a range: a 206 is what it wants
  };

  explicit HttpDownloader(const std::string& rootPath);
  ~HttpDownloader() override;

  uint32_t loadResource(const std::string& url, IDownloaderNotifier* notifier,
                        void* context) override;
  void waitForComplete(uint32_t taskId) override;
  uint32_t getPort() override;
  void setPort(uint32_t port) override;
  void enable(uint32_t state, bool enabled) override;
  bool isEnabled(uint32_t state) override;
  void setRequestHeaders(const std::string& headers) override;
  uint32_t loadResourceHeader(const std::string& url, IDownloaderNotifier* notifier,
                              void* context) override;
  uint32_t send(const std::string& method, const std::string& url, const std::string& body,
                IDownloaderNotifier* notifier, void* context) override;

  // The URL of a path: unchanged when it starts with "http://", "https://"
  // or "./"; otherwise the root joined with the path, after "http://" (or
  // "https://" with UseHttps).
  std::string buildUrl(const std::string& path) const;

 private:
  // Every request goes through here; HEAD asks for the headers only.
  uint32_t loadResource(const std::string& method, const std::string& url, const std::string& body,
                        IDownloaderNotifier* notifier, void* context);
  std::shared_ptr<TaskData> createTaskData(IDownloaderNotifier* notifier, void* context);
  bool setUpRequest(TaskData& task, const std::string& method, const std::string& url,
                    const std::string& body);
  std::shared_ptr<TaskData> getTaskData(uint32_t taskId) REQUIRES(mLock);
  // Takes the task out of the tables, then (outside the lock) deletes its
  // request and releases its notifier.
  void deleteTaskData(std::shared_ptr<TaskData> task) EXCLUDES(mLock);

  static size_t onWriteCallback(char* data, size_t size, size_t count, void* record);
  static size_t onReadCallback(char* buffer, size_t size, size_t count, void* record);
  static size_t onHeaderCallback(char* data, size_t size, size_t count, void* record);
  static int onProgressCallback(void* record, double, double, double, double);
  static int onDebugCallback(void* handle, int type, char* data, size_t size, void* record);
  static void onCompleteCallback(void* record);

  ThreadLock mLock;  // guards the task table and the id counter
  uint32_t mPort = 0;
  uint32_t mState = 0;
  uint32_t mNextTaskId GUARDED_BY(mLock) = 1;
  std::map<uint32_t, std::shared_ptr<TaskData>> mTasks GUARDED_BY(mLock);
  std::string mRequestHeaders;
};

}  // namespace ORNEL
