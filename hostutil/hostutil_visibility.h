// Marks what the host utility library's sources share among themselves but
// do not export: on ELF such names stay out of the dynamic symbol table. A
// Windows build exports only what its definition file lists, so the mark is
// empty there.
#pragma once

#if defined(_WIN32)
#define HOSTUTIL_LOCAL
#else
#define HOSTUTIL_LOCAL __attribute__((visibility("hidden")))
#endif

// Marks the library's default body of a host callback, which a host replaces
// with a definition of its own. A weak definition is one the compiler (and an
// optimiser that sees the whole library) must assume can be replaced: it is
// never inlined into a caller nor called other than through its symbol, and
// the dynamic loader binds the symbol to the host's definition first. Default
// visibility alone is not enough: clang assumes by default that a function
// defined in the same file is the one that runs, and inlines it or calls it
// directly. The Windows library does not export the callbacks, so there they
// are ordinary functions.
#if defined(_WIN32)
#define HOSTUTIL_REPLACEABLE
#else
#define HOSTUTIL_REPLACEABLE __attribute__((weak))
#endif
