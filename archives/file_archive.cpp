/*
 * Maps archive operations onto files below the root. Each method that takes a name first checks
 * isNameInsideRoot and, if the name is outside, returns null or does nothing, then works on
 * buildFilePath of the name. traverseFiles packs the archive, the caller's callback and its
 * context into a TraverseState so the platform traversal's entry callback can pass each entry on.
 */
#include "archives/file_archive.h"

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/platform/paths.h"
#include "framework/platform/traversal.h"

namespace ORNEL {
namespace {

struct TraverseState {
  IArchive* archive;
  ArchiveTraverseCallback callback;
  void* context;
};

void forwardEntry(const TFileFinderData<char>& entry, void* userData) {
  const auto* state = static_cast<const TraverseState*>(userData);
  state->callback(state->archive, entry, state->context);
}

}  // namespace

FileArchive::FileArchive(const std::string& root) : TArchive(root) {}

void FileArchive::traverseFiles(const std::string& path, ArchiveTraverseCallback callback,
                                void* context) {
  // A null callback or a path outside the root reports nothing.
  if (!isNameInsideRoot(path) || callback == nullptr) return;
  TraverseState state{this, callback, context};
  Platform::traverseFiles(buildFilePath(path), &forwardEntry, &state);
}

bool FileArchive::removeAll() {
  if (!isRemovableRoot(getRoot())) {
    // Nothing is deleted, and the refusal is logged as an error.
    logger()->outputString(Error, "Remove all files of archive root '{0}' refused", getRoot());
    return false;
  }
  return Platform::cleanDirectory(getRoot().c_str());
}

PassRefPtr<IStreamReader> FileArchive::loadResource(const std::string& name) {
  if (!isNameInsideRoot(name)) return nullptr;
  return getFactory()->createStreamReaderFromFile(buildFilePath(name));
}

PassRefPtr<IStreamWriter> FileArchive::createResource(const std::string& name) {
  if (!isNameInsideRoot(name)) return nullptr;
  return getFactory()->createStreamWriterFromFile(buildFilePath(name));
}

bool FileArchive::isRemovableRoot(const std::string& root) {
  // Cleaning the working directory, anything that contains it, or the
  // file-system root would take unrelated data with it.
  const std::string cleaned = Platform::cleanupPath(root, false);
  // The loop returns true at the first part that is not "..". "data/cache" passes at "data", while
  // "../.." has only ".." parts and falls through to false.
  for (const std::string& part : Platform::splitString(cleaned.c_str(), "/")) {
    if (part != "..") return true;
  }
  return false;
}

}  // namespace ORNEL
