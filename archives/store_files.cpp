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

// What is written beside a resource's earlier files is told apart by a
// number drawn from one counter of the process, so stores on several
// threads, and archives on one root, never pick the same one.
std::atomic<uint32_t> sSideNumber{0};

bool endsWith(const std::string& name, const std::string& end) {
  return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// True when one of names may be that of a file written with suffix, or
// moved aside with it: the store would take another's name.
bool isSuffixTaken(const std::vector<std::string>& names, const std::string& suffix) {
  return std::any_of(names.begin(), names.end(), [&suffix](const std::string& name) {
    return endsWith(name, suffix) || endsWith(name, suffix + kAsideSuffix);
  });
}

// True when path lies below directory.
bool isBelow(const std::string& path, const std::string& directory) {
  return path.size() > directory.size() && path[directory.size()] == '/' &&
         path.compare(0, directory.size(), directory) == 0;
}

}  // namespace

StoreFiles::StoreFiles(std::string path, EarlierFiles earlier)
    : mPath(std::move(path)), mEarlier(std::move(earlier)) {}

std::string StoreFiles::begin(bool singleFile) {
  mSingleFile = singleFile;
  if (!replaces()) {
    mMissing = missingLevels(singleFile ? parentOf(mPath) : mPath);
    return mPath;
  }
  for (;;) {
    const std::string suffix =
        fmt::format(".~{0:x}", sSideNumber.fetch_add(1, std::memory_order_relaxed));
    if (!singleFile && mEarlier.form != EarlierFiles::Form::File) {
      if (isSuffixTaken(mEarlier.others, suffix)) continue;
      mFileSuffix = suffix;
      return mPath;
    }
    // Next to the path, so the moves stay on one file system; its parent
    // exists, since the earlier version is there.
    const std::string side = mPath + suffix;
    const std::string aside = side + kAsideSuffix;
    if (exists(side) || exists(aside)) continue;
    if (!singleFile && !Platform::createDirectory(side.c_str())) {
      logger()->outputString(
          Error, "Encrypt resource from stream failed, due to create '{0}' failed", side);
      return std::string();
    }
    mSide = side;
    mAside = aside;
    return mSide;
  }
}

std::string StoreFiles::asideOf(const std::string& file) const {
  if (inPlace()) return file + mFileSuffix + kAsideSuffix;
  if (mEarlier.form == EarlierFiles::Form::File) return mAside;
  return mAside + "/" + leafOf(file);
}

std::string StoreFiles::placeOf(const std::string& written) const {
  if (inPlace()) return written.substr(0, written.size() - mFileSuffix.size());
  return mSingleFile ? mPath : mPath + "/" + leafOf(written);
}

bool StoreFiles::move(Step step, const std::string& from, const std::string& to) {
  const bool moved = step == Step::Moved ? Platform::renameFile(from.c_str(), to.c_str())
                                         : Platform::moveDirectory(from.c_str(), to.c_str());
  if (!moved) {
    logger()->outputString(
        Error, "Encrypt resource from stream failed, due to move '{0}' to '{1}' failed", from, to);
    return false;
  }
  mDone.push_back(Done{step, to, from});
  return true;
}

bool StoreFiles::commit(const std::vector<std::string>& written,
                        StoreDirectories::Writing& writing) {
  if (!replaces()) return true;
  mWritten = written;
  if (inPlace()) {
    for (const std::string& file : mEarlier.files) {
      if (!move(Step::Moved, file, asideOf(file))) return false;
    }
    for (const std::string& file : mWritten) {
      if (!move(Step::Moved, file, placeOf(file))) return false;
    }
    return true;
  }
  if (mEarlier.form == EarlierFiles::Form::File) return moveWhole();
  // A single file in place of a directory of block files: the directory
  // moves aside whole when it holds the earlier files alone and no other
  // store writes below it, nor has since this one started (that store's
  // files would go along).
  bool moved = false;
  if (mEarlier.form == EarlierFiles::Form::Directory &&
      writing.ifNoneBelow([this, &moved] { moved = moveWhole(); })) {
    return moved;
  }
  // Otherwise the directory would have to go to make room, which it cannot
  // while it holds the earlier files.
  logger()->outputString(
      Error, "Encrypt resource from stream failed, due to remove directory '{0}' failed", mPath);
  return false;
}

bool StoreFiles::moveWhole() {
  const bool directory = mEarlier.form != EarlierFiles::Form::File;
  if (!move(directory ? Step::MovedDirectory : Step::Moved, mPath, mAside)) return false;
  if (move(mSingleFile ? Step::Moved : Step::PlacedDirectory, mSide, mPath)) return true;
  // Put back at once, while no store below the path can start.
  takeBack();
  return false;
}

bool StoreFiles::undo(const Done& done) {
  switch (done.step) {
    case Step::Moved:
      return Platform::renameFile(done.path.c_str(), done.from.c_str());
    case Step::MovedDirectory:
      return Platform::moveDirectory(done.path.c_str(), done.from.c_str());
    case Step::PlacedDirectory:
      // Another store may have started below the path since: only the files
      // written leave it, and the directory goes only when that empties it.
      for (const std::string& file : mWritten) Platform::removeFile(placeOf(file).c_str());
      return Platform::removeDirectory(done.path.c_str());
  }
  return false;
}

void StoreFiles::takeBack() {
  for (auto done = mDone.rbegin(); done != mDone.rend(); ++done) {
    if (!undo(*done)) {
      logger()->outputString(
          Error, "Encrypt resource from stream failed, due to put back '{0}' failed",
          done->step == Step::Moved || done->step == Step::MovedDirectory ? done->from
                                                                          : done->path);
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
  // What could not be put back stays aside.
  if (!mSingleFile && !mSide.empty()) Platform::removeDirectory(mSide.c_str());
  return {};
}

void StoreFiles::finish() {
  if (!replaces()) return;
  for (const std::string& file : mEarlier.files) Platform::removeFile(asideOf(file).c_str());
  if (!inPlace() && mEarlier.form != EarlierFiles::Form::File) {
    Platform::removeDirectory(mAside.c_str());
  }
}

StoreDirectories::Writing::Writing(StoreDirectories& directories, const std::string& path)
    : mDirectories(directories), mEntry(directories.enter(path)) {}

StoreDirectories::Writing::~Writing() {
  mDirectories.leave(mEntry, std::move(mLevels));
}

bool StoreDirectories::Writing::ifNoneBelow(const std::function<void()>& move) {
  return mDirectories.ifNoneBelow(mEntry, move);
}

std::list<StoreDirectories::Entry>::iterator StoreDirectories::enter(const std::string& path) {
  ThreadLock::Guard guard(mLock);
  bool othersBelow = false;
  for (Entry& other : mWriting) {
    if (isBelow(path, other.path)) other.othersBelow = true;
    if (isBelow(other.path, path)) othersBelow = true;
  }
  return mWriting.insert(mWriting.end(), Entry{path, othersBelow});
}

bool StoreDirectories::ifNoneBelow(std::list<Entry>::iterator entry,
                                   const std::function<void()>& move) {
  ThreadLock::Guard guard(mLock);
  if (entry->othersBelow) return false;
  move();
  return true;
}

void StoreDirectories::leave(std::list<Entry>::iterator entry, std::vector<std::string> levels) {
  ThreadLock::Guard guard(mLock);
  mWriting.erase(entry);
  mToRemove.insert(mToRemove.end(), levels.begin(), levels.end());
  if (!mWriting.empty() || mToRemove.empty()) return;
  // No store is writing, and none starts while the lock is held. A level
  // below another has a longer path, so the deepest go first; a level that
  // another store filled meanwhile is not empty and stays.
  std::sort(mToRemove.begin(), mToRemove.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& level : mToRemove) Platform::removeDirectory(level.c_str());
  mToRemove.clear();
}

}  // namespace ORNEL
