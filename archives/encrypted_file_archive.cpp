#include "archives/encrypted_file_archive.h"

#include <algorithm>
#include <chrono>

#include "archives/file_archive.h"
#include "archives/manifest_file.h"
#include "archives/plain_copy_writer.h"
#include "archives/stored_items.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/platform/directories.h"
#include "framework/platform/paths.h"

namespace ORNEL {

namespace {

constexpr const char* kManifestFileName = "manifest.json";
// A cached file is dropped two minutes after its last load.
constexpr uint32_t kRootCacheTime = 120000;
constexpr uint32_t kRootCacheMaxBytes = 0xFFFFFFFF;
constexpr uint32_t kKeepRootFlag = 1;
constexpr uint32_t kDeferManifestFlag = 2;
// How long a deferred manifest rewrite may wait for more resources: at least
// this, and at least kManifestWriteSpacing times as long as the last rewrite
// took, so that rewriting a large manifest never takes most of a run.
constexpr uint64_t kManifestWriteIntervalMs = 2000;
constexpr uint64_t kManifestWriteSpacing = 8;

// The one item that lists a plain copy.
std::vector<IManifest::ItemData> plainCopyItems() {
  return {IManifest::ItemData{kCopyItemName, "", 0, 0, 0}};
}

uint64_t steadyMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Creates the root one level at a time; existing levels count as created.
// False for a root that names no directory (such as "/").
bool createRootDirectories(const std::string& root) {
  const std::vector<std::string> levels = Platform::splitString(root.c_str(), "/");
  if (levels.empty()) return false;
  std::string path = root[0] == '/' ? "/" : "";
  for (size_t i = 0; i < levels.size(); ++i) {
    if (i != 0) path += "/";
    path += levels[i];
    if (!Platform::createDirectory(path.c_str())) return false;
  }
  return true;
}

}  // namespace

EncryptedFileArchive::EncryptedFileArchive(const std::string& root, const Options& options)
    : TArchive(root),
      mFlags(options.flags),
      mOptionsValid((options.key != nullptr || options.keyLength == 0) &&
                    (options.externalData != nullptr || options.externalDataLength == 0)) {
  if (options.key && options.keyLength != 0) {
    mKey.assign(options.key, options.key + options.keyLength);
  }
  if (options.externalData && options.externalDataLength != 0) {
    mExternalData.assign(options.externalData, options.externalData + options.externalDataLength);
  }
  // The header key is worked out from the archive's own copy, so a null key
  // pointer is never read.
  mHeaderCrypto = getFactory()->createXORCrypto(
      genXORKey(mKey.empty() ? nullptr : mKey.data(), static_cast<uint32_t>(mKey.size())));
  mDataCrypto = getFactory()->createRC4Crypto(mKey.data(), static_cast<uint32_t>(mKey.size()));
  mCodec = BlockCodec(mHeaderCrypto.get(), mDataCrypto.get());
}

// Members go in reverse order: the ciphers, the manifest, the root archive,
// the locks, then the external data and key copies. A deferred manifest
// rewrite still pending is written first.
EncryptedFileArchive::~EncryptedFileArchive() {
  if (!getRoot().empty()) writePendingManifestFile(mDataCrypto.get());
}

bool EncryptedFileArchive::init() {
  if (!mOptionsValid) {
    logger()->outputString(
        Error, "Load encrypted file archive failed, due to the key or external data is null");
    return false;
  }
  if (mKey.empty()) {
    logger()->outputString(Error, "Load encrypted file archive failed, due to the key is empty");
    return false;
  }
  if (!mHeaderCrypto || !mDataCrypto) {
    logger()->outputString(Error,
                           "Load encrypted file archive failed, due to create crypto failed");
    return false;
  }
  mManifest = getFactory()->createManifest();
  if (!mManifest) {
    logger()->outputString(Error,
                           "Load encrypted file archive failed, due to create manifest failed");
    return false;
  }
  const std::string& root = getRoot();
  if (root.empty()) return true;

  if ((mFlags & kKeepRootFlag) == 0 && !createRootDirectories(root)) {
    logger()->outputString(
        Error, "Load encrypted file archive failed, due to create '{0}' root path failed", root);
    return false;
  }
  mRootArchive = getFactory()->createFileCacheArchive(root, kRootCacheMaxBytes);
  if (!mRootArchive) {
    logger()->outputString(Error,
                           "Load encrypted file archive failed, due to create root archive failed");
    return false;
  }
  mRootArchive->setConfig(IFileCacheArchive::Config{kRootCacheTime});
  if (!loadManifestFile(mDataCrypto.get())) {
    logger()->outputString(Error,
                           "Load encrypted file archive failed, due to load manifest file failed");
    return false;
  }
  return true;
}

// Runs inside init, before the archive is shared, so it takes no lock.
// A file that does not read is not reported as text that is no manifest:
// readManifestFile logs whichever happened.
bool EncryptedFileArchive::loadManifestFile(ICrypto* crypto) {
  return readManifestFile(mManifest.get(), crypto, buildFilePath(kManifestFileName));
}

bool EncryptedFileArchive::refreshManifestFile(ICrypto* crypto) {
  if (getRoot().empty()) return true;
  // The change is in the manifest already: a rewrite that takes its text
  // from now on has it.
  mManifestPending.store(true, std::memory_order_release);
  if ((mFlags & kDeferManifestFlag) == 0) return writePendingManifestFile(crypto);
  // Rewriting the whole manifest after every resource makes a run over n
  // files cost n^2: a deferred archive rewrites it at most once an interval,
  // on the thread that claims the rewrite; the others leave their change to
  // it (or to the next one) rather than wait for it.
  if (!isManifestWriteDue() || mManifestWriting.exchange(true, std::memory_order_acq_rel)) {
    return true;
  }
  const bool written = !isManifestWriteDue() || writePendingManifestFile(crypto);
  mManifestWriting.store(false, std::memory_order_release);
  return written;
}

bool EncryptedFileArchive::isManifestWriteDue() const {
  return steadyMilliseconds() >= mNextManifestWriteMs.load(std::memory_order_relaxed);
}

bool EncryptedFileArchive::flushManifestFile() {
  if (getRoot().empty()) return true;
  return writePendingManifestFile(mDataCrypto.get());
}

bool EncryptedFileArchive::writePendingManifestFile(ICrypto* crypto) {
  // Rewrites land on disk in the order their texts were taken.
  ThreadLock::Guard writing(mManifestWriteLock);
  if (!mManifest) return true;
  // A change marked pending before the mark is taken is in the text; one
  // marked after it stays pending for the next rewrite. The text is taken
  // under the archive lock, so no edit made under that lock is half in it; a
  // resource still being stored may be in it in part, and the rewrite that
  // follows its store has it whole.
  if (!mManifestPending.exchange(false, std::memory_order_acq_rel)) return true;
  {
    ThreadLock::Guard guard(mLock);
    mManifest->toJSONText(mManifestText);
  }
  // Enciphered and written outside the archive lock, so that the packing
  // threads go on registering their resources meanwhile.
  const uint64_t start = steadyMilliseconds();
  const bool written = writeManifestText(mManifestText, crypto, buildFilePath(kManifestFileName));
  const uint64_t end = steadyMilliseconds();
  // A write that failed is tried again by the next rewrite or flush, so the
  // file never lags behind for good without anyone hearing of it.
  if (!written) mManifestPending.store(true, std::memory_order_release);
  mNextManifestWriteMs.store(
      end + std::max(kManifestWriteIntervalMs, kManifestWriteSpacing * (end - start)),
      std::memory_order_relaxed);
  return written;
}

bool EncryptedFileArchive::isResourceNameAccepted(const std::string& name) const {
  const std::string cleaned = Platform::cleanupPath(name, false);
  if (cleaned.empty()) {
    logger()->outputString(Error, "Resource name '{0}' names no resource", name);
    return false;
  }
  // A memory-only archive has no root to leave and no manifest file: its
  // names are the caller's own paths.
  if (getRoot().empty()) return true;
  if (!isNameInsideRoot(name)) return false;
  // A name of n parts is a directory of depth n in the manifest, or n + 1
  // once the manifest has been read from its file (a single part then lands
  // below the directory with the empty name, and the names below it too).
  // Deeper than the manifest file reads back, it would make the whole tree
  // unreadable.
  const size_t rootAt = cleaned[0] == '/' ? 1 : 0;
  const size_t depth =
      cleaned.size() == rootAt ? 0 : std::count(cleaned.begin() + rootAt, cleaned.end(), '/') + 1;
  if (depth + 1 > kMaxManifestDirectoryDepth) {
    logger()->outputString(Error, "Resource name '{0}' is nested too deep({1} levels, at most {2})",
                           name, depth, kMaxManifestDirectoryDepth - 1);
    return false;
  }
  // The manifest file and the temporary file it is rewritten through sit at
  // the top of the root: a resource there, or a directory of that name,
  // would be overwritten by the next rewrite or stop every later one.
  const std::string top = cleaned.substr(0, cleaned.find('/'));
  const std::string manifestName = kManifestFileName;
  if (top == manifestName || top == manifestName + ".tmp") {
    logger()->outputString(Error, "Resource name '{0}' is reserved for the manifest file", name);
    return false;
  }
  return true;
}

PassRefPtr<IStreamWriter> EncryptedFileArchive::createResource(const std::string& name) {
  if (!isResourceNameAccepted(name)) return nullptr;

  // Whatever the directory held (block items of an encrypted resource, or
  // items a manifest written elsewhere put beside a copy) goes: a plain copy
  // is its one item. Directories below it stay.
  const DirectorySnapshot before = snapshotOf(name);
  const std::vector<IManifest::ItemData> copy = plainCopyItems();
  replaceEntry(name, before, 0, copy);
  if (!refreshManifestFile(mDataCrypto.get())) {
    // The file on disk still holds the manifest from before this call.
    restoreEntry(name, before, copy);
    return nullptr;
  }
  // Through the root archive, which drops any cached copy of the file first.
  // The directories it makes are not taken away from under it by a failed
  // store meanwhile.
  PassRefPtr<IStreamWriter> file;
  {
    StoreDirectories::Writing writing(mStoreDirectories, buildFilePath(name));
    file = mRootArchive ? mRootArchive->createResource(name)
                        : getFactory()->createStreamWriterFromFile(buildFilePath(name));
  }
  if (!file) {
    logger()->outputString(Error, "Create resource '{0}' failed, due to create '{1}' failed", name,
                           buildFilePath(name));
    restoreEntry(name, before, copy);
    refreshManifestFile(mDataCrypto.get());
    return nullptr;
  }
  // The file is emptied now, so a copy that fails later leaves no resource.
  RefPtr<EncryptedFileArchive> self(this);
  return PassRefPtr<IStreamWriter>(
      new PlainCopyWriter(std::move(file), [self, name] { self->dropPlainCopy(name); }));
}

EncryptedFileArchive::DirectorySnapshot EncryptedFileArchive::snapshotOf(const std::string& name) {
  DirectorySnapshot snapshot;
  snapshot.existed = mManifest->hasDirectory(name);
  snapshot.attributes = mManifest->getDirectoryAttributes(name);
  snapshot.items = getResourceItems(mManifest.get(), name);
  return snapshot;
}

void EncryptedFileArchive::replaceEntry(const std::string& name, const DirectorySnapshot& before,
                                        uint32_t attributes,
                                        const std::vector<IManifest::ItemData>& items) {
  const std::string key = Platform::cleanupPath(name, true);
  ThreadLock::Guard guard(mLock);
  for (const IManifest::ItemData& item : before.items) {
    mManifest->removeItem(key + "/" + item.fileName);
  }
  mManifest->setDirectoryAttributes(name, attributes);
  mManifest->addItems(name, items);
}

void EncryptedFileArchive::restoreEntry(const std::string& name, const DirectorySnapshot& before,
                                        const std::vector<IManifest::ItemData>& added) {
  const std::string key = Platform::cleanupPath(name, true);
  ThreadLock::Guard guard(mLock);
  // Under the archive lock no other store lists a resource below it meanwhile.
  if (!before.existed && !hasItemsBelow(mManifest.get(), name)) {
    mManifest->removeDirectory(name);
    return;
  }
  for (const IManifest::ItemData& item : added) mManifest->removeItem(key + "/" + item.fileName);
  mManifest->setDirectoryAttributes(name, before.attributes);
  mManifest->addItems(name, before.items);
}

void EncryptedFileArchive::dropPlainCopy(const std::string& name) {
  logger()->outputString(
      Error, "Create resource '{0}' failed, due to its bytes did not all reach the file", name);
  // No resource stood there before, as far as the manifest goes: the
  // directory goes unless it leads to other resources.
  restoreEntry(name, DirectorySnapshot{}, plainCopyItems());
  const std::string path = buildFilePath(name);
  if (!Platform::isDirectory(path.c_str())) Platform::removeFile(path.c_str());
  refreshManifestFile(mDataCrypto.get());
}

bool EncryptedFileArchive::isEncryptedResource(const std::string& name) {
  return mManifest->getDirectoryAttributes(name) != 0;
}

uint32_t EncryptedFileArchive::getBlockIndex(IStreamReader* reader) {
  return mCodec.getBlockIndex(reader);
}

uint32_t EncryptedFileArchive::getBlockSize(IStreamReader* reader) {
  return mCodec.getBlockSize(reader);
}

bool EncryptedFileArchive::isEncryptedResource(IStreamReader* reader) {
  return mCodec.isEncryptedResource(reader);
}

void EncryptedFileArchive::update(uint32_t elapsedMs) {
  if (mRootArchive) mRootArchive->update(elapsedMs);
}

bool EncryptedFileArchive::removeAll() {
  const std::string& root = getRoot();
  // Emptying a root that is the working directory, the whole file system or
  // no directory at all would delete far more than this archive's tree; the
  // refusal comes before the manifest is cleared.
  if (!FileArchive::isRemovableRoot(root) ||
      Platform::isFileSystemRoot(Platform::getAbsolutePath(root))) {
    logger()->outputString(Error, "Remove all failed, due to '{0}' is not a removable root", root);
    return false;
  }
  mManifest->clearItems();
  // The root archive cleans the directory and drops its cached copies, so no
  // removed file is served from memory afterwards.
  return mRootArchive->removeAll();
}

}  // namespace ORNEL
