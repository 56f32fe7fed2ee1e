// A packing worker: stores the file of one work item in the run's archive.
#pragma once

#include <cstdint>
#include <string>

#include "archives/encrypted_file_archive_interface.h"
#include "framework/object_template.h"
#include "framework/processor_interface.h"
#include "framework/stream_interface.h"
#include "packer/resource_packer.h"

// One per pool worker, made by the resource packer with one reference; the
// pool calls it from that worker's thread only. Every worker of a run shares
// the run's archive, which serialises its own manifest updates.
class ResourcePackerWorker : public ORNEL::TObject<ORNEL::IProcessor> {
 public:
  explicit ResourcePackerWorker(const ORNEL::IEncryptedFileArchive::FileOptions& fileOptions);
  ResourcePackerWorker(const ResourcePackerWorker&) = delete;
  ResourcePackerWorker& operator=(const ResourcePackerWorker&) = delete;

  void onStart() override {}
  void onStop() override {}
  // task: a work item of the resource packer; userData: the run's
  // ResourcePacker::PackTaskContext. A file that fails is logged, counted by
  // the packer, and done.
  void onProcess(ORNEL::IStreamReader* task, void* userData) override;

  const ORNEL::IEncryptedFileArchive::FileOptions& getFileOptions() const { return mFileOptions; }

 private:
  // Stores the file at path as action says; false, with an "Error" line,
  // when it did not reach the tree.
  bool packFile(const ResourcePacker::PackTaskContext& context, uint32_t action,
                const std::string& path) const;

  const ORNEL::IEncryptedFileArchive::FileOptions mFileOptions;
};
