// Switches the calling thread's locale for the length of a scope, leaving the
// process-wide locale alone, so that conversions on one thread never race with
// the character functions of another. Per-system body.
#pragma once

namespace ORNEL {
namespace Platform {

// A scope during which the calling thread uses one of two fixed locales. The
// locale objects are made once per process, on first use, and never freed.
// An object belongs to the thread that made it; not copyable.
class ScopedThreadLocale {
 public:
  enum Kind {
    // The character-type locale that the environment names (LC_ALL, LC_CTYPE,
    // LANG), so multibyte text is the environment's encoding.
    kEnvironmentCtype,
    // The "C" locale in every category: fixed English names for time texts.
    kClassic,
  };

  explicit ScopedThreadLocale(Kind kind);
  ScopedThreadLocale(const ScopedThreadLocale&) = delete;
  ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;
  ~ScopedThreadLocale();

 private:
  // The thread's locale before the scope (a locale_t), restored at its end;
  // null when no switch took place.
  void* mPrevious = nullptr;
};

}  // namespace Platform
}  // namespace ORNEL
