// The files that one store of an encrypted resource puts on disk, how they
// take the place of the files of the resource's earlier version, and the
// directories a failed store made on the way.
//
// A resource with no earlier files on disk is written where it goes: its
// single file, or its directory of block files. One that has earlier files
// is written into a side directory of its own, beside its path, first. In
// that case the order of events is:
//   1. every block is written into the side directory;
//   2. the earlier files are moved into the side directory, and the new ones
//      from it into place, one rename each (a directory of block files and a
//      single file may take each other's place here);
//   3. the caller lists the new version in the manifest;
//   4. the earlier files and the side directory are removed.
// A failure at any step puts back what stood before: the moves of step 2 are
// taken back in reverse order, and the files written, the side directory and
// the directory levels the store made on the way to its path go. So the
// earlier version keeps serving its bytes, and nothing of the failed store
// stays.
#pragma once

#include <string>
#include <vector>

#include "framework/thread_annotations.h"
#include "framework/thread_lock.h"

namespace ORNEL {

// One store of one resource; used by the thread that stores it.
class StoreFiles {
 public:
  // path: the resource's path (its single file, or the directory of its
  // block files); earlier: the files of its earlier version on disk.
  StoreFiles(std::string path, std::vector<std::string> earlier);
  StoreFiles(const StoreFiles&) = delete;
  StoreFiles& operator=(const StoreFiles&) = delete;

  // True when an earlier version is replaced: the files go to a side
  // directory first.
  bool replaces() const { return !mEarlier.empty(); }

  // Where the store writes the resource: its path, or, when it replaces an
  // earlier version, the side directory, made now (a single file is "file"
  // in it). Empty, with an "Error" line, when that cannot be made.
  std::string begin(bool singleFile);
  // Moves the earlier files aside and the files written (paths below the
  // place begin gave) into place. False, with an "Error" line and every
  // move taken back, when a move fails. Nothing to do when nothing is
  // replaced.
  bool commit(const std::vector<std::string>& written);
  // After a failure at any step: takes the moves of commit back, removes the
  // files written and the side directory, and gives the directory levels
  // the store made on the way to its path, deepest first.
  std::vector<std::string> discard(const std::vector<std::string>& written);
  // After the manifest lists the new version: removes the earlier files and
  // the side directory.
  void finish();

 private:
  struct Move {
    std::string from;
    std::string to;
  };
  enum class Step { Moved, MadeDirectory, RemovedDirectory };
  struct Done {
    Step step;
    std::string path;  // the directory, or the move's destination
    std::string from;  // the move's source
  };

  // Where the file of the earlier version waits while the new one is put
  // in place.
  std::string asideOf(const std::string& file) const;
  // Where a file written into the side directory goes.
  std::string placeOf(const std::string& written) const;
  bool move(const std::string& from, const std::string& to);
  // Removes the directory at the path (Step::RemovedDirectory) or makes it
  // (Step::MadeDirectory), and notes it done.
  bool changeDirectory(Step step);
  void takeBack();

  const std::string mPath;
  const std::vector<std::string> mEarlier;
  bool mSingleFile = false;
  std::string mSide;                  // the side directory; empty when none
  std::vector<std::string> mMissing;  // levels up to the path missing at begin
  std::vector<Done> mDone;            // the steps of commit, in order
};

// The directories made by stores that failed, removed once no store of the
// archive is writing: a store that has just made a directory level and is
// about to create its file there never finds the level gone. Shared by the
// threads that store into one archive.
class StoreDirectories {
 public:
  // Marks one store as writing while it lives.
  class Writing {
   public:
    explicit Writing(StoreDirectories& directories);
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
    ~Writing();
    // The levels this store made and failed to fill, deepest first.
    void leaveBehind(std::vector<std::string> levels) { mLevels = std::move(levels); }

   private:
    StoreDirectories& mDirectories;
    std::vector<std::string> mLevels;
  };

 private:
  void enter() EXCLUDES(mLock);
  void leave(std::vector<std::string> levels) EXCLUDES(mLock);

  ThreadLock mLock;
  int mWriting GUARDED_BY(mLock) = 0;
  std::vector<std::string> mToRemove GUARDED_BY(mLock);  // deepest first per store
};

}  // namespace ORNEL
