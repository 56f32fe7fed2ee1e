#include "packer/resource_packer.h"

#include <utility>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/little_endian.h"
#include "framework/math.h"
#include "framework/platform/directories.h"
#include "framework/platform/files.h"
#include "framework/platform/traversal.h"
#include "generated/resource_key.h"
#include "packer/resource_packer_worker.h"

using ORNEL::decodeLittleEndian32;
using ORNEL::encodeLittleEndian32;
using ORNEL::IEncryptedFileArchive;
using ORNEL::IResourcePackerNotifier;
using ORNEL::IStreamReader;
using ORNEL::IStreamWriter;
using ORNEL::logger;
using ORNEL::PassRefPtr;
using ORNEL::RefPtr;
using ORNEL::TFileFinderData;
using ORNEL::ThreadLock;

namespace {

constexpr const char kPoolName[] = "ResPacker";
// Files one packing worker holds at once: the one it packs and three queued.
constexpr uint32_t kTasksPerWorker = 4;
// A top-level resource of this name would overwrite the tree's own manifest.
constexpr const char kManifestFileName[] = "manifest.json";

// FileOptions bit 0: one file per resource.
constexpr uint32_t kSingleFileOption = 1;
// Options bit 0: the archive does not create its root directories.
constexpr uint32_t kKeepRootOption = 1;
// Options bit 1: a run stores many resources, so the archive rewrites its
// manifest every couple of seconds and once more when the run releases it.
constexpr uint32_t kDeferManifestOption = 2;

// What the traversal callback of collectFiles works on.
struct Collector {
  const ResourcePacker::Config* config;
  std::deque<std::string>* copyList;
  std::deque<std::string>* encryptList;
  uint32_t failed;  // files that cannot be packed, each logged
};

bool isSameOrBelow(const std::string& path, const std::string& ancestor) {
  if (path == ancestor) return true;
  if (ancestor == "/") return !path.empty() && path[0] == '/';
  return path.size() > ancestor.size() && path.compare(0, ancestor.size(), ancestor) == 0 &&
         path[ancestor.size()] == '/';
}

}  // namespace

ResourcePacker::ResourcePacker() = default;

ResourcePacker::~ResourcePacker() {
  // The pool's callbacks use this packer until the run's completion callback
  // has returned; the pool goes first, so its threads have ended before the
  // queue and the lock go.
  waitForComplete();
  mPool = nullptr;
  mProcessors.clear();
  mNotifier = nullptr;
}

void ResourcePacker::update(uint32_t /*elapsedMs*/) {
  if (!isEnabled(DeferNotifications) || !mNotifier) return;
  // The notification is taken out under the lock and delivered after it is
  // released, so a notifier may call update again without deadlocking.
  bool haveProgress = false;
  bool complete = false;
  float progress = 0.0f;
  {
    ThreadLock::Guard guard(mLock);
    if (!mProgressQueue.empty()) {
      progress = mProgressQueue.front();
      mProgressQueue.pop_front();
      haveProgress = true;
    } else if (mCompleted) {
      mCompleted = false;
      complete = true;
    }
  }
  RefPtr<IResourcePackerNotifier> notifier = mNotifier;
  if (haveProgress) {
    notifier->onProgress(progress);
  } else if (complete) {
    notifier->onComplete();
  }
}

void ResourcePacker::enable(Attribute attribute, bool on) {
  if (on) {
    mAttributes.fetch_or(attribute);
  } else {
    mAttributes.fetch_and(~static_cast<uint32_t>(attribute));
  }
}

bool ResourcePacker::isEnabled(Attribute attribute) const {
  return (mAttributes.load() & attribute) == attribute;
}

bool ResourcePacker::start(const Config& config) {
  mFailedFiles = 1;
  // An archive without a root writes the resource at its name, unchanged.
  PassRefPtr<IEncryptedFileArchive> archive =
      createEncryptedFileArchive(std::string(), kKeepRootOption, config);
  if (!archive) return false;
  PassRefPtr<IStreamReader> reader = getFactory()->createStreamReaderFromFile(config.srcPath);
  if (!reader) {
    logger()->outputString(ORNEL::Error,
                           "Pack resource failed, due to create '{0}' file stream reader failed",
                           config.srcPath);
    return false;
  }
  IEncryptedFileArchive::FileOptions options{};
  initFileOptions(config, options);
  if (!archive->encryptResourceFromStream(config.dstPath, reader.get(), options)) return false;
  mFailedFiles = 0;
  return true;
}

bool ResourcePacker::startInBackground(const Config& config, IResourcePackerNotifier* notifier,
                                       void* userData) {
  // One run at a time: its callbacks use the lists, the workers and the pool
  // about to be replaced.
  waitForComplete();
  mFailedFiles = 0;
  if (config.threadCount == 0) {
    logger()->outputString(ORNEL::Error, "Pack resources failed, due to the thread count is 0");
    return false;
  }
  if (config.dstPath.empty()) {
    // An archive without a root would write every resource into the working
    // directory, with no manifest.
    logger()->outputString(ORNEL::Error,
                           "Pack resources failed, due to the destination path is empty");
    return false;
  }

  Config local = config;
  local.filterData = userData;
  mNotifier = notifier;

  if (!prepare(local)) return false;
  if (!collectFiles(local)) {
    logger()->outputString(ORNEL::Error, "Pack resources failed, due to list '{0}' failed",
                           local.srcPath);
    return false;
  }
  if ((local.flags & IResourcePacker::CleanDestination) != 0) {
    if (!isCleanable(local)) return false;
    ORNEL::Platform::cleanDirectory(local.dstPath.c_str());
    ORNEL::Platform::removeDirectory(local.dstPath.c_str());
  }
  PassRefPtr<IEncryptedFileArchive> archive =
      createEncryptedFileArchive(local.dstPath, kDeferManifestOption, local);
  if (!archive) return false;

  const auto fileCount = static_cast<uint32_t>(mEncryptList.size() + mCopyList.size());
  auto* context = new PackTaskContext{this, new Config(std::move(local)), archive.leakRef(),
                                      fileCount, mFailedFiles.load()};
  {
    ThreadLock::Guard guard(mLock);
    mCompleted = false;
    mProgressQueue.clear();
  }
  if (mNotifier) mNotifier->onStart();

  ORNEL::IThreadPool::Options options;
  options.acquireTask = &ResourcePacker::acquireTask;
  options.getTasksNumber = &ResourcePacker::getTasksNumber;
  options.onProgress = &ResourcePacker::onProgress;
  options.onComplete = &ResourcePacker::onComplete;
  if (!mPool->start(options, context)) {
    // No run: the completion callback that would free the context never comes.
    freeContext(context);
    return false;
  }
  mRunning = true;
  return true;
}

uint32_t ResourcePacker::getFailedFilesNumber() const {
  return mFailedFiles.load();
}

void ResourcePacker::countFailedFile() {
  mFailedFiles.fetch_add(1);
}

void ResourcePacker::waitForComplete() {
  if (!mRunning) return;
  // Returns after the completion callback has returned, so nothing of the run
  // touches this packer any more.
  mPool->waitForComplete();
  mRunning = false;
}

void ResourcePacker::initFileOptions(const Config& config,
                                     IEncryptedFileArchive::FileOptions& options) {
  if ((config.flags & IResourcePacker::SingleFile) != 0) {
    options.flags |= kSingleFileOption;
  } else {
    options.flags &= ~kSingleFileOption;
  }
  options.maxBlocks = config.maxBlocks;
  options.maxFakeBlocks = config.maxFakeBlocks;
  options.fakeDataCallback = &ResourcePacker::randomFakeData;
}

void ResourcePacker::randomFakeData(IEncryptedFileArchive* /*archive*/, uint8_t* buffer,
                                    uint32_t length) {
  ORNEL::Math::randomBytes(buffer, length);
}

PassRefPtr<IStreamReader> ResourcePacker::makeWorkItem(uint32_t action, const std::string& path) {
  if (path.size() > UINT32_MAX - 8) return nullptr;
  const auto length = static_cast<uint32_t>(path.size());
  // Not owning: the finished block passes to the reader, which frees it.
  PassRefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromMemory(length + 4, false);
  if (!writer) return nullptr;
  uint8_t actionBytes[4];
  encodeLittleEndian32(actionBytes, action);
  if (writer->writeBuffer(actionBytes, 4) != 4) return nullptr;
  if (writer->writeString(path) != length + 4) return nullptr;
  // The block may have moved while growing: ask for it after writing.
  const uint32_t size = writer->getOffset();
  uint8_t* block = writer->getBuffer();
  if (!block) return nullptr;
  return getFactory()->createStreamReaderFromMemory(block, size, true);
}

bool ResourcePacker::readWorkItem(IStreamReader* item, uint32_t& action, std::string& path) {
  if (!item) return false;
  uint8_t actionBytes[4];
  if (item->readBuffer(actionBytes, 4) != 4) return false;
  action = decodeLittleEndian32(actionBytes);
  // The declared length, so that an item cut inside its path is refused.
  uint8_t lengthBytes[4];
  if (item->peekBuffer(lengthBytes, 4) != 4) return false;
  const uint32_t length = decodeLittleEndian32(lengthBytes);
  path.clear();
  return item->readString(path) == uint64_t{length} + 4 && path.size() == length;
}

std::string ResourcePacker::getResourceName(const std::string& srcPath,
                                            const std::string& fullPath) {
  // The traversal joins the source path as given, "/" and the path below it,
  // so whatever srcPath ends with, the name starts one character after it.
  if (fullPath.size() <= srcPath.size() + 1) return std::string();
  if (fullPath.compare(0, srcPath.size(), srcPath) != 0 || fullPath[srcPath.size()] != '/') {
    return std::string();
  }
  return fullPath.substr(srcPath.size() + 1);
}

bool ResourcePacker::prepare(const Config& config) {
  IEncryptedFileArchive::FileOptions options{};
  initFileOptions(config, options);
  mProcessors.clear();
  for (uint32_t i = 0; i < config.threadCount; ++i) {
    ORNEL::IProcessor* worker = new ResourcePackerWorker(options);
    mProcessors.emplace_back(worker);
    worker->release();  // the list holds the one reference
  }
  mPool = getFactory()->createThreadPool(kPoolName);
  if (!mPool) {
    logger()->outputString(ORNEL::Error, "Pack resources failed, due to create thread pool failed");
    return false;
  }
  // Each worker has its next files queued behind the one it packs, so it
  // seldom waits for the dispatcher in between.
  mPool->setTasksPerWorker(kTasksPerWorker);
  // The pool logs why it refuses.
  return mPool->setProcessors(mProcessors);
}

bool ResourcePacker::collectFiles(const Config& config) {
  mCopyList.clear();
  mEncryptList.clear();
  Collector collector{&config, &mCopyList, &mEncryptList, 0};
  if (ORNEL::Platform::traverseFiles(config.srcPath, &ResourcePacker::collectFile, &collector)) {
    mFailedFiles += collector.failed;
    return true;
  }
  // A part of the tree could not be read: nothing of it is packed.
  mCopyList.clear();
  mEncryptList.clear();
  return false;
}

int32_t ResourcePacker::getResourceAction(const Config& config,
                                          const TFileFinderData<char>& entry) {
  return config.filter ? config.filter(entry, config.filterData) : Encrypt;
}

void ResourcePacker::collectFile(const TFileFinderData<char>& entry, void* data) {
  auto* collector = static_cast<Collector*>(data);
  const int32_t action = getResourceAction(*collector->config, entry);
  if (action != Copy && action != Encrypt) return;
  if (entry.relativePath == kManifestFileName) {
    logger()->outputString(ORNEL::Error,
                           "Pack resource failed, due to '{0}' has the name of the manifest file",
                           entry.fullPath);
    ++collector->failed;
    return;
  }
  (action == Copy ? collector->copyList : collector->encryptList)->push_back(entry.fullPath);
}

bool ResourcePacker::isCleanable(const Config& config) {
  // Nothing there: nothing would be deleted.
  if (!ORNEL::Platform::isFile(config.dstPath.c_str())) return true;
  const std::string destination = ORNEL::Platform::getAbsolutePath(config.dstPath);
  const std::string source = ORNEL::Platform::getAbsolutePath(config.srcPath);
  if (destination.empty() || source.empty()) {
    logger()->outputString(ORNEL::Error, "Clean '{0}' refused, due to the path cannot be resolved",
                           config.dstPath);
    return false;
  }
  if (ORNEL::Platform::isFileSystemRoot(destination)) {
    logger()->outputString(ORNEL::Error, "Clean '{0}' refused, due to it is a file system root",
                           config.dstPath);
    return false;
  }
  if (isSameOrBelow(source, destination)) {
    logger()->outputString(ORNEL::Error, "Clean '{0}' refused, due to it holds the source '{1}'",
                           config.dstPath, config.srcPath);
    return false;
  }
  return true;
}

PassRefPtr<IEncryptedFileArchive> ResourcePacker::createEncryptedFileArchive(
    const std::string& root, uint32_t flags, const Config& config) {
  IEncryptedFileArchive::Options options{flags, ORNEL::SHARE::cResourceKey,
                                         ORNEL::SHARE::cResourceKeyLength, config.contractData,
                                         config.contractSize};
  return getFactory()->createEncryptedFileArchive(root, options);
}

void ResourcePacker::freeContext(PackTaskContext* context) {
  delete context->config;
  context->archive->release();
  delete context;
}

PassRefPtr<IStreamReader> ResourcePacker::acquireTask(void* userData) {
  ResourcePacker* packer = static_cast<PackTaskContext*>(userData)->packer;
  std::deque<std::string>* list = nullptr;
  uint32_t action = 0;
  if (!packer->mEncryptList.empty()) {
    list = &packer->mEncryptList;
    action = Encrypt;
  } else if (!packer->mCopyList.empty()) {
    list = &packer->mCopyList;
    action = Copy;
  } else {
    return nullptr;
  }
  const std::string path = std::move(list->front());
  list->pop_front();
  PassRefPtr<IStreamReader> item = makeWorkItem(action, path);
  if (item) return item;
  logger()->outputString(ORNEL::Error,
                         "Pack resource failed, due to create the work item of '{0}' failed", path);
  packer->countFailedFile();
  // An empty item counts as done at once, so the run still completes.
  return getFactory()->createStreamReaderFromMemory(nullptr, 0, false);
}

uint32_t ResourcePacker::getTasksNumber(void* userData) {
  const ResourcePacker* packer = static_cast<PackTaskContext*>(userData)->packer;
  return static_cast<uint32_t>(packer->mEncryptList.size() + packer->mCopyList.size());
}

void ResourcePacker::onProgress(float progress, void* userData) {
  ResourcePacker* packer = static_cast<PackTaskContext*>(userData)->packer;
  if (packer->isEnabled(DeferNotifications)) {
    ThreadLock::Guard guard(packer->mLock);
    packer->mProgressQueue.push_back(progress);
  } else if (packer->mNotifier) {
    packer->mNotifier->onProgress(progress);
  }
}

void ResourcePacker::onComplete(void* userData) {
  auto* context = static_cast<PackTaskContext*>(userData);
  ResourcePacker* packer = context->packer;
  // The run is complete once the tree's manifest lists every resource on
  // disk: a host told so opens the tree and finds them all. The archive goes
  // before the host hears of it.
  if (!context->archive->flushManifestFile()) {
    logger()->outputString(ORNEL::Error,
                           "Pack resources failed, due to write the manifest of '{0}' failed",
                           context->config->dstPath);
    packer->mFailedFiles = context->refusedFiles + context->fileCount;
  }
  freeContext(context);
  if (packer->isEnabled(DeferNotifications)) {
    ThreadLock::Guard guard(packer->mLock);
    packer->mCompleted = true;
  } else if (packer->mNotifier) {
    packer->mNotifier->onComplete();
  }
}
