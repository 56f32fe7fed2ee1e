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
