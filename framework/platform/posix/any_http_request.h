// The process-wide HTTP request manager over libcurl's easy and multi
// interfaces. Callers reach it through the Platform HTTP operations
// (framework/platform/http_requests.h), which forward to anyPlatform here.
#pragma once

// Before libcurl's header: the option names must not meet the socket
// headers' macros of the same names (TCP_NODELAY on Windows).
#include "framework/platform/http_requests.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "framework/mutex.h"
#include "framework/thread.h"

namespace ORNEL {

// One request; the handle callers hold is its address. Owned by the manager,
// freed by deleteRequest.
struct HttpRequestData {
  static constexpr uint32_t kAdded = 1;     // performed (it cannot be again)
  static constexpr uint32_t kFinished = 2;  // its completion has been taken
  static constexpr uint32_t kInMulti = 4;   // in the multi handle right now

  std::atomic<uint32_t> flags{0};
  void* completeData = nullptr;
  Platform::HttpCompleteFunction completeFunction = nullptr;
  curl_slist* headers = nullptr;  // HTTPHEADER lines, kept until the request goes
  CURL* easy = nullptr;
  std::atomic<uint32_t> statusCode{0};
  std::atomic<int64_t> contentLength{-1};
  std::atomic<int32_t> result{CURLE_OK};
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // Request thread only, while in the multi handle: the body bytes moved so
  // far (received and sent), and when that count last changed.
  int64_t movedBytes = -1;
  std::chrono::steady_clock::time_point lastMoved;
};

namespace anyHelper {

// The libcurl option number of an option name; the framework's own values and
// every value past the last name give 316, a number libcurl does not know.
uint32_t toCURLOption(HttpSocketOptionType type);

}  // namespace anyHelper

// Runs every transfer on one thread named "anyHttpRequest", started by the
// first request performed. That thread alone calls the multi handle while it
// runs: other threads hand it the requests to add and remove and wait for the
// answer, so no lock is held while it waits on the network (curl_multi_poll,
// woken by curl_multi_wakeup). libcurl's callbacks run on it without any lock
// of the manager; completion functions run there one at a time, after their
// request's bookkeeping is done, and the manager does not touch the request
// again. Thread-safe: every operation may be called from any thread, and the
// getters also from inside a request's callbacks.
//
// Lock order: mLock, then mSetLock. mSetLock is a leaf that guards only the
// set of live requests, so the getters never wait for a transfer step.
//
// No transfer waits for ever. A connection not made within the connect limit
// fails (libcurl's CONNECTTIMEOUT), and a transfer in which no byte of a
// body moves, received or sent, for the idle limit ends with
// CURLE_OPERATION_TIMEDOUT: a server that stops mid-body, and one that sends
// its status line and headers and no body, however fast it drips them. Both
// limits are 30 s (anyPlatform::setHttpTimeLimits); the idle limit counts
// from when the transfer starts, connecting included, so the connect limit
// decides only when it is the shorter. A body that keeps
// moving, however slowly, is not cut: nothing bounds a transfer's whole time,
// as nothing bounds a resource's size.
class anyHttpRequest {
 public:
  // The process-wide manager, made on first use (null when create is false
  // and there is none yet). Never destroyed: stop ends its thread.
  static anyHttpRequest* instance(bool create);

  anyHttpRequest();
  anyHttpRequest(const anyHttpRequest&) = delete;
  anyHttpRequest& operator=(const anyHttpRequest&) = delete;
  ~anyHttpRequest();

  void* createRequest();
  void deleteRequest(void* handle);
  bool setRequestOption(void* handle, HttpSocketOptionType type, bool value);
  bool setRequestOption(void* handle, HttpSocketOptionType type, uint32_t value);
  bool setRequestOption(void* handle, HttpSocketOptionType type, const std::string& value);
  bool setRequestOption(void* handle, HttpSocketOptionType type, void* value);
  bool performRequest(void* handle);
  uint32_t getStatusCode(void* handle);
  std::string getStatusText(void* handle);
  int32_t getResult(void* handle);
  std::string getErrorText(void* handle);
  int64_t getContentLength(void* handle);

  // Cancels the transfers still running (their completion functions run with
  // CURLE_ABORTED_BY_CALLBACK) and ends the request thread. Requests stay
  // valid for their owners; performing one again starts a new thread.
  // Without waitForThread the thread, if one runs, is told to end and not
  // waited for, and the manager stays stopped: performing a request fails
  // from then on.
  void stop(bool waitForThread = true);

 private:
  // A request handed to the request thread, and its answer.
  struct Handover {
    enum Kind { Add, Remove } kind;
    HttpRequestData* record;
    bool done = false;
    CURLMcode result = CURLM_OK;
  };
  struct Completion {
    HttpRequestData* record;  // for identity only once queued
    Platform::HttpCompleteFunction function;
    void* data;
  };
  // The live request behind a handle whose options may still be set (not
  // yet performed), or null.
  HttpRequestData* settableRecord(void* handle) REQUIRES(mLock);
  template <class T>
  bool setLongOption(void* handle, HttpSocketOptionType type, T value);

  static void threadJob(void* manager);
  void run() EXCLUDES(mLock);
  // True when the handle is a live request.
  bool isLive(HttpRequestData* record) REQUIRES(mLock);
  // The live request behind a handle for the getters, under mSetLock.
  template <class Read>
  auto readLive(void* handle, Read read, decltype(read(nullptr)) fallback) EXCLUDES(mSetLock);
  // Requires also: on the request thread, or no thread running.
  CURLMcode addToMulti(HttpRequestData* record) REQUIRES(mLock);
  void removeAndFree(HttpRequestData* record);
  void applyHandovers() REQUIRES(mLock);
  void takeFinishedTransfers() REQUIRES(mLock);
  // Ends the transfers whose bodies have not moved for the idle limit;
  // returns the milliseconds until the next one would be ended (at most the
  // idle wait).
  int endStalledTransfers() REQUIRES(mLock);
  void cancelRunningTransfers() REQUIRES(mLock);
  // Takes a transfer out of the multi handle with its status, length and
  // result, and queues its completion; errorText, if given, replaces
  // libcurl's error text.
  void finishTransfer(HttpRequestData* record, CURLcode result, const char* errorText = nullptr)
      REQUIRES(mLock);
  // Hands a request to the running thread and waits for its answer; lock
  // holds mLock, which the wait lets go of meanwhile.
  CURLMcode handOver(MutexLock& lock, Handover::Kind kind, HttpRequestData* record) REQUIRES(mLock);
  void runCompletions() EXCLUDES(mLock);
  bool onRequestThread() const;

  CURLM* mMulti = nullptr;
  Mutex mLock;
  std::condition_variable mChanged;  // a handover answered, a completion ended
  // Written under mLock and mSetLock together, read under either: two locks,
  // which the annotations cannot say.
  std::set<HttpRequestData*> mRequests;
  Mutex mSetLock;
  std::deque<Handover*> mHandovers GUARDED_BY(mLock);
  std::deque<Completion> mCompletions GUARDED_BY(mLock);
  HttpRequestData* mRunningCompletion GUARDED_BY(mLock) = nullptr;
  bool mThreadRunning GUARDED_BY(mLock) = false;
  std::atomic<bool> mStopping{false};
  Thread mThread{"anyHttpRequest"};
  // Only one thread at a time stops the manager.
  Mutex mStopLock;
};

}  // namespace ORNEL
