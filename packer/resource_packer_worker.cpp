#include "packer/resource_packer_worker.h"

#include <string>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/ref_ptr.h"
#include "packer/resource_packer.h"

using ORNEL::IEncryptedFileArchive;
using ORNEL::IStreamReader;
using ORNEL::IStreamWriter;
using ORNEL::logger;
using ORNEL::RefPtr;

namespace {

// Stores the whole file as a plain copy; false, with an "Error" line, when it
// did not reach the tree whole. The archive takes a copy whose bytes did not
// all reach its file out of the tree as the writer is released.
bool copyResource(const ResourcePacker::PackTaskContext& context, const std::string& name,
                  const std::string& path, IStreamReader* reader, uint32_t size) {
  const uint8_t* data = reader->getBuffer();
  if (data == nullptr) {
    logger()->outputString(ORNEL::Error, "Pack resource failed, due to read '{0}' failed", path);
    return false;
  }
  RefPtr<IStreamWriter> writer = context.archive->createResource(name);
  if (!writer) {
    logger()->outputString(ORNEL::Error,
                           "Pack resource failed, due to create resource failed from '{0}'", path);
    return false;
  }
  const uint32_t written = writer->writeBuffer(data, size);
  const bool flushed = writer->flush();
  writer = nullptr;  // closes the file
  if (written == size && flushed) return true;
  logger()->outputString(ORNEL::Error,
                         "Pack resource failed, due to write resource failed from '{0}'", path);
  return false;
}

}  // namespace

ResourcePackerWorker::ResourcePackerWorker(const IEncryptedFileArchive::FileOptions& fileOptions)
    : mFileOptions(fileOptions) {}

void ResourcePackerWorker::onProcess(IStreamReader* task, void* userData) {
  const auto* context = static_cast<const ResourcePacker::PackTaskContext*>(userData);
  uint32_t action = 0;
  std::string path;
  if (!context || !ResourcePacker::readWorkItem(task, action, path)) return;
  if (!packFile(*context, action, path)) context->packer->countFailedFile();
}

bool ResourcePackerWorker::packFile(const ResourcePacker::PackTaskContext& context, uint32_t action,
                                    const std::string& path) const {
  RefPtr<IStreamReader> reader = getFactory()->createStreamReaderFromFile(path);
  if (!reader) {
    // Also a file of 4 GiB or more, which the reader refuses to measure.
    logger()->outputString(
        ORNEL::Error, "Pack resource failed, due to create '{0}' file stream reader failed", path);
    return false;
  }
  const uint32_t size = reader->getSize();
  // An empty file has nothing to store; it is skipped, not failed.
  if (size == 0) return true;
  if (size == ORNEL::kStreamError) {
    logger()->outputString(ORNEL::Error, "Pack resource failed, due to measure '{0}' failed", path);
    return false;
  }
  const std::string name = ResourcePacker::getResourceName(context.config->srcPath, path);
  if (name.empty()) return true;

  if (action == ORNEL::IResourcePacker::Encrypt) {
    if (context.archive->encryptResourceFromStream(name, reader.get(), mFileOptions)) return true;
    logger()->outputString(ORNEL::Error,
                           "Pack resource failed, due to encrypt resource failed from '{0}'", path);
    return false;
  }
  if (action == ORNEL::IResourcePacker::Copy) {
    return copyResource(context, name, path, reader.get(), size);
  }
  return true;
}
