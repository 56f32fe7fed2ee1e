/*
 * Runs HTTP requests through libcurl's multi interface, with one process-wide manager and one
 * request thread that the first perform starts. A request is a heap record holding an easy handle,
 * and the record's address is the handle callers get. Options can be set only until the request is
 * performed. Performing adds the easy handle to the multi handle directly when no thread runs, or
 * else hands it to the request thread and waits. Each pass of the thread applies handovers, runs a
 * transfer step, collects finished and stalled transfers, and runs completion functions without
 * the lock. mLock guards the manager's state, and mSetLock, always taken inside it, guards the
 * request set that the getters read.
 */
#include "framework/platform/posix/any_http_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "framework/entry_points.h"
#include "framework/platform/paths.h"
#include "framework/platform/posix/any_platform.h"
#include "framework/process_objects.h"

namespace ORNEL {

namespace {

// The manager whose request thread this is, and whether the thread is inside
// curl_multi_perform, where libcurl runs the requests' callbacks.
thread_local const anyHttpRequest* tManagerOfThisThread = nullptr;
// Set only around curl_multi_perform, so deleteRequest and performRequest can refuse calls made
// from libcurl's callbacks on the request thread.
thread_local bool tInTransferStep = false;

// Every request follows at most this many redirects, and only to these
// protocols, which are also the only ones its first URL may use.
constexpr long kMaxRedirects = 10;
// A comma list for the _STR options; older libcurl gets the equivalent bitmask instead.
constexpr const char kAllowedProtocols[] = "http,https";
// The request thread sleeps in curl_multi_poll at most this long; new work
// wakes it at once.
constexpr int kIdleWaitMs = 1000;
// Bytes libcurl receives at a time for a request: large downloads reach the
// write callback in fewer, larger pieces (libcurl's default is 16 KiB).
constexpr long kReceiveBufferBytes = 256 * 1024;
// Written as the error text of each transfer that stop cancels.
constexpr const char kCancelledText[] = "Transfer cancelled: the HTTP request manager stopped";

// How long a connection may take, and a transfer may go with no body byte
// moving (anyPlatform::setHttpTimeLimits).
constexpr uint32_t kDefaultTimeLimitMs = 30000;
// The connect limit is read when a request is created, so a change reaches only later requests,
// while the idle limit is read at every pass of endStalledTransfers and so reaches running
// transfers at once.
std::atomic<uint32_t> sConnectLimitMs{kDefaultTimeLimitMs};
std::atomic<uint32_t> sIdleLimitMs{kDefaultTimeLimitMs};

// The handle is the record's own address, so it is checked against mRequests before being
// dereferenced.
HttpRequestData* recordOf(void* handle) {
  return static_cast<HttpRequestData*>(handle);
}

// Until its owner sets a write function, a request drops what it receives
// instead of libcurl's default of printing it.
size_t discardBody(char*, size_t size, size_t count, void*) {
  // Returning the whole size tells libcurl every byte was taken; any other count would end the
  // transfer with a write error.
  return size * count;
}

// Gives 0 when libcurl has no code yet or the call fails, and clamps anything larger to
// UINT32_MAX.
uint32_t statusOf(CURL* easy) {
  long code = 0;
  if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code < 0) return 0;
  // Compared unsigned: a long of Windows is 32 bits, where UINT32_MAX is -1.
  return static_cast<uint32_t>(
      std::min<unsigned long>(static_cast<unsigned long>(code), UINT32_MAX));
}

// The bytes of the request and response bodies that have moved so far.
int64_t bodyBytesMoved(CURL* easy) {
  // A failed getinfo leaves its count at 0.
  curl_off_t received = 0;
  curl_off_t sent = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
  return static_cast<int64_t>(received) + static_cast<int64_t>(sent);
}

// Gives -1 when the length is unknown or the call fails.
int64_t contentLengthOf(CURL* easy) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
  return length < 0 ? -1 : static_cast<int64_t>(length);
}

bool isSameOption(HttpSocketOptionType type, CURLoption option) {
  return anyHelper::toCURLOption(type) == static_cast<uint32_t>(option);
}

// The option libcurl knows under the type's number, or null.
const curl_easyoption* optionOf(HttpSocketOptionType type) {
  // Uses libcurl's option metadata, so the setters learn the argument kind of the option and
  // return false for a number libcurl does not know.
  return curl_easy_option_by_id(static_cast<CURLoption>(anyHelper::toCURLOption(type)));
}

}  // namespace

// With create false this returns null until some caller has made the manager.
anyHttpRequest* anyHttpRequest::instance(bool create) {
  // Reached from any thread, possibly before the library's static objects
  // exist, and from the unload hook after: made on first use, never freed.
  // The lock is made only when a manager is, so a library that never made
  // one leaves nothing behind.
  static std::atomic<anyHttpRequest*> manager{nullptr};
  static std::atomic<Mutex*> createLock{nullptr};
  // The acquire load pairs with the release store, so a thread that sees the pointer also sees the
  // finished manager.
  anyHttpRequest* current = manager.load(std::memory_order_acquire);
  if (current != nullptr || !create) return current;
  MutexLock guard(madeOnFirstUse(createLock));
  // Checked again under the lock, so two threads racing to create make only one manager.
  current = manager.load(std::memory_order_relaxed);
  if (current == nullptr) {
    current = new anyHttpRequest;
    manager.store(current, std::memory_order_release);
  }
  return current;
}

// curl_global_init runs once per process; if it fails the constructor returns before making the
// multi handle, and createRequest then refuses every request.
anyHttpRequest::anyHttpRequest() {
  static std::once_flag globalInit;
  static CURLcode globalResult = CURLE_OK;
  std::call_once(globalInit, [] { globalResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (globalResult != CURLE_OK) {
    logger()->outputString(Error, "Start HTTP requests failed, due to {0}",
                           curl_easy_strerror(globalResult));
    return;
  }
  mMulti = curl_multi_init();
  if (mMulti == nullptr) {
    logger()->outputString(Error, "Start HTTP requests failed, due to curl_multi_init failed");
  }
}

anyHttpRequest::~anyHttpRequest() {
  stop();
  MutexLock lock(mLock);
  // A copy is iterated because each record is erased from the set inside the loop.
  for (HttpRequestData* record : std::set<HttpRequestData*>(mRequests)) {
    {
      MutexLock guard(mSetLock);
      mRequests.erase(record);
    }
    removeAndFree(record);
  }
  if (mMulti != nullptr) curl_multi_cleanup(mMulti);
}

// Builds the record and its easy handle, sets the options every request needs, and only then
// publishes it; on any failure the unique_ptr frees the record.
void* anyHttpRequest::createRequest() {
  if (mMulti == nullptr) {
    logger()->outputString(Error, "Create HTTP request failed, due to no transfer handle");
    return nullptr;
  }
  auto record = std::make_unique<HttpRequestData>();
  record->easy = curl_easy_init();
  if (record->easy == nullptr) {
    logger()->outputString(Error, "Create HTTP request failed, due to curl_easy_init failed");
    return nullptr;
  }
  CURL* easy = record->easy;
  // libcurl writes its error text into the record's own buffer, and PRIVATE lets
  // takeFinishedTransfers find the record from the easy handle; NOSIGNAL keeps libcurl from using
  // signals, as it runs on its own thread.
  CURLcode code = curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, record->errorBuffer);
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_PRIVATE, record.get());
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardBody);
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  if (code == CURLE_OK) {
    code = curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(sConnectLimitMs));
  }
#if LIBCURL_VERSION_NUM >= 0x075500
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  if (code == CURLE_OK) {
    code = curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  }
#else
  const long protocols = CURLPROTO_HTTP | CURLPROTO_HTTPS;
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_PROTOCOLS, protocols);
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, protocols);
#endif
  if (code != CURLE_OK) {
    logger()->outputString(Error, "Create HTTP request failed, due to {0}",
                           curl_easy_strerror(code));
    curl_easy_cleanup(easy);
    return nullptr;
  }
  // Both locks are taken so that manager code under mLock and getters under mSetLock see the new
  // request.
  MutexLock lock(mLock);
  MutexLock guard(mSetLock);
  mRequests.insert(record.get());
  // From here the manager owns the record; removeAndFree is what frees it.
  return record.release();
}

void anyHttpRequest::deleteRequest(void* handle) {
  if (handle == nullptr) return;
  HttpRequestData* record = recordOf(handle);
  // Freeing an easy handle while curl_multi_perform is running it is refused.
  if (tInTransferStep && onRequestThread()) {
    logger()->outputString(
        Error, "Delete HTTP request failed, due to it is called from a transfer callback");
    return;
  }
  MutexLock lock(mLock);
  // An unknown or already deleted handle is ignored.
  if (!isLive(record)) return;
  // A completion function that runs on the request thread still uses what
  // its owner gave it: the owner is told it has returned before it frees that.
  if (!onRequestThread()) {
    while (mRunningCompletion == record) lock.wait(mChanged);
    // Waiting let go of mLock, so another thread may have deleted the record meanwhile.
    if (!isLive(record)) return;
  }
  // Queued completions of this record are dropped, so none runs after it is freed.
  mCompletions.erase(std::remove_if(mCompletions.begin(), mCompletions.end(),
                                    [&](const Completion& c) { return c.record == record; }),
                     mCompletions.end());
  {
    MutexLock guard(mSetLock);
    mRequests.erase(record);
  }
  // Only the request thread touches a request that has been in the multi
  // handle while it runs.
  if (mThreadRunning && !onRequestThread() && (record->flags & HttpRequestData::kAdded)) {
    // Blocks until the request thread has removed and freed the record.
    handOver(lock, Handover::Remove, record);
  } else {
    // Here no request thread runs, this is the request thread, or the request was never performed,
    // so the record is freed at once.
    removeAndFree(record);
  }
}

// Options may be set only on a live request that has not been performed; since kAdded stays set
// after a transfer ends, that means before a successful perform.
HttpRequestData* anyHttpRequest::settableRecord(void* handle) {
  HttpRequestData* record = recordOf(handle);
  if (handle == nullptr || !isLive(record) || (record->flags & HttpRequestData::kAdded)) {
    return nullptr;
  }
  return record;
}

// The option's kind from libcurl picks whether a long or a curl_off_t is passed, since
// curl_easy_setopt is variadic and needs the exact type; a bool becomes 0 or 1.
template <class T>
bool anyHttpRequest::setLongOption(void* handle, HttpSocketOptionType type, T value) {
  MutexLock lock(mLock);
  HttpRequestData* record = settableRecord(handle);
  if (record == nullptr) return false;
  if (type == HttpSocketOptionType::PATCH) {
    // PATCH is not a libcurl option: true sets the method to PATCH, false returns it to libcurl's
    // choice.
    return curl_easy_setopt(record->easy, CURLOPT_CUSTOMREQUEST, value ? "PATCH" : nullptr) ==
           CURLE_OK;
  }
  const curl_easyoption* option = optionOf(type);
  if (option == nullptr) return false;
  CURLcode code;
  switch (option->type) {
    case CURLOT_LONG:
    case CURLOT_VALUES:
      code = curl_easy_setopt(record->easy, option->id, static_cast<long>(value));
      break;
    case CURLOT_OFF_T:
      code = curl_easy_setopt(record->easy, option->id, static_cast<curl_off_t>(value));
      break;
    default:
      return false;
  }
  return code == CURLE_OK;
}

bool anyHttpRequest::setRequestOption(void* handle, HttpSocketOptionType type, bool value) {
  return setLongOption(handle, type, value);
}

bool anyHttpRequest::setRequestOption(void* handle, HttpSocketOptionType type, uint32_t value) {
  return setLongOption(handle, type, value);
}

bool anyHttpRequest::setRequestOption(void* handle, HttpSocketOptionType type,
                                      const std::string& value) {
  MutexLock lock(mLock);
  HttpRequestData* record = settableRecord(handle);
  if (record == nullptr) return false;
  CURL* easy = record->easy;
  // For example "A: 1\n\nB: 2" appends the two headers "A: 1" and "B: 2"; the list lives in the
  // record until removeAndFree, because libcurl uses it without copying it.
  if (isSameOption(type, CURLOPT_HTTPHEADER)) {
    // Each non-empty line is one more header; the list of earlier calls stays.
    for (const std::string& line : Platform::splitString(value.c_str(), "\n")) {
      curl_slist* longer = curl_slist_append(record->headers, line.c_str());
      // The lines of this call appended before the failure stay in the list.
      if (longer == nullptr) return false;
      record->headers = longer;
    }
    // A value with no non-empty line and no earlier list succeeds without setting anything.
    return record->headers == nullptr ||
           curl_easy_setopt(easy, CURLOPT_HTTPHEADER, record->headers) == CURLE_OK;
  }
  if (isSameOption(type, CURLOPT_POSTFIELDS) || isSameOption(type, CURLOPT_COPYPOSTFIELDS)) {
    // The body is copied, all of it, so the caller may free it at once and
    // bytes after a zero byte are sent too.
    return curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(value.size())) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, value.data()) == CURLE_OK;
  }
  const curl_easyoption* option = optionOf(type);
  if (option == nullptr) return false;
  if (option->type == CURLOT_STRING) {
    return curl_easy_setopt(easy, option->id, value.c_str()) == CURLE_OK;
  }
  if (option->type == CURLOT_BLOB) {
    // CURL_BLOB_COPY makes libcurl copy the bytes, so value may go once the call returns; the cast
    // only meets the field's non-const type.
    curl_blob blob{const_cast<char*>(value.data()), value.size(), CURL_BLOB_COPY};
    return curl_easy_setopt(easy, option->id, &blob) == CURLE_OK;
  }
  return false;
}

bool anyHttpRequest::setRequestOption(void* handle, HttpSocketOptionType type, void* value) {
  MutexLock lock(mLock);
  HttpRequestData* record = settableRecord(handle);
  if (record == nullptr) return false;
  // The completion function and its data stay in the record, and finishTransfer queues the values
  // they hold when the transfer ends.
  if (type == HttpSocketOptionType::COMPLETEDATA) {
    record->completeData = value;
    return true;
  }
  if (type == HttpSocketOptionType::COMPLETEFUNCTION) {
    record->completeFunction = reinterpret_cast<Platform::HttpCompleteFunction>(value);
    return true;
  }
  // The manager finds a request by PRIVATE and keeps its error text in its
  // own buffer.
  if (isSameOption(type, CURLOPT_PRIVATE) || isSameOption(type, CURLOPT_ERRORBUFFER)) {
    return false;
  }
  const curl_easyoption* option = optionOf(type);
  if (option == nullptr) return false;
  switch (option->type) {
    // Only options whose argument is a pointer take a void* value.
    case CURLOT_OBJECT:
    case CURLOT_CBPTR:
    case CURLOT_FUNCTION:
      return curl_easy_setopt(record->easy, option->id, value) == CURLE_OK;
    default:
      return false;
  }
}

bool anyHttpRequest::performRequest(void* handle) {
  if (handle == nullptr) return false;
  HttpRequestData* record = recordOf(handle);
  if (tInTransferStep && onRequestThread()) {
    logger()->outputString(
        Error, "Perform HTTP request failed, due to it is called from a transfer callback");
    return false;
  }
  MutexLock lock(mLock);
  // A request runs once: kAdded stays set after it finishes, so a second perform returns false.
  if (!isLive(record) || (record->flags & HttpRequestData::kAdded)) return false;
  // Stopped without waiting, the manager refuses new transfers for good.
  if (mStopping) {
    logger()->outputString(Error, "Perform HTTP request failed, due to the request manager stops");
    return false;
  }
  // Set before handOver lets go of the lock, so setters and a second perform already see the
  // request as added.
  record->flags |= HttpRequestData::kAdded;
  CURLMcode code;
  if (mThreadRunning && !onRequestThread()) {
    code = handOver(lock, Handover::Add, record);
  } else {
    // No transfer step runs now: the multi handle is free to use here.
    code = addToMulti(record);
  }
  if (code != CURLM_OK) {
    // Cleared so that options may be set and the perform tried again.
    record->flags &= ~HttpRequestData::kAdded;
    logger()->outputString(Error, "Perform HTTP request failed, due to {0}",
                           curl_multi_strerror(code));
    return false;
  }
  if (!mThreadRunning) {
    // The thread starts on the first perform, or on the first after it has stopped and cleared
    // mThreadRunning.
    mThreadRunning = mThread.start(threadJob, this);
    if (!mThreadRunning) {
      // No thread runs, so the add is undone directly here.
      curl_multi_remove_handle(mMulti, record->easy);
      record->flags &= ~(HttpRequestData::kInMulti | HttpRequestData::kAdded);
      logger()->outputString(Error,
                             "Perform HTTP request failed, due to the request thread cannot start");
      return false;
    }
  }
  return true;
}

// Takes only mSetLock, which every writer of mRequests also takes, so a getter never waits for
// mLock; fallback answers an unknown handle.
template <class Read>
auto anyHttpRequest::readLive(void* handle, Read read, decltype(read(nullptr)) fallback) {
  MutexLock guard(mSetLock);
  HttpRequestData* record = recordOf(handle);
  if (handle == nullptr || mRequests.count(record) == 0) return fallback;
  return read(record);
}

// On the request thread during the transfer the code is fetched from libcurl; everywhere else the
// value finishTransfer stored is returned.
uint32_t anyHttpRequest::getStatusCode(void* handle) {
  return readLive(
      handle,
      [this](HttpRequestData* record) -> uint32_t {
        // While the transfer runs only the request thread may ask libcurl.
        if (onRequestThread() && (record->flags & HttpRequestData::kInMulti)) {
          record->statusCode = statusOf(record->easy);
        }
        return record->statusCode;
      },
      0u);
}

int64_t anyHttpRequest::getContentLength(void* handle) {
  return readLive(
      handle,
      [this](HttpRequestData* record) -> int64_t {
        if (onRequestThread() && (record->flags & HttpRequestData::kInMulti)) {
          record->contentLength = contentLengthOf(record->easy);
        }
        return record->contentLength;
      },
      int64_t{-1});
}

// Only 200 and 404 have names; every other code, 0 included, reads as "UNKNOWN".
std::string anyHttpRequest::getStatusText(void* handle) {
  switch (getStatusCode(handle)) {
    case 200:
      return "DONE";
    case 404:
      return "NOT FOUND";
    default:
      return "UNKNOWN";
  }
}

// CURLE_OK until the request has finished, then the code its transfer ended with.
int32_t anyHttpRequest::getResult(void* handle) {
  return readLive(
      handle,
      [](HttpRequestData* record) -> int32_t {
        return (record->flags & HttpRequestData::kFinished) ? record->result.load() : CURLE_OK;
      },
      static_cast<int32_t>(CURLE_OK));
}

// Gives the manager's own text or libcurl's buffer when either holds one, else libcurl's text for
// the result code.
std::string anyHttpRequest::getErrorText(void* handle) {
  return readLive(
      handle,
      [](HttpRequestData* record) -> std::string {
        // libcurl writes the buffer during the transfer: read it only after.
        if (!(record->flags & HttpRequestData::kFinished)) return std::string();
        if (record->errorBuffer[0] != '\0') return record->errorBuffer;
        return curl_easy_strerror(static_cast<CURLcode>(record->result.load()));
      },
      std::string());
}

void anyHttpRequest::stop(bool waitForThread) {
  // The request thread cannot wait for its own end.
  if (onRequestThread()) {
    logger()->outputString(
        Error, "Stop HTTP requests failed, due to it is called from the request thread");
    return;
  }
  // mStopLock makes concurrent stops run one after the other.
  MutexLock stopGuard(mStopLock);
  {
    MutexLock lock(mLock);
    // Told not to wait, the manager stays stopped, even when no thread runs.
    if (!waitForThread) mStopping = true;
    if (!mThreadRunning) return;
    mStopping = true;
  }
  // Wakes the thread from curl_multi_poll at once.
  curl_multi_wakeup(mMulti);
  if (!waitForThread) {
    // The thread cancels its transfers, runs their completions and ends by
    // itself; nothing starts it again.
    mThread.stopWithoutWaiting();
    return;
  }
  // mStopping is cleared only once mThread.stop has returned, so performRequest refuses until then
  // and the next perform starts a new thread.
  mThread.stop();
  MutexLock lock(mLock);
  mStopping = false;
}

void anyHttpRequest::threadJob(void* manager) {
  static_cast<anyHttpRequest*>(manager)->run();
}

// Each pass applies handovers first, so waiting callers are released before the transfer step, and
// runs completions twice, after the stop check and after collecting finished transfers.
void anyHttpRequest::run() {
  tManagerOfThisThread = this;
  for (;;) {
    bool stopping;
    {
      MutexLock lock(mLock);
      applyHandovers();
      stopping = mStopping;
      if (stopping) {
        // Every running transfer ends as cancelled with its completion queued; the loop repeats
        // until that queue is empty, then clears mThreadRunning under the lock and ends.
        cancelRunningTransfers();
        if (mCompletions.empty()) {
          mThreadRunning = false;
          break;
        }
      }
    }
    // Completion functions run without mLock, so they may call the manager.
    runCompletions();
    if (stopping) continue;

    int running = 0;
    tInTransferStep = true;
    const CURLMcode code = curl_multi_perform(mMulti, &running);
    tInTransferStep = false;
    if (code != CURLM_OK) {
      logger()->outputString(Error, "HTTP transfer step failed, due to {0}",
                             curl_multi_strerror(code));
    }
    int waitMs;
    {
      MutexLock lock(mLock);
      takeFinishedTransfers();
      // The wait is cut short so the next pass comes right after the nearest stall deadline.
      waitMs = endStalledTransfers();
    }
    runCompletions();
    // Sleeps until a socket is ready, curl_multi_wakeup is called, or waitMs passes.
    curl_multi_poll(mMulti, nullptr, 0, waitMs, nullptr);
  }
  tManagerOfThisThread = nullptr;
}

// Compares by address; the caller holds mLock, under which every change to mRequests happens.
bool anyHttpRequest::isLive(HttpRequestData* record) {
  return mRequests.count(record) != 0;
}

// The stall clock starts when the handle is added, so the idle limit counts from there.
CURLMcode anyHttpRequest::addToMulti(HttpRequestData* record) {
  const CURLMcode code = curl_multi_add_handle(mMulti, record->easy);
  if (code == CURLM_OK) {
    record->flags |= HttpRequestData::kInMulti;
    record->movedBytes = 0;
    record->lastMoved = std::chrono::steady_clock::now();
  }
  return code;
}

// The handle leaves the multi handle before it is cleaned up, and the header list goes after the
// easy handle that points to it.
void anyHttpRequest::removeAndFree(HttpRequestData* record) {
  if (record->flags & HttpRequestData::kInMulti) curl_multi_remove_handle(mMulti, record->easy);
  curl_easy_cleanup(record->easy);
  curl_slist_free_all(record->headers);
  delete record;
}

// Each handover lives on its caller's stack: done is set under the lock, the notify wakes the
// callers, and the list is cleared so no pointer to a returned frame stays.
void anyHttpRequest::applyHandovers() {
  for (Handover* handover : mHandovers) {
    if (handover->kind == Handover::Add) {
      handover->result = addToMulti(handover->record);
    } else {
      removeAndFree(handover->record);
    }
    handover->done = true;
  }
  if (!mHandovers.empty()) mChanged.notify_all();
  mHandovers.clear();
}

void anyHttpRequest::takeFinishedTransfers() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(mMulti, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message goes when its handle is removed: read it first.
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    char* data = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &data);
    auto* record = reinterpret_cast<HttpRequestData*>(data);
    // A handle whose record was deleted, or whose PRIVATE does not match, is only removed from the
    // multi handle.
    if (record == nullptr || !isLive(record) || record->easy != easy) {
      curl_multi_remove_handle(mMulti, easy);
      continue;
    }
    finishTransfer(record, result);
  }
}

// With a 30000 ms limit and a transfer still for 29500 ms, wait becomes min(1000, 501) = 501 ms; a
// transfer whose byte count changed starts its still time again.
int anyHttpRequest::endStalledTransfers() {
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  const uint32_t limitMs = sIdleLimitMs;
  const milliseconds limit(limitMs);
  milliseconds wait(kIdleWaitMs);
  for (HttpRequestData* record : mRequests) {
    if (!(record->flags & HttpRequestData::kInMulti)) continue;
    const int64_t moved = bodyBytesMoved(record->easy);
    if (moved != record->movedBytes) {
      record->movedBytes = moved;
      record->lastMoved = now;
    }
    const auto still = std::chrono::duration_cast<milliseconds>(now - record->lastMoved);
    if (still >= limit) {
      const std::string text =
          fmt::format("Transfer stalled: no body data moved for {0} ms", limitMs);
      finishTransfer(record, CURLE_OPERATION_TIMEDOUT, text.c_str());
    } else {
      // Rounded up, so that the next pass comes after the deadline.
      wait = std::min(wait, limit - still + milliseconds(1));
    }
  }
  return static_cast<int>(wait.count());
}

// Each running transfer ends with CURLE_ABORTED_BY_CALLBACK and the cancel text.
void anyHttpRequest::cancelRunningTransfers() {
  for (HttpRequestData* record : mRequests) {
    if (!(record->flags & HttpRequestData::kInMulti)) continue;
    finishTransfer(record, CURLE_ABORTED_BY_CALLBACK, kCancelledText);
  }
}

void anyHttpRequest::finishTransfer(HttpRequestData* record, CURLcode result,
                                    const char* errorText) {
  // Status and length are stored now, while the easy handle can still be asked, so other threads
  // read them from the record.
  record->statusCode = statusOf(record->easy);
  record->contentLength = contentLengthOf(record->easy);
  curl_multi_remove_handle(mMulti, record->easy);
  // Written after the handle leaves the multi handle, where libcurl may still
  // write the buffer, and before the request reads as finished.
  if (errorText != nullptr) {
    std::snprintf(record->errorBuffer, sizeof(record->errorBuffer), "%s", errorText);
  }
  record->result = result;
  record->flags &= ~HttpRequestData::kInMulti;
  record->flags |= HttpRequestData::kFinished;
  if (record->completeFunction != nullptr) {
    // Queued only when a completion function is set, with the data as it stands now.
    mCompletions.push_back({record, record->completeFunction, record->completeData});
  }
}

// Waiting lets go of mLock so the request thread can apply the handover; the result matters only
// for an add.
CURLMcode anyHttpRequest::handOver(MutexLock& lock, Handover::Kind kind, HttpRequestData* record) {
  Handover handover{kind, record};
  mHandovers.push_back(&handover);
  curl_multi_wakeup(mMulti);
  while (!handover.done) lock.wait(mChanged);
  return handover.result;
}

void anyHttpRequest::runCompletions() {
  MutexLock lock(mLock);
  while (!mCompletions.empty()) {
    // Copied before the lock is let go, as deleteRequest may erase queue entries meanwhile.
    const Completion completion = mCompletions.front();
    mCompletions.pop_front();
    // Lets deleteRequest on another thread wait until this completion has returned.
    mRunningCompletion = completion.record;
    lock.unlock();
    completion.function(completion.data);
    lock.lock();
    mRunningCompletion = nullptr;
    mChanged.notify_all();
  }
}

bool anyHttpRequest::onRequestThread() const {
  return tManagerOfThisThread == this;
}

namespace anyPlatform {

namespace {

// What call gives on the manager, or fallback while there is none: without a
// manager no request exists.
template <class Call>
auto withManager(Call call, decltype(call(std::declval<anyHttpRequest&>())) fallback) {
  // Never creates the manager: with none made, no request can exist.
  anyHttpRequest* manager = anyHttpRequest::instance(false);
  return manager != nullptr ? call(*manager) : fallback;
}

}  // namespace

void* createHttpSocket() {
  // The first create makes the manager; createRequest can still return null.
  return anyHttpRequest::instance(true)->createRequest();
}

void deleteHttpSocket(void* socket) {
  if (anyHttpRequest* manager = anyHttpRequest::instance(false)) manager->deleteRequest(socket);
}

bool setHttpSocketOption(void* socket, HttpSocketOptionType type, bool value) {
  return withManager(
      [&](anyHttpRequest& manager) { return manager.setRequestOption(socket, type, value); },
      false);
}

bool setHttpSocketOption(void* socket, HttpSocketOptionType type, uint32_t value) {
  return withManager(
      [&](anyHttpRequest& manager) { return manager.setRequestOption(socket, type, value); },
      false);
}

bool setHttpSocketOption(void* socket, HttpSocketOptionType type, const std::string& value) {
  return withManager(
      [&](anyHttpRequest& manager) { return manager.setRequestOption(socket, type, value); },
      false);
}

bool setHttpSocketOption(void* socket, HttpSocketOptionType type, void* value) {
  return withManager(
      [&](anyHttpRequest& manager) { return manager.setRequestOption(socket, type, value); },
      false);
}

bool performHttpSocket(void* socket) {
  return withManager([&](anyHttpRequest& manager) { return manager.performRequest(socket); },
                     false);
}

uint32_t getHttpSocketStatusCode(void* socket) {
  return withManager([&](anyHttpRequest& manager) { return manager.getStatusCode(socket); }, 0);
}

std::string getHttpSocketStatusText(void* socket) {
  return withManager([&](anyHttpRequest& manager) { return manager.getStatusText(socket); },
                     "UNKNOWN");
}

bool getHttpSocketHeader(void*, const std::string&, std::string&) {
  return false;
}

bool getAllHttpSocketHeaders(void*, std::vector<std::string>&, std::vector<std::string>&) {
  return false;
}

int32_t getHttpSocketResult(void* socket) {
  return withManager([&](anyHttpRequest& manager) { return manager.getResult(socket); }, CURLE_OK);
}

std::string getHttpSocketErrorText(void* socket) {
  return withManager([&](anyHttpRequest& manager) { return manager.getErrorText(socket); },
                     std::string());
}

int64_t getHttpSocketContentLength(void* socket) {
  return withManager([&](anyHttpRequest& manager) { return manager.getContentLength(socket); }, -1);
}

void stopHttpRequests(bool waitForThread) {
  if (anyHttpRequest* manager = anyHttpRequest::instance(false)) manager->stop(waitForThread);
}

// Returns the previous limits; the connect limit reaches only requests created later, the idle
// limit the next stall check.
HttpTimeLimits setHttpTimeLimits(HttpTimeLimits limits) {
  return {sConnectLimitMs.exchange(limits.connectMs), sIdleLimitMs.exchange(limits.idleMs)};
}

}  // namespace anyPlatform
}  // namespace ORNEL
