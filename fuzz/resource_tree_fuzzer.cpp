// A resource tree from outside, and a manifest's JSON text.
//
// "T" inputs: the rest is cut into parts (fuzz_support.h). The first is the
// manifest's JSON text, written enciphered with the resource key as the
// tree's "manifest.json"; the others become, in turn, the files the archive
// reads for the resources that text lists (treeFiles). The tree is opened,
// traversed, and every resource is loaded, re-packed by name and stored
// again under names of its own (block files, one file, a plain copy); then
// the tree is opened once more. Parts left over become files the manifest
// does not list, loaded by name as well.
//
// "M" inputs: the rest is a manifest's JSON text, read by the manifest alone.
//
// What must hold: an encrypted resource that does not load, and a re-pack
// that fails, say why in an Error line; the archive opens exactly when its
// manifest text reads (or is empty); a file the manifest does not list loads
// as it is, or fails with an Error line (the blocks of a packed stream); a
// manifest that reads prints a text that reads back to the same items and,
// printed again, to the same text, and names no file outside the tree; a
// resource loads the same every time; a resource re-packed by name is an
// encrypted resource of the tree, reads back exactly the contract given and
// loads as the resource does; what the archive stores loads back unchanged
// after the tree is opened again, and so does everything that loaded before.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archives/manifest_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/platform/file_finder_data.h"
#include "framework/platform/files.h"
#include "fuzz/fuzz_support.h"
#include "support/streams.h"

using corekit_fuzz::Bytes;
using corekit_fuzz::bytesOf;
using corekit_test::readerOver;
using corekit_test::sizeOf;
using ORNEL::IArchive;
using ORNEL::IEncryptedFileArchive;
using ORNEL::IManifest;
using ORNEL::IStreamReader;
using ORNEL::RefPtr;
namespace Platform = ORNEL::Platform;

namespace {

// Resources looked at per tree: enough for every seed, few enough to keep a
// run short.
constexpr size_t kMaxResources = 16;
const std::string kContract = "licence=DEMO-0001;user=alice";
constexpr char kStoredDirectory[] = "fuzz-stored";
constexpr char kLooseDirectory[] = "fuzz-loose";

RefPtr<IManifest> readManifest(const std::string& text) {
  RefPtr<IManifest> manifest = getFactory()->createManifest();
  FUZZ_CHECK(manifest);
  if (!manifest->fromJSON(text)) return nullptr;
  return manifest;
}

// A path below the tree's root that cannot leave it.
bool staysInside(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Ends the run when what was done with the resource failed without an Error
// line since errors were counted.
void expectSaysWhy(bool succeeded, uint64_t errors, const std::string& name, const char* what) {
  if (succeeded || corekit_fuzz::errorLines() > errors) return;
  std::fprintf(stderr, "%s '%s' failed without an Error line\n", what, name.c_str());
  corekit_fuzz::fail("a failure says why", __FILE__, __LINE__);
}

// Every item with the path of its directory and that directory's
// attributes, one line each, sorted.
std::string listing(IManifest* manifest) {
  struct Walk {
    std::vector<std::pair<std::string, IManifest::ItemData>> items;
  } walk;
  manifest->traverseItems(
      ".",
      [](IManifest*, const std::string& directoryPath, const IManifest::ItemData& item,
         void* context) { static_cast<Walk*>(context)->items.emplace_back(directoryPath, item); },
      &walk);
  std::vector<std::string> lines;
  for (const auto& [path, item] : walk.items) {
    lines.push_back(path + "|" + std::to_string(manifest->getDirectoryAttributes(path)) + "|" +
                    item.fileName + "|" + item.md5 + "|" + std::to_string(item.size) + "|" +
                    std::to_string(item.userData1) + "|" + std::to_string(item.userData2));
  }
  // Directories are looked up by their paths; the order of siblings may
  // change where a text names a directory twice (a missing name reads as
  // the directory above).
  std::sort(lines.begin(), lines.end());
  std::string listed;
  for (const std::string& line : lines) listed += line + "\n";
  return listed;
}

// A manifest that reads prints a text that reads back to the same items.
// Reading files the root object's own members under the directory with the
// empty name, so the first text printed may gain that directory; from the
// second on, the text stays the same. The manifest read from text, or null
// when it does not read.
RefPtr<IManifest> checkManifestText(const std::string& text) {
  RefPtr<IManifest> manifest = readManifest(text);
  if (!manifest) return nullptr;
  const std::string printed = manifest->toJSON().toString();
  FUZZ_CHECK(!printed.empty());
  RefPtr<IManifest> again = readManifest(printed);
  FUZZ_CHECK(again);
  FUZZ_CHECK(listing(again.get()) == listing(manifest.get()));
  const std::string reprinted = again->toJSON().toString();
  RefPtr<IManifest> third = readManifest(reprinted);
  FUZZ_CHECK(third);
  FUZZ_CHECK(third->toJSON().toString() == reprinted);
  for (const corekit_fuzz::TreeFile& file : corekit_fuzz::treeFiles(manifest.get())) {
    FUZZ_CHECK(staysInside(file.path));
  }
  return manifest;
}

std::vector<std::string> resourceNames(IEncryptedFileArchive* archive) {
  std::vector<std::string> names;
  archive->traverseFiles(
      ".",
      [](IArchive*, const ORNEL::TFileFinderData<char>& entry, void* context) {
        auto* found = static_cast<std::vector<std::string>*>(context);
        if (found->size() < kMaxResources) found->push_back(entry.relativePath);
      },
      &names);
  return names;
}

Bytes loadByName(IEncryptedFileArchive* archive, const std::string& name) {
  RefPtr<IStreamReader> reader = archive->loadResource(name);
  if (!reader) return std::nullopt;
  return bytesOf(reader.get());
}

// Re-packing by name with a contract: only an encrypted resource of the tree
// re-packs, its contract reads back as given, and it loads as the resource.
void checkRepack(IEncryptedFileArchive* archive, const std::string& name, const Bytes& content) {
  RefPtr<IStreamReader> contract = readerOver(kContract);
  const IEncryptedFileArchive::PackResourceOptions options{nullptr};
  const uint64_t errors = corekit_fuzz::errorLines();
  RefPtr<IStreamReader> repacked =
      archive->repackResourceWithExternalData(name, contract.get(), options, nullptr);
  expectSaysWhy(static_cast<bool>(repacked), errors, name, "re-packing");
  if (!repacked) return;
  FUZZ_CHECK(archive->isEncryptedResource(name));
  const std::string packed = bytesOf(repacked.get());
  FUZZ_CHECK(corekit_fuzz::loadPackedContract(archive, packed) == kContract);
  FUZZ_CHECK(corekit_fuzz::loadPacked(archive, packed) == content);
}

struct Loaded {
  std::string name;
  Bytes content;
};

// The tree of a "T" input's parts; manifest is what their first part reads
// to (null when it does not).
void fuzzTree(const std::vector<std::string>& parts, IManifest* manifest) {
  corekit_fuzz::clearScratch();
  const std::string root = corekit_fuzz::scratchDirectory() + "/tree";
  const std::string& manifestText = parts[0];
  const std::string manifestFile = root + "/manifest.json";
  const std::string cipher = corekit_fuzz::encipherWithResourceKey(manifestText);
  FUZZ_CHECK(Platform::writeWholeFile(manifestFile.c_str(), cipher.data(), sizeOf(cipher)) ==
             cipher.size());
  // Parts left over are files the manifest does not list.
  std::vector<std::pair<std::string, std::string>> loose;
  if (manifest) {
    const std::vector<corekit_fuzz::TreeFile> files = corekit_fuzz::treeFiles(manifest);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (i >= files.size()) {
        loose.emplace_back(std::string(kLooseDirectory) + "/" + std::to_string(i), parts[i + 1]);
        continue;
      }
      FUZZ_CHECK(staysInside(files[i].path));
      // A path the manifest gives twice over (a file and a directory) is
      // simply not written.
      const std::string& bytes = parts[i + 1];
      Platform::writeWholeFile((root + "/" + files[i].path).c_str(), bytes.data(), sizeOf(bytes));
    }
    for (const auto& [name, bytes] : loose) {
      if (manifest->hasDirectory(kLooseDirectory)) break;
      FUZZ_CHECK(Platform::writeWholeFile((root + "/" + name).c_str(), bytes.data(),
                                          sizeOf(bytes)) == bytes.size());
    }
  }

  std::vector<Loaded> loaded;
  {
    RefPtr<IEncryptedFileArchive> archive = corekit_fuzz::openArchive(root);
    FUZZ_CHECK(static_cast<bool>(archive) == (manifest || manifestText.empty()));
    if (!archive) return;
    for (const std::string& name : resourceNames(archive.get())) {
      const uint64_t errors = corekit_fuzz::errorLines();
      const Bytes content = loadByName(archive.get(), name);
      // An encrypted resource that does not load says why.
      if (archive->isEncryptedResource(name)) {
        expectSaysWhy(static_cast<bool>(content), errors, name, "loading");
      }
      archive->getBlockFiles(name);
      RefPtr<IStreamReader> contract = readerOver(kContract);
      archive->getExportResourceSize(name, contract.get());
      checkRepack(archive.get(), name, content);
      // Again, now through the root archive's cache as well.
      FUZZ_CHECK(loadByName(archive.get(), name) == content);
      loaded.push_back({name, content});
    }

    // A file the manifest does not list is read as it is, but never the
    // blocks of a packed stream.
    if (manifest && !manifest->hasDirectory(kLooseDirectory)) {
      for (const auto& [name, bytes] : loose) {
        const uint64_t errors = corekit_fuzz::errorLines();
        const Bytes read = loadByName(archive.get(), name);
        FUZZ_CHECK(read ? *read == bytes : corekit_fuzz::errorLines() > errors);
      }
    }

    // What loaded is stored again, as block files, as one file and as a
    // plain copy, below a directory of its own.
    for (const Loaded& resource : loaded) {
      if (resource.name.find(kStoredDirectory) != std::string::npos) return;
    }
    const size_t count = loaded.size();
    for (size_t i = 0; i < count; ++i) {
      if (!loaded[i].content) continue;
      const std::string name = std::string(kStoredDirectory) + "/" + std::to_string(i);
      // The form and the block counts vary with the resource.
      const size_t length = loaded[i].content->size();
      const IEncryptedFileArchive::FileOptions options{
          static_cast<uint32_t>(i % 2), static_cast<uint32_t>(1 + length % 3),
          static_cast<uint32_t>(length / 3 % 2), nullptr, nullptr};
      RefPtr<IStreamReader> source = readerOver(*loaded[i].content);
      if (archive->encryptResourceFromStream(name, source.get(), options)) {
        loaded.push_back({name, loaded[i].content});
      }
      const std::string copyName = name + ".copy";
      RefPtr<ORNEL::IStreamWriter> copy = archive->createResource(copyName);
      if (!copy) continue;
      const std::string& bytes = *loaded[i].content;
      const auto size = static_cast<uint32_t>(bytes.size());
      FUZZ_CHECK(size == 0 || copy->writeBuffer(bytes.data(), size) == size);
      FUZZ_CHECK(copy->flush());
      loaded.push_back({copyName, loaded[i].content});
    }
  }

  RefPtr<IEncryptedFileArchive> reopened = corekit_fuzz::openArchive(root);
  FUZZ_CHECK(reopened);
  for (const Loaded& resource : loaded) {
    FUZZ_CHECK(loadByName(reopened.get(), resource.name) == resource.content);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corekit_fuzz::quietLogs();
  corekit_fuzz::scratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1u << 20) return 0;
  if (data[0] == 'M') {
    checkManifestText(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  } else if (data[0] == 'T') {
    const std::vector<std::string> parts = corekit_fuzz::splitParts(data + 1, size - 1);
    const RefPtr<IManifest> manifest = checkManifestText(parts[0]);
    fuzzTree(parts, manifest.get());
  }
  return 0;
}
