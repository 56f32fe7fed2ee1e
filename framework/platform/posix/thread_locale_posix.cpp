#include "framework/platform/thread_locale.h"

#include <locale.h>

namespace ORNEL {
namespace Platform {
namespace {

// Made once (thread-safe function-local statics) and kept for the life of the
// process. A failed newlocale leaves (locale_t)0, and the thread then keeps
// the locale it has, as a failed setlocale would.
locale_t environmentCtypeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  return locale;
}

locale_t classicLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

ScopedThreadLocale::ScopedThreadLocale(Kind kind) {
  const locale_t wanted = kind == kEnvironmentCtype ? environmentCtypeLocale() : classicLocale();
  if (wanted == static_cast<locale_t>(0)) return;
  const locale_t previous = uselocale(wanted);
  if (previous != static_cast<locale_t>(0)) mPrevious = previous;
}

ScopedThreadLocale::~ScopedThreadLocale() {
  if (mPrevious) uselocale(static_cast<locale_t>(mPrevious));
}

}  // namespace Platform
}  // namespace ORNEL
