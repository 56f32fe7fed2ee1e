#include "archives/http_downloader.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "archives/encrypted_downloader_notifier.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/markup_interface.h"
#include "framework/platform/http_requests.h"
#include "framework/platform/paths.h"
#include "framework/platform/string_helpers.h"
#include "framework/platform/urls.h"

namespace ORNEL {

namespace {

using Option = HttpSocketOptionType;

bool sameText(const std::string& text, const char* word) {
  return Platform::compareString(text.c_str(), word, true) == 0;
}

// A method name HTTP allows: one token of its characters.
bool isMethodToken(const std::string& method) {
  // Constant, so that no guard of a local static comes with it.
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

// Whether header lines (one a line) hold a Range header.
bool asksForRange(const std::string& headers) {
  for (const std::string& line : Platform::splitString(headers.c_str(), "\n")) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos && sameText(line.substr(0, colon), "Range")) return true;
  }
  return false;
}

// A status whose body is the resource asked for: a 2xx, but a 206 (part of
// the resource) only when the request asked for a range.
bool isSuccess(const HttpDownloader::TaskData& task, uint32_t status) {
  return status >= 200 && status <= 299 && (status != 206 || task.rangeAsked);
}

void* asPointer(void* value) {
  return value;
}

template <class F>
void* functionPointer(F* function) {
  return reinterpret_cast<void*>(function);
}

HttpDownloader::TaskData* taskOf(void* record) {
  return static_cast<HttpDownloader::TaskData*>(record);
}

// The notifier of a task with a reference held for one call, or null.
RefPtr<IDownloaderNotifier> notifierOf(void* record) {
  return RefPtr<IDownloaderNotifier>(taskOf(record)->notifier);
}

// The decrypting notifier tells plain data from a packed stream sooner when
// it knows how long the body will be. The downloader never asks libcurl to
// decode the body, so the announced length is that of the bytes it passes on.
void announceLength(void* request, IDownloaderNotifier* notifier) {
  auto* decrypting = dynamic_cast<EncryptedDownloaderNotifier*>(notifier);
  if (decrypting == nullptr) return;
  const int64_t length = Platform::getHttpSocketContentLength(request);
  if (length >= 0) decrypting->expectLength(static_cast<uint64_t>(length));
}

}  // namespace

HttpDownloader::HttpDownloader(const std::string& rootPath) : TDownloader(rootPath) {}

HttpDownloader::~HttpDownloader() {
  std::map<uint32_t, std::shared_ptr<TaskData>> tasks;
  {
    ThreadLock::Guard guard(mLock);
    tasks.swap(mTasks);
  }
  // Outside the lock: deleting a request waits for its completion if that
  // runs right now, and the completion takes the lock.
  for (auto& [id, task] : tasks) {
    Platform::deleteHttpSocket(task->request);
    if (task->notifier != nullptr) task->notifier->release();
    task->notifier = nullptr;
  }
}

uint32_t HttpDownloader::loadResource(const std::string& url, IDownloaderNotifier* notifier,
                                      void* context) {
  return loadResource("GET", url, std::string(), notifier, context);
}

uint32_t HttpDownloader::loadResourceHeader(const std::string& url, IDownloaderNotifier* notifier,
                                            void* context) {
  return loadResource("HEAD", url, std::string(), notifier, context);
}

uint32_t HttpDownloader::send(const std::string& method, const std::string& url,
                              const std::string& body, IDownloaderNotifier* notifier,
                              void* context) {
  // A request without a method is a GET.
  return loadResource(method.empty() ? std::string("GET") : method, url, body, notifier, context);
}

void HttpDownloader::waitForComplete(uint32_t taskId) {
  std::shared_ptr<TaskData> task;
  {
    ThreadLock::Guard guard(mLock);
    task = getTaskData(taskId);
  }
  if (!task) return;
  // The event is set under the lock once the notifier has heard the end; it
  // stays set, so a second waiter of the same task wakes too and then finds
  // the task gone.
  task->done.wait(SignalEvent::kInfinite);
  deleteTaskData(task);
}

uint32_t HttpDownloader::getPort() {
  return mPort;
}

void HttpDownloader::setPort(uint32_t port) {
  mPort = port;
}

void HttpDownloader::enable(uint32_t state, bool enabled) {
  mState = enabled ? (mState | state) : (mState & ~state);
}

bool HttpDownloader::isEnabled(uint32_t state) {
  return (mState & state) == state;
}

void HttpDownloader::setRequestHeaders(const std::string& headers) {
  mRequestHeaders = headers;
}

std::string HttpDownloader::buildUrl(const std::string& path) const {
  if (Platform::isRemoteUrl(path) || path.compare(0, 2, "./") == 0) {
    return path;
  }
  const char* scheme = (mState & UseHttps) ? "https://" : "http://";
  return scheme + Platform::buildFilePath(mRootPath, path);
}

uint32_t HttpDownloader::loadResource(const std::string& method, const std::string& url,
                                      const std::string& body, IDownloaderNotifier* notifier,
                                      void* context) {
  std::shared_ptr<TaskData> task = createTaskData(notifier, context);
  if (!task) {
    logger()->outputString(Error, "Start HTTP request '{0}' failed, due to no request can be made",
                           Platform::withoutUserInfo(buildUrl(url)));
    return 0;
  }
  if (!setUpRequest(*task, method, url, body)) {
    deleteTaskData(task);
    return 0;
  }
  if (!Platform::performHttpSocket(task->request)) {
    logger()->outputString(Error, "Start HTTP request '{0}' failed, due to it cannot start",
                           Platform::withoutUserInfo(buildUrl(url)));
    deleteTaskData(task);
    return 0;
  }
  return task->id;
}

std::shared_ptr<HttpDownloader::TaskData> HttpDownloader::createTaskData(
    IDownloaderNotifier* notifier, void* context) {
  void* request = Platform::createHttpSocket();
  if (request == nullptr) return nullptr;
  auto task = std::make_shared<TaskData>();
  task->request = request;
  task->context = context;
  task->owner = this;
  task->notifier = notifier;
  if (notifier != nullptr) notifier->addRef();
  ThreadLock::Guard guard(mLock);
  // 0 means "not started": the counter skips it when it wraps.
  if (mNextTaskId == 0) mNextTaskId = 1;
  task->id = mNextTaskId++;
  mTasks.emplace(task->id, task);
  return task;
}

bool HttpDownloader::setUpRequest(TaskData& task, const std::string& method, const std::string& url,
                                  const std::string& body) {
  void* request = task.request;
  const std::string fullUrl = buildUrl(url);
  const char* failed = nullptr;
  auto check = [&](bool ok, const char* what) {
    if (!ok && failed == nullptr) failed = what;
  };

  // The method goes out as named, in capitals, with the body when there is
  // one. libcurl sends a POST for a body, a HEAD for NOBODY and a GET
  // otherwise; any other method is named to it. HEAD asks for no body back,
  // so the transfer ends with the headers. A POST or a PATCH without a body
  // sends an empty one rather than having libcurl ask for one through the
  // read callback.
  if (!isMethodToken(method)) {
    logger()->outputString(Error, "Start HTTP request '{0}' failed, due to the method is invalid",
                           Platform::withoutUserInfo(fullUrl));
    return false;
  }
  const std::string name = Platform::toUppercase(method.c_str());
  const bool head = name == "HEAD";
  const bool hasBody = !body.empty() || name == "POST" || name == "PATCH";
  const char* implied = hasBody ? "POST" : head ? "HEAD" : "GET";
  // Before the body: NOBODY set after it would drop it.
  if (head) check(Platform::setHttpSocketOption(request, Option::NOBODY, true), "NOBODY");
  if (name == "POST") {
    check(Platform::setHttpSocketOption(request, Option::POST, true), "POST");
  } else if (name == "PATCH") {
    check(Platform::setHttpSocketOption(request, Option::PATCH, true), "PATCH");
  } else if (name != implied) {
    check(Platform::setHttpSocketOption(request, Option::CUSTOMREQUEST, name), "CUSTOMREQUEST");
  }
  if (hasBody) {
    check(Platform::setHttpSocketOption(request, Option::POSTFIELDS, body), "POSTFIELDS");
  }
  task.rangeAsked = asksForRange(mRequestHeaders);
  check(Platform::setHttpSocketOption(request, Option::URL, fullUrl), "URL");
  if (mPort != 0) check(Platform::setHttpSocketOption(request, Option::PORT, mPort), "PORT");
  check(Platform::setHttpSocketOption(request, Option::HTTPHEADER, mRequestHeaders), "HTTPHEADER");
  check(Platform::setHttpSocketOption(request, Option::NOSIGNAL, true), "NOSIGNAL");
  check(Platform::setHttpSocketOption(request, Option::FOLLOWLOCATION, true), "FOLLOWLOCATION");
  void* record = asPointer(&task);
  const std::pair<Option, void*> callbacks[] = {
      {Option::WRITEDATA, record},  {Option::WRITEFUNCTION, functionPointer(&onWriteCallback)},
      {Option::READDATA, record},   {Option::READFUNCTION, functionPointer(&onReadCallback)},
      {Option::HEADERDATA, record}, {Option::HEADERFUNCTION, functionPointer(&onHeaderCallback)},
  };
  for (const auto& [option, value] : callbacks) {
    check(Platform::setHttpSocketOption(request, option, value), "callback");
  }
  check(Platform::setHttpSocketOption(request, Option::NOPROGRESS, false), "NOPROGRESS");
  const std::pair<Option, void*> moreCallbacks[] = {
      {Option::PROGRESSDATA, record},
      {Option::PROGRESSFUNCTION, functionPointer(&onProgressCallback)},
      {Option::DEBUGDATA, record},
      {Option::DEBUGFUNCTION, functionPointer(&onDebugCallback)},
      {Option::COMPLETEDATA, record},
      {Option::COMPLETEFUNCTION, functionPointer(&onCompleteCallback)},
  };
  for (const auto& [option, value] : moreCallbacks) {
    check(Platform::setHttpSocketOption(request, option, value), "callback");
  }
  if (failed != nullptr) {
    logger()->outputString(Error, "Start HTTP request '{0}' failed, due to option {1} is refused",
                           Platform::withoutUserInfo(fullUrl), failed);
    return false;
  }
  return true;
}

std::shared_ptr<HttpDownloader::TaskData> HttpDownloader::getTaskData(uint32_t taskId) {
  auto found = mTasks.find(taskId);
  return found == mTasks.end() ? nullptr : found->second;
}

void HttpDownloader::deleteTaskData(std::shared_ptr<TaskData> task) {
  {
    ThreadLock::Guard guard(mLock);
    auto found = mTasks.find(task->id);
    // Another waiter, or the destructor, has it already.
    if (found == mTasks.end() || found->second != task) return;
    mTasks.erase(found);
  }
  // Once this returns no callback of the request runs any more, its
  // completion included, so the notifier can go.
  Platform::deleteHttpSocket(task->request);
  if (task->notifier != nullptr) task->notifier->release();
  task->notifier = nullptr;
}

size_t HttpDownloader::onWriteCallback(char* data, size_t size, size_t count, void* record) {
  const size_t length = size * count;
  RefPtr<IDownloaderNotifier> notifier = notifierOf(record);
  if (!notifier) return length;
  TaskData* task = taskOf(record);
  const uint32_t status = Platform::getHttpSocketStatusCode(task->request);
  // A 2xx body goes to onRecv, the body of a status of 400 or more to
  // onError. That of any other final status (a 1xx such as 101, a 3xx that
  // was not followed) is no resource and is dropped: the completion reports
  // the status. libcurl hands over at most CURL_MAX_WRITE_SIZE bytes at a
  // time; the loop only keeps the 32-bit lengths of the notifier honest.
  for (size_t done = 0; done < length;) {
    const auto piece = static_cast<uint32_t>(std::min<size_t>(length - done, UINT32_MAX));
    const auto* bytes = reinterpret_cast<const uint8_t*>(data + done);
    if (isSuccess(*task, status)) {
      if (!task->bodyStarted) {
        task->bodyStarted = true;
        announceLength(task->request, notifier.get());
      }
      std::vector<std::string> names;
      std::vector<std::string> values;
      if (Platform::getAllHttpSocketHeaders(task->request, names, values)) {
        RefPtr<IMarkupObject> headers = getFactory()->createJSONObject();
        RefPtr<IMarkupNode> root = headers->getRoot();
        for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
          root->addAttributeAsString(names[i], values[i]);
        }
        notifier->onHeader(headers->toText().toString(), task->context);
      }
      notifier->onRecv(bytes, piece, task->context);
    } else if (status > 399) {
      notifier->onError(bytes, piece, status, Platform::getHttpSocketStatusText(task->request),
                        task->context);
      task->errorDelivered = true;
    }
    done += piece;
  }
  return length;
}

size_t HttpDownloader::onReadCallback(char*, size_t, size_t, void*) {
  // Bodies are given whole with the request: there is nothing more to send.
  return 0;
}

size_t HttpDownloader::onHeaderCallback(char*, size_t size, size_t count, void*) {
  return size * count;
}

int HttpDownloader::onProgressCallback(void*, double, double, double, double) {
  return 0;
}

int HttpDownloader::onDebugCallback(void*, int, char*, size_t, void*) {
  return 0;
}

void HttpDownloader::onCompleteCallback(void* record) {
  TaskData* task = taskOf(record);
  HttpDownloader* owner = task->owner;
  const uint32_t id = task->id;
  const int32_t result = Platform::getHttpSocketResult(task->request);
  const uint32_t status = Platform::getHttpSocketStatusCode(task->request);
  CompleteTaskCallback callback;
  void* callbackContext;
  {
    ThreadLock::Guard guard(owner->mLock);
    if (IDownloaderNotifier* notifier = task->notifier) {
      // A failure is told as a failure, even when no byte of it arrived: a
      // transfer that failed, or a final status other than 2xx whose body
      // has not gone to onError already.
      if (result != 0) {
        notifier->onError(nullptr, 0, status, Platform::getHttpSocketErrorText(task->request),
                          task->context);
      } else if (!isSuccess(*task, status) && !task->errorDelivered) {
        notifier->onError(nullptr, 0, status, Platform::getHttpSocketStatusText(task->request),
                          task->context);
      }
      notifier->onComplete(task->context);
    }
    task->done.set();
    callback = owner->mCompleteTaskCallback;
    callbackContext = owner->mCompleteTaskContext;
  }
  // Neither the task nor the downloader is touched after this: the callback
  // may give up the downloader's last reference.
  if (callback != nullptr) callback(id, callbackContext);
}

}  // namespace ORNEL
