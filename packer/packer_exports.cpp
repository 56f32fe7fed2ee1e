// The packer's exported packing functions and the extension filters they hand
// the resource packer. The library's load and unload hooks are in
// packer/load_hooks_posix.cpp (Linux) and
// framework/platform/windows/dll_main_windows.cpp (coffer.dll).

#include "packer/packer_exports.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archives/encrypted_file_archive_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/mem_ptr.h"
#include "framework/mem_stream_reader.h"
#include "framework/platform/numbers.h"
#include "framework/platform/paths.h"
#include "framework/platform/string_helpers.h"
#include "framework/platform/system_info.h"
#include "framework/platform/text_conversion.h"
#include "framework/ref_ptr.h"
#include "generated/resource_key.h"
#include "packer/resource_packer.h"

using ORNEL::Error;
using ORNEL::IEncryptedFileArchive;
using ORNEL::IResourcePacker;
using ORNEL::IStreamReader;
using ORNEL::logger;
using ORNEL::RefPtr;
using ORNEL::TFileFinderData;

namespace {

constexpr const char kListDelimiter[] = ";";
constexpr const char kEveryExtension[] = "*";

bool contains(const std::vector<std::string>* list, const std::string& value) {
  return list != nullptr && std::find(list->begin(), list->end(), value) != list->end();
}

// An empty path would put the output in the working directory (an archive
// without a root writes every name as it is) or walk it as the source.
bool arePathsGiven(const char* what, const char* srcPath, const char* dstPath) {
  if (*srcPath == '\0') {
    logger()->outputString(Error, "{0} failed, due to the source path is empty", std::string(what));
    return false;
  }
  if (*dstPath == '\0') {
    logger()->outputString(Error, "{0} failed, due to the destination path is empty",
                           std::string(what));
    return false;
  }
  return true;
}

// The archive copies contractSize bytes from contractData.
bool isContractReadable(const char* what, const uint8_t* contractData, uint32_t contractSize) {
  if (contractData == nullptr && contractSize != 0) {
    logger()->outputString(Error, "{0} failed, due to the contract is null but its size is {1}",
                           std::string(what), contractSize);
    return false;
  }
  return true;
}

// Both paths in the process's multibyte encoding; false, with an "Error"
// line, when either cannot be converted (the conversion gives the empty text
// for text that is not valid UTF-8 or has no form in that encoding).
bool convertPaths(const char* what, const char* srcUtf8, const char* dstUtf8, std::string& src,
                  std::string& dst) {
  src = ORNEL::Platform::utf8ToAnsiString(srcUtf8);
  dst = ORNEL::Platform::utf8ToAnsiString(dstUtf8);
  if (src.empty() && *srcUtf8 != '\0') {
    logger()->outputString(Error,
                           "{0} failed, due to the source path cannot be converted from UTF-8",
                           std::string(what));
    return false;
  }
  if (dst.empty() && *dstUtf8 != '\0') {
    logger()->outputString(Error,
                           "{0} failed, due to the destination path cannot be converted from UTF-8",
                           std::string(what));
    return false;
  }
  return true;
}

// The settings the two tree builders share, once their arguments pass; what
// opens the Error line of a refused one.
bool makeBuildConfig(const char* what, const char* srcPath, const char* dstPath,
                     const uint8_t* contractData, uint32_t contractSize, uint32_t maxBlocks,
                     uint32_t maxFakeBlocks, IResourcePacker::Config& config) {
  if (srcPath == nullptr || dstPath == nullptr || maxBlocks == 0 || maxFakeBlocks == 0) {
    return false;
  }
  if (!arePathsGiven(what, srcPath, dstPath) ||
      !isContractReadable(what, contractData, contractSize)) {
    return false;
  }
  config.maxBlocks = maxBlocks;
  config.maxFakeBlocks = maxFakeBlocks;
  config.srcPath = srcPath;
  config.dstPath = dstPath;
  config.contractData = contractData;
  config.contractSize = contractSize;
  return true;
}

// Without fake blocks and without a contract, a source of one block (one
// block asked for, or fewer bytes than blocks) packs into a stream of a
// single block, which the reading side refuses: no block may be as large as
// the stream that holds it. With a fake block or a contract block there are
// always at least two.
bool packsIntoOneBlock(uint32_t size, uint32_t contractSize, uint32_t maxBlocks,
                       uint32_t maxFakeBlocks) {
  return maxFakeBlocks == 0 && contractSize == 0 && size != 0 &&
         (maxBlocks == 1 || size < maxBlocks);
}

}  // namespace

std::string getFileExtension(const std::string& name) {
  const uint32_t dot = ORNEL::Platform::searchStringR2L(name.c_str(), ".", false);
  if (dot == ORNEL::Platform::kNotFound) return std::string();
  return name.substr(dot + 1);
}

int32_t excludeListFilter(const TFileFinderData<char>& entry, void* data) {
  const auto* lists = static_cast<const ExtensionFilterData*>(data);
  const bool excluded =
      lists != nullptr && contains(lists->excludeList, getFileExtension(entry.name));
  return excluded ? IResourcePacker::Copy : IResourcePacker::Encrypt;
}

int32_t extensionListFilter(const TFileFinderData<char>& entry, void* data) {
  const auto* lists = static_cast<const ExtensionFilterData*>(data);
  if (lists == nullptr) return IResourcePacker::Copy;
  const std::string extension = getFileExtension(entry.name);
  const bool encrypted =
      contains(lists->includeList, extension) && !contains(lists->excludeList, extension);
  return encrypted ? IResourcePacker::Encrypt : IResourcePacker::Copy;
}

uint32_t getPackingThreadCount(uint32_t cpuCount) {
  return cpuCount <= 1 ? 1 : cpuCount / 2;
}

extern "C" {

bool buildFileFromPathInSingleFileMode(const char* srcFile, const char* dstFile,
                                       const uint8_t* contractData, uint32_t contractSize,
                                       uint32_t maxBlocks, uint32_t maxFakeBlocks) {
  IResourcePacker::Config config;
  if (!makeBuildConfig("Build file in single file mode", srcFile, dstFile, contractData,
                       contractSize, maxBlocks, maxFakeBlocks, config)) {
    return false;
  }
  config.flags = IResourcePacker::SingleFile;
  config.threadCount = 1;
  ResourcePacker packer;
  return packer.start(config);
}

bool buildFileFromPathInSingleFileModeUtf8(const char* srcFile, const char* dstFile,
                                           const uint8_t* contractData, uint32_t contractSize,
                                           uint32_t maxBlocks, uint32_t maxFakeBlocks) {
  if (srcFile == nullptr || dstFile == nullptr) return false;
  std::string src;
  std::string dst;
  if (!convertPaths("Build file in single file mode", srcFile, dstFile, src, dst)) return false;
  return buildFileFromPathInSingleFileMode(src.c_str(), dst.c_str(), contractData, contractSize,
                                           maxBlocks, maxFakeBlocks);
}

bool buildPackFromPath(const char* srcPath, const char* dstPath, const uint8_t* contractData,
                       uint32_t contractSize, uint32_t maxBlocks, uint32_t maxFakeBlocks,
                       const char* includeExts, const char* excludeExts, bool singleFile) {
  IResourcePacker::Config config;
  if (!makeBuildConfig("Build pack", srcPath, dstPath, contractData, contractSize, maxBlocks,
                       maxFakeBlocks, config)) {
    return false;
  }
  config.flags = singleFile ? uint32_t{IResourcePacker::SingleFile} : 0u;
  config.threadCount = getPackingThreadCount(ORNEL::Platform::GetCPUNumber());

  // The lists live until the run is over; only the listing reads them.
  std::vector<std::string> includeList;
  std::vector<std::string> excludeList;
  ExtensionFilterData filterData{&includeList, &excludeList};
  if (includeExts != nullptr) {
    if (excludeExts != nullptr)
      excludeList = ORNEL::Platform::splitString(excludeExts, kListDelimiter);
    if (ORNEL::Platform::compareString(includeExts, kEveryExtension, false) == 0) {
      config.filter = &excludeListFilter;
    } else {
      includeList = ORNEL::Platform::splitString(includeExts, kListDelimiter);
      config.filter = &extensionListFilter;
    }
  }

  // Every file that can be packed is; one that fails is logged by the packer
  // and fails the call once the run is over.
  ResourcePacker packer;
  if (!packer.startInBackground(config, nullptr, &filterData)) return false;
  packer.waitForComplete();
  return packer.getFailedFilesNumber() == 0;
}

bool buildPackFromPathUtf8(const char* srcPath, const char* dstPath, const uint8_t* contractData,
                           uint32_t contractSize, uint32_t maxBlocks, uint32_t maxFakeBlocks,
                           const char* includeExts, const char* excludeExts, bool singleFile) {
  if (srcPath == nullptr || dstPath == nullptr) return false;
  std::string src;
  std::string dst;
  if (!convertPaths("Build pack", srcPath, dstPath, src, dst)) return false;
  return buildPackFromPath(src.c_str(), dst.c_str(), contractData, contractSize, maxBlocks,
                           maxFakeBlocks, includeExts, excludeExts, singleFile);
}

CorekitResourcePacker* createResourcePacker(void) {
  return new (std::nothrow) ResourcePacker;
}

bool enableFileLogger(const char* path) {
  if (path == nullptr) return false;
  if (*path == '\0') {
    logger()->outputString(Error, "Enable file logger failed, due to the path is empty");
    return false;
  }
  RefPtr<ORNEL::ILogger> fileLogger = getFactory()->createFileLogger(path);
  if (!fileLogger) return false;
  // The slot takes its own reference; a file logger it replaces closes its
  // file.
  setLogger(fileLogger.get());
  return true;
}

CorekitPackedStream* encryptStream(const uint8_t* data, uint32_t size, const uint8_t* contractData,
                                   uint32_t contractSize, uint32_t maxBlocks,
                                   uint32_t maxFakeBlocks) {
  const char* const what = "Encrypt stream";
  if (data == nullptr && size != 0) {
    logger()->outputString(
        Error, "Encrypt stream failed, due to the data is null but its size is {0}", size);
    return nullptr;
  }
  if (!isContractReadable(what, contractData, contractSize)) return nullptr;
  if (packsIntoOneBlock(size, contractData != nullptr ? contractSize : 0, maxBlocks,
                        maxFakeBlocks)) {
    logger()->outputString(Error,
                           "Encrypt stream failed, due to {0} bytes in {1} blocks without fake "
                           "blocks or a contract pack into a single block",
                           size, maxBlocks);
    return nullptr;
  }

  // An archive without a root: it packs in memory and needs no tree.
  const IEncryptedFileArchive::Options options{
      0, ORNEL::SHARE::cResourceKey, ORNEL::SHARE::cResourceKeyLength, contractData, contractSize};
  RefPtr<IEncryptedFileArchive> archive =
      getFactory()->createEncryptedFileArchive(std::string(), options);
  if (!archive) return nullptr;
  // Not owning: the caller's bytes are only read.
  RefPtr<IStreamReader> reader =
      getFactory()->createStreamReaderFromMemory(const_cast<uint8_t*>(data), size, false);
  if (!reader) return nullptr;
  // No fake-fill callback: the archive fills fake blocks with random bytes.
  const IEncryptedFileArchive::FileOptions fileOptions{0, maxBlocks, maxFakeBlocks, nullptr,
                                                       nullptr};
  RefPtr<IStreamReader> packed = archive->packResource(reader.get(), fileOptions);
  if (!packed) return nullptr;

  const uint32_t packedSize = packed->getSize();
  if (packedSize == 0) return nullptr;
  auto* result = new (std::nothrow) ORNEL::MemPtr<unsigned char>;
  if (result == nullptr) return nullptr;
  // The packed stream's block becomes the result as it is, without a copy.
  if (auto* memory = dynamic_cast<ORNEL::MemStreamReader*>(packed.get())) {
    result->data = memory->releaseBuffer();
    if (result->data != nullptr) {
      result->size = packedSize;
      return result;
    }
  }
  result->data = new (std::nothrow) unsigned char[packedSize];
  if (result->data == nullptr) {
    delete result;
    logger()->outputString(Error, "Encrypt stream failed, due to out of memory");
    return nullptr;
  }
  result->size = packedSize;
  if (packed->readBuffer(result->data, packedSize) != packedSize) {
    delete result;
    logger()->outputString(Error, "Encrypt stream failed, due to a short read");
    return nullptr;
  }
  return result;
}

int freeStream(CorekitPackedStream* stream) {
  if (stream == nullptr) return 0;
  // The record's destructor sets the size to 0 and frees the array.
  delete stream;
  return 1;
}

uint32_t getHash32FromString(const char* text) {
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  if (length > UINT32_MAX) {
    logger()->outputString(Error, "Hash string failed, due to its length {0} is too large",
                           static_cast<uint64_t>(length));
    return 0;
  }
  return ORNEL::Platform::convertStringToHash32(text, static_cast<uint32_t>(length));
}

const uint8_t* getStreamBufferData(CorekitPackedStream* stream) {
  return stream != nullptr ? stream->data : nullptr;
}

uint32_t getStreamSize(CorekitPackedStream* stream) {
  return stream != nullptr ? stream->size : 0;
}

}  // extern "C"
