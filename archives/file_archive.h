// A plain directory seen as an archive: a resource is a file below the root.
#pragma once

#include <string>

#include "archives/archive_interface.h"
#include "archives/archive_template.h"
#include "framework/object_template.h"

namespace ORNEL {

// Made by the factory and owned through its references. It keeps nothing but
// its root, so it may be shared between threads; what they do to the same
// files is theirs to order. Names that would leave the root are refused.
class FileArchive : public TArchive<TObject<IArchive>> {
 public:
  explicit FileArchive(const std::string& root);

  // Reports every file below the named directory, with this archive as the
  // callback's archive.
  void traverseFiles(const std::string& path, ArchiveTraverseCallback callback,
                     void* context) override;
  // Removes everything below the root, which itself stays. A root that is the
  // working directory, the file-system root or above the working directory is
  // refused, deleting nothing.
  bool removeAll() override;
  PassRefPtr<IStreamReader> loadResource(const std::string& name) override;
  // Creates missing directories and truncates an existing file.
  PassRefPtr<IStreamWriter> createResource(const std::string& name) override;

  // Whether removeAll may clean root: false for "", "." and roots made only
  // of ".." parts, absolute or not ("/", "/..", "..", "../..").
  static bool isRemovableRoot(const std::string& root);
};

}  // namespace ORNEL
