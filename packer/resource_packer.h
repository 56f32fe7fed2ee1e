// The resource packer: lists a source tree, sorts its files into files to
// encrypt and files to copy, and has a thread pool of packing workers store
// them in an encrypted archive.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "archives/encrypted_file_archive_interface.h"
#include "framework/object_template.h"
#include "framework/platform/file_finder_data.h"
#include "framework/processor_interface.h"
#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"
#include "framework/thread_lock.h"
#include "framework/thread_pool_interface.h"
#include "packer/resource_packer_interface.h"

// Made with one reference by createResourcePacker, or on the stack by the
// exported packing functions. The control operations (startInBackground,
// waitForComplete, start, update, release) belong to one controlling thread;
// enable and isEnabled may be called from any thread. One background run at a
// time: startInBackground first waits for a run still under way, and the
// destructor waits for it too, so the pool's callbacks never outlive the
// packer. Lock order: the pool's lock before mLock.
class ResourcePacker : public ORNEL::TObject<ORNEL::IResourcePacker> {
 public:
  // The user data of one run's pool callbacks. Made by startInBackground and
  // freed by the run's completion callback (or by startInBackground when the
  // pool does not start).
  struct PackTaskContext {
    ResourcePacker* packer;                 // no reference held
    Config* config;                         // owned copy, filterData already replaced
    ORNEL::IEncryptedFileArchive* archive;  // one reference held
    uint32_t fileCount;                     // files handed to the pool
    uint32_t refusedFiles;                  // files the listing refused, failed already
  };

  ResourcePacker();
  ResourcePacker(const ResourcePacker&) = delete;
  ResourcePacker& operator=(const ResourcePacker&) = delete;
  ~ResourcePacker() override;

  // ITickableObject: delivers one deferred notification per call.
  void update(uint32_t elapsedMs) override;
  // IResourcePacker
  void enable(Attribute attribute, bool on) override;
  bool isEnabled(Attribute attribute) const override;
  bool start(const Config& config) override;
  bool startInBackground(const Config& config, ORNEL::IResourcePackerNotifier* notifier,
                         void* userData) override;
  void waitForComplete() override;
  uint32_t getFailedFilesNumber() const override;

  // A packing worker reports a file of the run that failed (it has logged
  // why). Any thread.
  void countFailedFile();

  // The per-resource packing record of a configuration: the storage form from
  // flags bit 1, the block counts, and random fake contents; other bits and
  // the completion callback stay as the caller set them.
  static void initFileOptions(const Config& config,
                              ORNEL::IEncryptedFileArchive::FileOptions& options);
  // Fills a fake block's plain bytes with random bytes.
  static void randomFakeData(ORNEL::IEncryptedFileArchive* archive, uint8_t* buffer,
                             uint32_t length);

  // A work item: the action (4 bytes, little-endian), then the path as a
  // framed string. Null when the item cannot be made.
  static ORNEL::PassRefPtr<ORNEL::IStreamReader> makeWorkItem(uint32_t action,
                                                              const std::string& path);
  // Reads a work item back; false when it is malformed.
  static bool readWorkItem(ORNEL::IStreamReader* item, uint32_t& action, std::string& path);
  // The name under which the file at fullPath below srcPath is stored: the
  // path below srcPath as the traversal joined it. Empty when fullPath does
  // not lie below srcPath.
  static std::string getResourceName(const std::string& srcPath, const std::string& fullPath);

 private:
  // Replaces the workers and the pool; false when no pool was made.
  bool prepare(const Config& config);
  // Fills the two lists from the source tree; false when the walk failed.
  bool collectFiles(const Config& config);
  static int32_t getResourceAction(const Config& config, const ORNEL::TFileFinderData<char>& entry);
  static void collectFile(const ORNEL::TFileFinderData<char>& entry, void* collector);
  // False, with an "Error" line, when emptying dstPath could delete the source
  // or a whole file system.
  static bool isCleanable(const Config& config);
  static ORNEL::PassRefPtr<ORNEL::IEncryptedFileArchive> createEncryptedFileArchive(
      const std::string& root, uint32_t flags, const Config& config);
  static void freeContext(PackTaskContext* context);

  // The pool's callbacks; userData is the run's PackTaskContext. They run
  // with the pool's lock held.
  static ORNEL::PassRefPtr<ORNEL::IStreamReader> acquireTask(void* userData);
  static uint32_t getTasksNumber(void* userData);
  static void onProgress(float progress, void* userData);
  static void onComplete(void* userData);

  std::atomic<uint32_t> mAttributes{0};
  // Files of the last run that failed; the workers add to it.
  std::atomic<uint32_t> mFailedFiles{0};
  // Full paths in traversal order. Filled by startInBackground before the
  // pool starts; emptied only by acquireTask under the pool's lock.
  std::deque<std::string> mCopyList;
  std::deque<std::string> mEncryptList;
  // Replaced only by startInBackground, while no run is under way.
  ORNEL::RefPtr<ORNEL::IResourcePackerNotifier> mNotifier;
  std::vector<ORNEL::RefPtr<ORNEL::IProcessor>> mProcessors;
  ORNEL::RefPtr<ORNEL::IThreadPool> mPool;
  ORNEL::ThreadLock mLock;
  std::deque<float> mProgressQueue GUARDED_BY(mLock);
  bool mCompleted GUARDED_BY(mLock) = false;
  // A run was started and not waited for yet. Controlling thread only.
  bool mRunning = false;
};
