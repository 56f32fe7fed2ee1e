// A host program that loads coffer.dll, works and unloads it again and again,
// and writes what that cost the process: its free TLS indexes and private
// bytes. coffer_unload_host_test runs it as a child, so that every run starts
// with the library never loaded before.
//
//     coffer_cycles_host RESULTS CYCLES SOURCE TREE SERVED WORK...
//
// SOURCE is a directory that buildPackFromPath packs into TREE (and whose
// a.bin buildFileFromPathInSingleFileMode packs into TREE/single.bin);
// SERVED is a tree that holds the resource "a.bin". Each WORK is CALL@THREAD,
// CALL one of none, encryptStream, buildPackFromPath,
// buildFileFromPathInSingleFileMode and createResourceWithContract, and
// THREAD either loading (the thread that loads and unloads the library) or
// ended (a thread of the host's that makes the call and ends before
// FreeLibrary). Cycle i does the work (i mod the count of works).
//
// RESULTS gets one "name value" line each: the free TLS indexes and the
// private bytes before the first cycle (freeTlsBefore, bytesBefore), after the
// first round of works (freeTlsAfterFirstRound, bytesAfterFirstRound) and at
// the end (freeTlsAfter, bytesAfter); the cycles that found the library still
// loaded from the cycle before and got that same module from LoadLibrary
// (cyclesFoundLoaded); whether it is loaded at the end (loadedAfter). Exit
// code 0, or 2 for wrong arguments, 3 for a failed load or unload, 4 for a
// missing export, 5 for a call that failed.
//
// Before the first cycle the library is loaded and unloaded once without a
// call: the system DLLs it brings in may stay loaded with what they took
// (under Wine ucrtbase.dll stays, holding a TLS index of its own).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "packer/corekit_packer.h"
#include "support/windows/dll_host.h"

namespace {

using corekit_test::findExport;

// The TLS indexes the process can still take: all of them taken, counted and
// given back.
int freeTlsIndexes() {
  std::vector<DWORD> taken;
  for (DWORD index = TlsAlloc(); index != TLS_OUT_OF_INDEXES; index = TlsAlloc()) {
    taken.push_back(index);
  }
  for (DWORD index : taken) TlsFree(index);
  return static_cast<int>(taken.size());
}

[[noreturn]] void fail(int code, const std::string& what) {
  std::fprintf(stderr, "coffer_cycles_host: %s\n", what.c_str());
  std::fflush(stderr);
  ExitProcess(code);
}

struct Paths {
  std::string source;
  std::string tree;
  std::string served;
};

// One call of the library, on whichever thread runs it.
struct Call {
  HMODULE library;
  const Paths* paths;
  std::string name;
};

template <class F>
F exported(HMODULE library, F, const char* name) {
  F function = findExport<F>(library, name);
  if (function == nullptr) fail(4, std::string("no export ") + name);
  return function;
}
#define EXPORTED(library, name) exported(library, &::name, #name)

void encryptOnce(HMODULE library) {
  const uint8_t data[] = {'s', 'o', 'm', 'e', ' ', 'b', 'y', 't', 'e', 's'};
  const uint8_t contract[] = {'c', '-', '1'};
  CorekitPackedStream* stream =
      EXPORTED(library, encryptStream)(data, sizeof data, contract, sizeof contract, 4, 1);
  if (stream == nullptr || EXPORTED(library, getStreamSize)(stream) <= sizeof data) {
    fail(5, "encryptStream failed");
  }
  if (EXPORTED(library, freeStream)(stream) != 1) fail(5, "freeStream failed");
}

void packOnce(HMODULE library, const Paths& paths) {
  if (!EXPORTED(library, buildPackFromPath)(paths.source.c_str(), paths.tree.c_str(), nullptr, 0, 4,
                                            1, nullptr, nullptr, false)) {
    fail(5, "buildPackFromPath failed");
  }
}

void packFileOnce(HMODULE library, const Paths& paths) {
  const std::string source = paths.source + "/a.bin";
  const std::string packed = paths.tree + "/single.bin";
  if (!EXPORTED(library, buildFileFromPathInSingleFileMode)(source.c_str(), packed.c_str(), nullptr,
                                                            0, 4, 1)) {
    fail(5, "buildFileFromPathInSingleFileMode failed");
  }
}

void serveOnce(HMODULE library, const Paths& paths) {
  CorekitContractPacker* packer =
      EXPORTED(library, loadResourceContractPacker)(paths.served.c_str());
  if (packer == nullptr) fail(5, "loadResourceContractPacker failed on " + paths.served);
  // Five bytes: blocks are whole words, so the contract's block ends in
  // filler, which takes random bytes.
  const uint8_t contract[] = {'h', 'o', 's', 't', '!'};
  ResourceContract* resource =
      EXPORTED(library, createResourceWithContract)(packer, "a.bin", contract, sizeof contract);
  if (resource == nullptr ||
      EXPORTED(library, getResourceContractSize)(resource) != sizeof contract ||
      std::memcmp(EXPORTED(library, getResourceContractData)(resource), contract,
                  sizeof contract) != 0) {
    fail(5, "createResourceWithContract failed");
  }
  EXPORTED(library, freeResourceContract)(resource);
  EXPORTED(library, freeResourceContractPacker)(packer);
}

DWORD WINAPI runCall(void* argument) {
  const Call& call = *static_cast<const Call*>(argument);
  if (call.name == "encryptStream") {
    encryptOnce(call.library);
  } else if (call.name == "buildPackFromPath") {
    packOnce(call.library, *call.paths);
  } else if (call.name == "buildFileFromPathInSingleFileMode") {
    packFileOnce(call.library, *call.paths);
  } else if (call.name == "createResourceWithContract") {
    serveOnce(call.library, *call.paths);
  } else if (call.name != "none") {
    fail(2, "unknown call " + call.name);
  }
  return 0;
}

struct Work {
  std::string call;
  bool onEndedThread;
};

Work parseWork(const std::string& text) {
  const size_t at = text.find('@');
  if (at == std::string::npos) fail(2, "no @ in " + text);
  const std::string thread = text.substr(at + 1);
  if (thread != "loading" && thread != "ended") fail(2, "unknown thread " + thread);
  return Work{text.substr(0, at), thread == "ended"};
}

// Loads the library, does the work and unloads it; counts a cycle that found
// the library loaded already and got that same module.
void cycle(const std::string& dll, const Paths& paths, const Work& work, int& foundLoaded) {
  const HMODULE before = GetModuleHandleA("coffer.dll");
  const HMODULE library = LoadLibraryA(dll.c_str());
  if (library == nullptr) fail(3, "LoadLibrary failed: " + std::to_string(GetLastError()));
  if (before != nullptr && before == library) ++foundLoaded;
  Call call{library, &paths, work.call};
  if (work.onEndedThread) {
    HANDLE thread = CreateThread(nullptr, 0, runCall, &call, 0, nullptr);
    if (thread == nullptr) fail(3, "CreateThread failed");
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  } else {
    runCall(&call);
  }
  if (!FreeLibrary(library)) fail(3, "FreeLibrary failed: " + std::to_string(GetLastError()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) fail(2, "usage: RESULTS CYCLES SOURCE TREE SERVED WORK...");
  const int cycles = std::atoi(argv[2]);
  const Paths paths{argv[3], argv[4], argv[5]};
  std::vector<Work> works;
  for (int i = 6; i < argc; ++i) works.push_back(parseWork(argv[i]));
  const int round = static_cast<int>(works.size());
  if (cycles < round) fail(2, "fewer cycles than works");
  const std::string dll = corekit_test::dllBesideProgram("coffer.dll");

  int ignored = 0;
  cycle(dll, paths, Work{"none", false}, ignored);
  const int freeTlsBefore = freeTlsIndexes();
  const size_t bytesBefore = corekit_test::privateBytes();
  int foundLoaded = 0;
  int freeTlsAfterFirstRound = 0;
  size_t bytesAfterFirstRound = 0;
  for (int i = 0; i < cycles; ++i) {
    cycle(dll, paths, works[i % round], foundLoaded);
    if (i + 1 == round) {
      freeTlsAfterFirstRound = freeTlsIndexes();
      bytesAfterFirstRound = corekit_test::privateBytes();
    }
  }
  const int freeTlsAfter = freeTlsIndexes();
  const size_t bytesAfter = corekit_test::privateBytes();

  FILE* results = std::fopen(argv[1], "w");
  if (results == nullptr) fail(2, std::string("cannot write ") + argv[1]);
  std::fprintf(results,
               "freeTlsBefore %d\nfreeTlsAfterFirstRound %d\nfreeTlsAfter %d\n"
               "bytesBefore %zu\nbytesAfterFirstRound %zu\nbytesAfter %zu\n"
               "cyclesFoundLoaded %d\nloadedAfter %d\n",
               freeTlsBefore, freeTlsAfterFirstRound, freeTlsAfter, bytesBefore,
               bytesAfterFirstRound, bytesAfter, foundLoaded,
               GetModuleHandleA("coffer.dll") != nullptr ? 1 : 0);
  std::fclose(results);
  return 0;
}
