#include <cstdint>

#include "framework/platform/posix/any_http_request.h"

namespace ORNEL {
namespace anyHelper {

namespace {

// The libcurl number of every HttpSocketOptionType value, by value.
#define COREKIT_HTTP_OPTION_NUMBER(name, number) number,
constexpr uint16_t kCurlOptions[kHttpSocketOptionTypeCount] = {
    COREKIT_HTTP_SOCKET_OPTIONS(COREKIT_HTTP_OPTION_NUMBER)};
#undef COREKIT_HTTP_OPTION_NUMBER

}  // namespace

uint32_t toCURLOption(HttpSocketOptionType type) {
  const auto index = static_cast<uint32_t>(type);
  return index < kHttpSocketOptionTypeCount ? kCurlOptions[index] : kHttpOwnOptionNumber;
}

}  // namespace anyHelper
}  // namespace ORNEL
