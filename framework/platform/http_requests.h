// HTTP requests: every transfer of the process runs on one thread named
// "anyHttpRequest", started by the first request, through one process-wide
// request manager made on first use. A request handle is opaque; every
// operation accepts a null or unknown handle with a neutral result.
//
// A request is created, given its options, performed once and deleted by its
// owner. Its completion function (option COMPLETEFUNCTION with COMPLETEDATA)
// runs once on the request thread when the transfer has ended, whatever the
// outcome, without the manager's lock. The libcurl callbacks a request is
// given (write, header, progress...) run on the request thread, also without
// the manager's lock, in the middle of a transfer step: from inside them only
// the getters below may be called (performing or deleting a request there is
// refused).
// After deleteHttpSocket returns, no callback of that request runs any more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/platform/http_socket_option_type.h"

namespace ORNEL {
namespace Platform {

// The completion function of a request: gets its COMPLETEDATA.
using HttpCompleteFunction = void (*)(void* data);

// A new request; null, with an "Error" line, when libcurl cannot make one.
void* createHttpSocket();
// Cancels the transfer if it still runs and frees the request. Waits while
// the request's completion function runs on another thread.
void deleteHttpSocket(void* socket);

// Options of a request that has not been performed yet. False when the
// option does not take a value of this form, or libcurl refuses it. The text
// form copies the text; HTTPHEADER adds its non-empty lines to the request's
// header list; POSTFIELDS and COPYPOSTFIELDS copy the whole text as the body,
// its size included. PATCH with true sends the request as a PATCH.
bool setHttpSocketOption(void* socket, HttpSocketOptionType type, bool value);
bool setHttpSocketOption(void* socket, HttpSocketOptionType type, uint32_t value);
bool setHttpSocketOption(void* socket, HttpSocketOptionType type, const std::string& value);
bool setHttpSocketOption(void* socket, HttpSocketOptionType type, void* value);
// A literal would otherwise pick the bool form.
bool setHttpSocketOption(void* socket, HttpSocketOptionType type, const char* value) = delete;

// Starts the transfer on the request thread. False, with an "Error" line,
// when it cannot be started; false for a request already performed.
bool performHttpSocket(void* socket);

// The HTTP status of the response, known from its status line on; 0 before
// that and for a transfer that reached no server.
uint32_t getHttpSocketStatusCode(void* socket);
// "DONE" for 200, "NOT FOUND" for 404, "UNKNOWN" for every other status.
std::string getHttpSocketStatusText(void* socket);
// Response headers are not listed: both are always false.
bool getHttpSocketHeader(void* socket, const std::string& name, std::string& value);
bool getAllHttpSocketHeaders(void* socket, std::vector<std::string>& names,
                             std::vector<std::string>& values);
// After the completion function has been called: the libcurl result of the
// transfer (0 when it succeeded) and libcurl's text for it. A request that
// was cancelled by the manager's shut-down ends with CURLE_ABORTED_BY_CALLBACK.
int32_t getHttpSocketResult(void* socket);
std::string getHttpSocketErrorText(void* socket);
// The length of the response body as its headers announce it (Content-Length,
// which libcurl holds a transfer to: a shorter body fails it, a longer one is
// cut there), known once the headers of the response are in; -1 while it is
// not known and for a response that announces none (chunked transfer, or
// the body ends with the connection). A redirect's own length is forgotten
// when it is followed. With decoding asked for (ACCEPT_ENCODING) it is the
// length of the encoded body, not of what reaches the write function.
int64_t getHttpSocketContentLength(void* socket);

}  // namespace Platform
}  // namespace ORNEL
