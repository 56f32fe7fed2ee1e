/* Compiled as strict C99 by the build (never run): hosts written in C include
 * the host utility library's header, so it must stay a C header. */
#include "hostutil/corekit_hostutil.h"

int corekit_hostutil_header_check(void);

int corekit_hostutil_header_check(void) {
  JSONToken node = {0};
  const uint32_t codes[] = {0};
  return node.token == 0 && psnip_cpu_feature_check_many(codes) ? JSON_ARRAY : JSON_UNDEFINED;
}
