#include <windows.h>

#include <cstdint>

#include "framework/platform/file_hooks.h"

namespace ORNEL {
namespace Platform {

uint32_t onWriteWholeFile(const char* path, const void* data, uint32_t size) {
  constexpr uint32_t kError = 0xFFFFFFFF;
  if (!path || (!data && size != 0)) return kError;
  // One open, the writes and one close, as the POSIX body does.
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kError;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t written = 0;
  while (written < size) {
    DWORD count = 0;
    if (!WriteFile(file, bytes + written, size - written, &count, nullptr) || count == 0) break;
    written += count;
  }
  // A close that fails may have lost what the writes handed over.
  if (!CloseHandle(file) && written == size) written = 0;
  return written;
}

}  // namespace Platform
}  // namespace ORNEL
