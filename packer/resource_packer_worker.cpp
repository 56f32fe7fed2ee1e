#include "packer/resource_packer_worker.h"

#include <string>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/platform/directories.h"
#include "framework/platform/paths.h"
#include "framework/ref_ptr.h"
#include "packer/resource_packer.h"

using ORNEL::IEncryptedFileArchive;
using ORNEL::IStreamReader;
using ORNEL::IStreamWriter;
using ORNEL::logger;
using ORNEL::RefPtr;

namespace {

// Stores the whole file as a plain copy. A copy that is not written in full is
// removed again, so the tree never holds a cut-off file as if it were whole.
void copyResource(const ResourcePacker::PackTaskContext& context, const std::string& name,
                  const std::string& path, IStreamReader* reader, uint32_t size) {
  RefPtr<IStreamWriter> writer = context.archive->createResource(name);
  if (!writer) {
    logger()->outputString(ORNEL::Error,
                           "Pack resource failed, due to create resource failed from '{0}'", path);
    return;
  }
  const uint8_t* data = reader->getBuffer();
  const uint32_t written = data ? writer->writeBuffer(data, size) : 0;
  const bool flushed = writer->flush();
  writer = nullptr;  // closes the file
  if (data && written == size && flushed) return;
  logger()->outputString(ORNEL::Error,
                         "Pack resource failed, due to write resource failed from '{0}'", path);
  const std::string copyPath =
      ORNEL::Platform::cleanupPath(context.config->dstPath + "/" + name, false);
  ORNEL::Platform::removeFile(copyPath.c_str());
}

}  // namespace

ResourcePackerWorker::ResourcePackerWorker(const IEncryptedFileArchive::FileOptions& fileOptions)
    : mFileOptions(fileOptions) {}

void ResourcePackerWorker::onProcess(IStreamReader* task, void* userData) {
  const auto* context = static_cast<const ResourcePacker::PackTaskContext*>(userData);
  uint32_t action = 0;
  std::string path;
  if (!context || !ResourcePacker::readWorkItem(task, action, path)) return;

  RefPtr<IStreamReader> reader = getFactory()->createStreamReaderFromFile(path);
  if (!reader) {
    // Also a file of 4 GiB or more, which the reader refuses to measure.
    logger()->outputString(
        ORNEL::Error, "Pack resource failed, due to create '{0}' file stream reader failed", path);
    return;
  }
  const uint32_t size = reader->getSize();
  if (size == 0) return;
  if (size == ORNEL::kStreamError) {
    logger()->outputString(ORNEL::Error, "Pack resource failed, due to measure '{0}' failed", path);
    return;
  }
  const std::string name = ResourcePacker::getResourceName(context->config->srcPath, path);
  if (name.empty()) return;

  if (action == ORNEL::IResourcePacker::Encrypt) {
    if (!context->archive->encryptResourceFromStream(name, reader.get(), mFileOptions)) {
      logger()->outputString(
          ORNEL::Error, "Pack resource failed, due to encrypt resource failed from '{0}'", path);
    }
  } else if (action == ORNEL::IResourcePacker::Copy) {
    copyResource(*context, name, path, reader.get(), size);
  }
}
