// Default bodies of the host callbacks and the wrappers that call them.
//
// A host replaces a callback by defining a function of the same name. On
// Linux the library reaches the callbacks through their symbols: the bodies
// below are weak, so no compiler binds a call to them inside the library, and
// the link keeps exactly these names preemptible, so a host's definitions win
// over them. Every other call between the library's own functions stays
// inside the library.
#include <charconv>
#include <cstdio>

#include "hostutil/corekit_hostutil.h"
#include "hostutil/host_system.h"
#include "hostutil/hostutil_visibility.h"

namespace {

// printf's "%d\n", written without the C library's formatting, which the
// Windows library would otherwise bring in with its start-up needs.
void printNumberLine(int value) {
  char line[16];
  char* end = std::to_chars(line, line + sizeof(line) - 1, value).ptr;
  *end++ = '\n';
  std::fwrite(line, 1, static_cast<size_t>(end - line), stdout);
}

}  // namespace

extern "C" {

HOSTUTIL_REPLACEABLE void __exit(int code) {}

HOSTUTIL_REPLACEABLE void* _malloc(int size) {
  return size < 0 ? nullptr : hostutil::heapAllocate(static_cast<size_t>(size));
}

HOSTUTIL_REPLACEABLE void _free(void* block) {
  hostutil::heapFree(block);
}

HOSTUTIL_REPLACEABLE void _consoleLog(const char* text, int length) {
  std::puts(text);
}

HOSTUTIL_REPLACEABLE void _consoleNumber(int value) {
  printNumberLine(value);
}

HOSTUTIL_REPLACEABLE void _consoleBuffer(int value) {
  printNumberLine(value);
}

HOSTUTIL_REPLACEABLE void _runScript(const char* text, int length) {}

void consoleNumber(int value) {
  _consoleNumber(value);
}

void consoleBuffer(int value) {
  _consoleBuffer(value);
}

void consoleLog(const char* text) {
  _consoleLog(text, stringLength(text));
}

void runScript(const char* text) {
  _runScript(text, stringLength(text));
}

void eval(const char* text) {
  runScript(text);
}

}  // extern "C"
