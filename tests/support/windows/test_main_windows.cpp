// The main function of every Windows test executable. The tests link the
// library's objects statically, so nothing runs the DLL entry point: main
// plays the loader, as coffer.dll sees it: static objects first, then the
// dispatcher's process attach, and its process detach at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/platform/windows/dll_main_dispatch_windows.h"

int main(int argc, char** argv) {
  dllMainDispatch("packer", nullptr, DLL_PROCESS_ATTACH, nullptr);
  testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  dllMainDispatch("packer", nullptr, DLL_PROCESS_DETACH, nullptr);
  return result;
}
