// Resources requested by URL, and the notifier that receives what arrives.
#pragma once

#include <cstdint>
#include <string>

#include "framework/object_interface.h"

namespace ORNEL {

// The callbacks of one download, given with each request. Called on the HTTP
// request thread: onRecv for each chunk of a 2xx response's body, onError for
// each chunk of the body of a status of 400 or more, onComplete once when the
// transfer has ended, whatever its outcome. A download is a success when it
// ends with a 2xx status and no onError; a 204 (or any empty 2xx body) is an
// empty resource. Every other outcome reaches onError before onComplete: a
// transfer that fails (no response, cut short, too many redirects,
// cancelled, no connection made within 30 s, or 30 s in which no byte of a
// body moved: a server that stalls, or drips headers and sends no body), a
// status of 400 or more, and a final status below 400 that is not the
// resource asked for (a 1xx such as 101, a 3xx that was not followed, 304,
// or a 206 when the request headers asked for no Range: part of a resource
// is not the resource), whose body is dropped and which is told once,
// without data.
class IDownloaderNotifier : public IObject {
 public:
  // Never called by the downloader.
  virtual void onStart(void* context) = 0;
  // The response headers as a JSON object, before each chunk of a 2xx
  // response, when the request manager can list them (it lists none).
  virtual void onHeader(const std::string& headers, void* context) = 0;
  // A chunk of a response whose status is 400 or more, with the status and
  // its text; or, with no data, a failed transfer (its status, 0 when no
  // response came, and libcurl's text for the failure), or a final status
  // below 400 that is not 2xx (with its text).
  virtual void onError(const uint8_t* data, uint32_t length, uint32_t status,
                       const std::string& statusText, void* context) = 0;
  // A chunk of a 2xx response. The bytes stay valid only during the call.
  virtual void onRecv(const uint8_t* data, uint32_t length, void* context) = 0;
  virtual void onComplete(void* context) = 0;
};

class IDownloader : public IObject {};

// Starts HTTP requests as numbered tasks and hands what arrives to the
// notifier given with each. Relative paths are resolved against a root given
// at creation.
class IHttpDownloader : public IDownloader {
 public:
  enum State : uint32_t {
    UseHttps = 1,  // relative paths get "https://" instead of "http://"
  };
  using CompleteTaskCallback = void (*)(uint32_t taskId, void* context);

  virtual const std::string& getRootPath() = 0;
  // Called on the request thread after each task's completion; set it before
  // requests are started.
  virtual void setCompleteTaskCallback(CompleteTaskCallback callback, void* context) = 0;
  // A GET; the task id, or 0 when the request cannot be started.
  virtual uint32_t loadResource(const std::string& url, IDownloaderNotifier* notifier,
                                void* context) = 0;
  // Returns when the task has completed, and frees it. Returns at once for
  // an id that is no task of this downloader. Not on the request thread.
  virtual void waitForComplete(uint32_t taskId) = 0;
  virtual uint32_t getPort() = 0;
  // Port 0 keeps the URL's own. Set it before requests are started.
  virtual void setPort(uint32_t port) = 0;
  // Sets (true) or clears (false) the State bits.
  virtual void enable(uint32_t state, bool enabled) = 0;
  // True when every given bit is set.
  virtual bool isEnabled(uint32_t state) = 0;
  // Header lines for every later request, one per line.
  virtual void setRequestHeaders(const std::string& headers) = 0;
  // Asks for the headers only; the task id or 0.
  virtual uint32_t loadResourceHeader(const std::string& url, IDownloaderNotifier* notifier,
                                      void* context) = 0;
  // A request with the given method (POST, PATCH, GET, PUT, DELETE... in
  // any case; an empty method is a GET), sent as named in capitals, with the
  // body whatever the method; the body is copied. HEAD asks for the headers
  // only. A method that is no HTTP token is refused with an "Error" line.
  // The task id or 0.
  virtual uint32_t send(const std::string& method, const std::string& url, const std::string& body,
                        IDownloaderNotifier* notifier, void* context) = 0;
};

}  // namespace ORNEL
