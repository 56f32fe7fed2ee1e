/*
 * Holds the one file operations table that the front-ends call through. It is filled with this
 * system's hooks at constant initialisation, so it works before any start-up code runs.
 * fileOperations hands out that table, where tests store their own bodies; resetFileOperations
 * puts every hook back.
 */
#include "framework/platform/file_operations.h"

#include "framework/platform/file_hooks.h"

namespace ORNEL {
namespace Platform {

namespace {

// Constant-initialised: the table holds the hooks before any code of the
// library runs, its load hook included.
FileOperations sOperations{&onOpenFile,       &onCloseFile,  &onSeekFile,
                           &onReadFile,       &onWriteFile,  &onFlushFile,
                           &onWriteWholeFile, &onRenameFile, &onMoveDirectory};

}  // namespace

FileOperations& fileOperations() {
  return sOperations;
}

void resetFileOperations() {
  // Release stores pair with the front-ends' acquire loads, so any thread that loads a restored
  // entry calls the system's hook.
  sOperations.open.store(&onOpenFile, std::memory_order_release);
  sOperations.close.store(&onCloseFile, std::memory_order_release);
  sOperations.seek.store(&onSeekFile, std::memory_order_release);
  sOperations.read.store(&onReadFile, std::memory_order_release);
  sOperations.write.store(&onWriteFile, std::memory_order_release);
  sOperations.flush.store(&onFlushFile, std::memory_order_release);
  sOperations.writeWholeFile.store(&onWriteWholeFile, std::memory_order_release);
  sOperations.rename.store(&onRenameFile, std::memory_order_release);
  sOperations.moveDirectory.store(&onMoveDirectory, std::memory_order_release);
}

}  // namespace Platform
}  // namespace ORNEL
