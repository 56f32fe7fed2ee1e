#include "archives/store_files.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "framework/entry_points.h"
#include "framework/platform/directories.h"
#include "framework/platform/files.h"

namespace ORNEL {

namespace {

constexpr const char* kSideFileName = "file";
constexpr const char* kAsideSuffix = ".old";

size_t lastSeparator(const std::string& path) {
  return path.find_last_of("/\\");
}

std::string leafOf(const std::string& path) {
  const size_t separator = lastSeparator(path);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// The text before the last separator; empty when there is none.
std::string parentOf(const std::string& path) {
  const size_t separator = lastSeparator(path);
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

bool exists(const std::string& path) {
  return Platform::isFile(path.c_str());
}

// The levels of directory, from itself upwards, that do not exist: those a
// store that writes below it makes.
std::vector<std::string> missingLevels(std::string directory) {
  std::vector<std::string> missing;
  while (!directory.empty() && !exists(directory)) {
    missing.push_back(directory);
    directory = parentOf(directory);
  }
  return missing;
}

// Side directories are told apart by a number drawn from one counter of the
// process, so stores on several threads, and archives on one root, never
// pick the same one.
std::atomic<uint32_t> sSideNumber{0};

}  // namespace

StoreFiles::StoreFiles(std::string path, std::vector<std::string> earlier)
    : mPath(std::move(path)), mEarlier(std::move(earlier)) {}

std::string StoreFiles::begin(bool singleFile) {
  mSingleFile = singleFile;
  if (!replaces()) {
    mMissing = missingLevels(singleFile ? parentOf(mPath) : mPath);
    return mPath;
  }
  // Beside the resource, so the moves stay on one file system; its parent
  // exists, since the earlier files are there.
  for (;;) {
    const std::string side =
        fmt::format("{0}.~{1:x}", mPath, sSideNumber.fetch_add(1, std::memory_order_relaxed));
    if (exists(side)) continue;
    if (!Platform::createDirectory(side.c_str())) {
      logger()->outputString(
          Error, "Encrypt resource from stream failed, due to create '{0}' failed", side);
      return std::string();
    }
    mSide = side;
    return singleFile ? mSide + "/" + kSideFileName : mSide;
  }
}

std::string StoreFiles::asideOf(const std::string& file) const {
  return mSide + "/" + leafOf(file) + kAsideSuffix;
}

std::string StoreFiles::placeOf(const std::string& written) const {
  return mSingleFile ? mPath : mPath + "/" + leafOf(written);
}

bool StoreFiles::move(const std::string& from, const std::string& to) {
  if (!Platform::renameFile(from.c_str(), to.c_str())) {
    logger()->outputString(
        Error, "Encrypt resource from stream failed, due to move '{0}' to '{1}' failed", from, to);
    return false;
  }
  mDone.push_back(Done{Step::Moved, to, from});
  return true;
}

bool StoreFiles::changeDirectory(Step step) {
  const bool removing = step == Step::RemovedDirectory;
  const bool changed = removing ? Platform::removeDirectory(mPath.c_str())
                                : Platform::createDirectory(mPath.c_str());
  if (!changed) {
    logger()->outputString(Error,
                           "Encrypt resource from stream failed, due to {0} directory '{1}' failed",
                           removing ? "remove" : "create", mPath);
    return false;
  }
  mDone.push_back(Done{step, mPath, std::string()});
  return true;
}

bool StoreFiles::commit(const std::vector<std::string>& written) {
  if (!replaces()) return true;
  for (const std::string& file : mEarlier) {
    if (!move(file, asideOf(file))) return false;
  }
  // The directory of the earlier block files goes where a single file is to
  // stand; a directory of block files is made where a single file stood.
  // Either way, whatever else stands there (another resource's files below
  // it) makes the move fail.
  const bool directoryThere = Platform::isDirectory(mPath.c_str());
  if (mSingleFile && directoryThere && !changeDirectory(Step::RemovedDirectory)) return false;
  if (!mSingleFile && !directoryThere && !changeDirectory(Step::MadeDirectory)) return false;
  for (const std::string& file : written) {
    if (!move(file, placeOf(file))) return false;
  }
  return true;
}

void StoreFiles::takeBack() {
  for (auto done = mDone.rbegin(); done != mDone.rend(); ++done) {
    bool undone = false;
    switch (done->step) {
      case Step::Moved:
        undone = Platform::renameFile(done->path.c_str(), done->from.c_str());
        break;
      case Step::MadeDirectory:
        undone = Platform::removeDirectory(done->path.c_str());
        break;
      case Step::RemovedDirectory:
        undone = Platform::createDirectory(done->path.c_str());
        break;
    }
    if (!undone) {
      logger()->outputString(Error,
                             "Encrypt resource from stream failed, due to put back '{0}' failed",
                             done->step == Step::Moved ? done->from : done->path);
    }
  }
  mDone.clear();
}

std::vector<std::string> StoreFiles::discard(const std::vector<std::string>& written) {
  takeBack();
  for (const std::string& file : written) Platform::removeFile(file.c_str());
  if (!replaces()) {
    // A directory of block files that stood before (it holds other
    // resources) stays with them.
    return std::move(mMissing);
  }
  // An earlier file that could not be put back stays in the side directory,
  // which then stays too.
  if (!mSide.empty()) Platform::removeDirectory(mSide.c_str());
  return {};
}

void StoreFiles::finish() {
  if (!replaces()) return;
  for (const std::string& file : mEarlier) Platform::removeFile(asideOf(file).c_str());
  Platform::removeDirectory(mSide.c_str());
}

StoreDirectories::Writing::Writing(StoreDirectories& directories) : mDirectories(directories) {
  mDirectories.enter();
}

StoreDirectories::Writing::~Writing() {
  mDirectories.leave(std::move(mLevels));
}

void StoreDirectories::enter() {
  ThreadLock::Guard guard(mLock);
  ++mWriting;
}

void StoreDirectories::leave(std::vector<std::string> levels) {
  ThreadLock::Guard guard(mLock);
  mToRemove.insert(mToRemove.end(), levels.begin(), levels.end());
  if (--mWriting != 0 || mToRemove.empty()) return;
  // No store is writing, and none starts while the lock is held. A level
  // below another has a longer path, so the deepest go first; a level that
  // another store filled meanwhile is not empty and stays.
  std::sort(mToRemove.begin(), mToRemove.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& level : mToRemove) Platform::removeDirectory(level.c_str());
  mToRemove.clear();
}

}  // namespace ORNEL
