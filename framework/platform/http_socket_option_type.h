// The names of the HTTP request options, numbered in the order of
// COREKIT_HTTP_SOCKET_OPTIONS (framework/platform/http_socket_option_list.h);
// anyHelper::toCURLOption gives an option's libcurl number.
//
// Some names (TCP_NODELAY, TCP_KEEPIDLE, ...) are also macros of the socket
// headers, so this header must not be included after <netinet/tcp.h> or the
// Windows socket headers.
#pragma once

#include <cstdint>

#include "framework/platform/http_socket_option_list.h"

namespace ORNEL {

#define COREKIT_HTTP_OPTION_VALUE(name, number) name,
enum class HttpSocketOptionType : uint32_t {
  COREKIT_HTTP_SOCKET_OPTIONS(COREKIT_HTTP_OPTION_VALUE)
};
#undef COREKIT_HTTP_OPTION_VALUE

// One past the last value.
#define COREKIT_HTTP_OPTION_COUNT(name, number) +1
inline constexpr uint32_t kHttpSocketOptionTypeCount =
    0 COREKIT_HTTP_SOCKET_OPTIONS(COREKIT_HTTP_OPTION_COUNT);
#undef COREKIT_HTTP_OPTION_COUNT

}  // namespace ORNEL
