// Lock contracts the compiler checks. Clang's thread-safety analysis
// (-Wthread-safety) reads these attributes and warns where a guarded member
// is touched without its lock, where a function that requires a lock is
// called without it, and where a lock is left or taken twice. Other
// compilers (gcc, mingw-w64) see empty macros.
//
// A lock type is marked CAPABILITY, its scoped holder SCOPED_CAPABILITY, and
// the functions that take and let go of it ACQUIRE and RELEASE. Members say
// which lock guards them (GUARDED_BY, or PT_GUARDED_BY for what a pointer
// points at); functions say which locks their caller must hold (REQUIRES) or
// must not hold (EXCLUDES). NO_THREAD_SAFETY_ANALYSIS turns the check off for
// one function whose locking the analysis cannot follow; every use says why.
#pragma once

#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(capability)
#define CORE_THREAD_ANNOTATION(x) __attribute__((x))
#endif
#endif

#ifndef CORE_THREAD_ANNOTATION
#define CORE_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks; name is "mutex" for ours.
#define CAPABILITY(name) CORE_THREAD_ANNOTATION(capability(name))

// A class that holds a lock for its lifetime (a guard).
#define SCOPED_CAPABILITY CORE_THREAD_ANNOTATION(scoped_lockable)

// The member is read and written only with the lock held.
#define GUARDED_BY(lock) CORE_THREAD_ANNOTATION(guarded_by(lock))

// What the pointer member points at is read and written only with the lock
// held; the pointer itself is not guarded.
#define PT_GUARDED_BY(lock) CORE_THREAD_ANNOTATION(pt_guarded_by(lock))

// Lock order: this lock is taken before, or after, the ones named.
#define ACQUIRED_BEFORE(...) CORE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) CORE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// The caller holds the locks, and still holds them on return.
#define REQUIRES(...) CORE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))

// The function takes the locks (this object's own lock when none is named)
// and returns holding them.
#define ACQUIRE(...) CORE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))

// The function lets go of locks the caller held.
#define RELEASE(...) CORE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

// The function takes the locks only when it returns the given value.
#define TRY_ACQUIRE(...) CORE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// The caller must not hold the locks: the function takes them itself.
#define EXCLUDES(...) CORE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function checks at run time that the lock is held, and tells the
// analysis so.
#define ASSERT_CAPABILITY(lock) CORE_THREAD_ANNOTATION(assert_capability(lock))

// The function returns a reference to the lock named.
#define RETURN_CAPABILITY(lock) CORE_THREAD_ANNOTATION(lock_returned(lock))

// The function's body is not checked.
#define NO_THREAD_SAFETY_ANALYSIS CORE_THREAD_ANNOTATION(no_thread_safety_analysis)
