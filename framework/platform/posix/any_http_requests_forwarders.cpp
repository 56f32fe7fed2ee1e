// The HTTP request operations of the platform: on every system they are the
// portable tier's, over the process-wide request manager and libcurl.
#include "framework/platform/http_requests.h"
#include "framework/platform/posix/any_platform.h"

namespace ORNEL {
namespace Platform {

// The handle returned here is the one every call below takes; anyPlatform makes the process-wide
// request manager on its first use, so this call is what starts it.
void* createHttpSocket() {
  return anyPlatform::createHttpSocket();
}

// After this the handle is gone, so no other call below may be given it again.
void deleteHttpSocket(void* socket) {
  anyPlatform::deleteHttpSocket(socket);
}

// The four setters differ only in the value's type, and the overload chosen here picks the
// matching anyPlatform setter; options can still be set only while the request has not yet been
// performed.
bool setHttpSocketOption(void* socket, HttpSocketOptionType type, bool value) {
  return anyPlatform::setHttpSocketOption(socket, type, value);
}

bool setHttpSocketOption(void* socket, HttpSocketOptionType type, uint32_t value) {
  return anyPlatform::setHttpSocketOption(socket, type, value);
}

bool setHttpSocketOption(void* socket, HttpSocketOptionType type, const std::string& value) {
  return anyPlatform::setHttpSocketOption(socket, type, value);
}

bool setHttpSocketOption(void* socket, HttpSocketOptionType type, void* value) {
  return anyPlatform::setHttpSocketOption(socket, type, value);
}

// A request is performed at most once; the transfer then runs on the manager's request thread, and
// its completion function is called there.
bool performHttpSocket(void* socket) {
  return anyPlatform::performHttpSocket(socket);
}

// The getters may be called while the transfer runs, from any thread, and also from inside the
// request's own callbacks.
uint32_t getHttpSocketStatusCode(void* socket) {
  return anyPlatform::getHttpSocketStatusCode(socket);
}

std::string getHttpSocketStatusText(void* socket) {
  return anyPlatform::getHttpSocketStatusText(socket);
}

bool getHttpSocketHeader(void* socket, const std::string& name, std::string& value) {
  return anyPlatform::getHttpSocketHeader(socket, name, value);
}

bool getAllHttpSocketHeaders(void* socket, std::vector<std::string>& names,
                             std::vector<std::string>& values) {
  return anyPlatform::getAllHttpSocketHeaders(socket, names, values);
}

int32_t getHttpSocketResult(void* socket) {
  return anyPlatform::getHttpSocketResult(socket);
}

std::string getHttpSocketErrorText(void* socket) {
  return anyPlatform::getHttpSocketErrorText(socket);
}

int64_t getHttpSocketContentLength(void* socket) {
  return anyPlatform::getHttpSocketContentLength(socket);
}

}  // namespace Platform
}  // namespace ORNEL
