// The files that one store of an encrypted resource puts on disk, how they
// take the place of the files of the resource's earlier version, and the
// directories a failed store made on the way.
//
// A resource with no earlier files on disk is written where it goes: its
// single file, or its directory of block files. One that has earlier files
// is written beside them first, and the order of events is:
//   1. every block is written beside the earlier files;
//   2. the earlier files are moved aside and the new ones into place;
//   3. the caller lists the new version in the manifest;
//   4. the earlier files are removed.
// Where "beside" and "aside" are depends on the two forms:
// - block files over block files: in the resource's own directory, the new
//   files as "{file}.~{n}", the earlier ones moved to "{file}.~{n}.old"
//   (with an n that gives no name something else there has); every file
//   moves by one rename within that directory, so nothing else moves, and a
//   resource stored below this one keeps its place;
// - any other pair: next to the resource's path, the new single file or
//   directory of block files as "{path}.~{n}", the earlier version moved to
//   "{path}.~{n}.old"; one move each, however many blocks either has. A
//   directory moves only when it holds the earlier files alone and no other
//   store of the archive has written below it since this one began;
//   otherwise no single file can take its place, and the store fails.
// A failure at any step puts back what stood before: the moves of step 2 are
// taken back in reverse order (a new directory that reached its place is
// emptied of the files written and removed), and the files written, what
// was made beside the path and the directory levels the store made on the
// way to its path go. So the earlier version keeps serving its bytes, and
// nothing of the failed store stays.
#pragma once

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "framework/thread_annotations.h"
#include "framework/thread_lock.h"

namespace ORNEL {

// The stores of one archive that are writing, and the directories made by
// stores that failed, removed once no store of the archive is writing: a
// store that has just made a directory level and is about to create its
// file there never finds the level gone. Shared by the threads that store
// into one archive.
class StoreDirectories {
  struct Entry;

 public:
  // Marks one store, of the resource at path, as writing while it lives.
  class Writing {
   public:
    Writing(StoreDirectories& directories, const std::string& path);
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
    ~Writing();
    // The levels this store made and failed to fill, deepest first.
    void leaveBehind(std::vector<std::string> levels) { mLevels = std::move(levels); }
    // Calls move, with no other store of the archive starting meanwhile,
    // when none has written below this store's path since before this one
    // started: a directory moved from the path then takes nothing of theirs
    // along. False, without calling it, when one has.
    bool ifNoneBelow(const std::function<void()>& move);

   private:
    StoreDirectories& mDirectories;
    std::list<Entry>::iterator mEntry;
    std::vector<std::string> mLevels;
  };

 private:
  struct Entry {
    std::string path;
    // A store below path was writing when this one started, or has started
    // since.
    bool othersBelow;
  };

  std::list<Entry>::iterator enter(const std::string& path) EXCLUDES(mLock);
  void leave(std::list<Entry>::iterator entry, std::vector<std::string> levels) EXCLUDES(mLock);
  bool ifNoneBelow(std::list<Entry>::iterator entry, const std::function<void()>& move)
      EXCLUDES(mLock);

  ThreadLock mLock;
  std::list<Entry> mWriting GUARDED_BY(mLock);
  std::vector<std::string> mToRemove GUARDED_BY(mLock);  // deepest first per store
};

// What stands on disk of a resource's earlier version.
struct EarlierFiles {
  enum class Form {
    File,             // one file at the path: a single file or a plain copy
    Directory,        // a directory at the path that holds these and nothing else
    SharedDirectory,  // these block files, in a directory at the path that holds more
  };
  Form form = Form::File;
  std::vector<std::string> files;
  // The names of what else a shared directory holds.
  std::vector<std::string> others;
};

// One store of one resource; used by the thread that stores it.
class StoreFiles {
 public:
  // path: the resource's path (its single file, or the directory of its
  // block files); earlier: what stands there of its earlier version.
  StoreFiles(std::string path, EarlierFiles earlier);
  StoreFiles(const StoreFiles&) = delete;
  StoreFiles& operator=(const StoreFiles&) = delete;

  // True when an earlier version is replaced: the files are written beside
  // it first.
  bool replaces() const { return !mEarlier.files.empty(); }

  // Where the store writes the resource: its path, or, when it replaces an
  // earlier version, beside it (a directory of block files is made now).
  // Block files go to that directory under the names the block format gives
  // them, followed by fileSuffix(). Empty, with an "Error" line, when the
  // place cannot be made.
  std::string begin(bool singleFile);
  const std::string& fileSuffix() const { return mFileSuffix; }
  // Moves the earlier version aside and the files written (the paths begin
  // and fileSuffix made) into place; writing is this store's mark, which
  // tells whether a directory may move whole. False, with an "Error" line
  // and every move taken back, when a move fails. Nothing to do when nothing
  // is replaced.
  bool commit(const std::vector<std::string>& written, StoreDirectories::Writing& writing);
  // After a failure at any step: takes the moves of commit back, removes the
  // files written and what was made beside the path, and gives the directory
  // levels the store made on the way to its path, deepest first.
  std::vector<std::string> discard(const std::vector<std::string>& written);
  // After the manifest lists the new version: removes the earlier files and
  // what was left beside the path.
  void finish();

 private:
  enum class Step { Moved, MovedDirectory, PlacedDirectory };
  struct Done {
    Step step;
    std::string path;  // the directory, or the move's destination
    std::string from;  // the move's source
  };

  // Block files over block files, in their directory.
  bool inPlace() const { return !mFileSuffix.empty(); }
  // Both moves of step 2 for an earlier version that moves as one.
  bool moveWhole();
  // Where an earlier file waits while the new version is put in place.
  std::string asideOf(const std::string& file) const;
  // Where a file written beside the earlier ones goes.
  std::string placeOf(const std::string& written) const;
  // Moves the file, or with step MovedDirectory or PlacedDirectory the
  // directory, and notes it done.
  bool move(Step step, const std::string& from, const std::string& to);
  bool undo(const Done& done);
  void takeBack();

  const std::string mPath;
  const EarlierFiles mEarlier;
  bool mSingleFile = false;
  std::string mFileSuffix;            // ".~{n}" when writing block files in place
  std::string mSide;                  // "{path}.~{n}", the new version beside the path
  std::string mAside;                 // "{path}.~{n}.old", where the earlier version waits
  std::vector<std::string> mWritten;  // the files commit put in place
  std::vector<std::string> mMissing;  // levels up to the path missing at begin
  std::vector<Done> mDone;            // the steps of commit, in order
};

}  // namespace ORNEL
