// The one place where framework objects are made. Every creation hands the new
// object out with exactly one reference; a creation whose initialisation fails
// yields null and leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>

#include "archives/archive_interface.h"
#include "archives/encrypted_file_archive_interface.h"
#include "framework/logger_interface.h"
#include "framework/object_interface.h"
#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"

namespace ORNEL {

// Declared only: the factory passes these by pointer, so their full types are needed only where a
// product is used.
class IAllocator;
class IAppDelegate;
class ICmdLineParser;
class IConsoleApplication;
class IDownloaderNotifier;
class IEncryptedDownloaderNotifier;
class IHttpDownloader;
class IManifest;
class IMarkupObject;
class IRC4Crypto;
class IRSACrypto;
class IRegExp;
class IThreadPool;
class IViewbasedApplication;
class IXORCrypto;

// Callbacks of the encrypted download notifier.
using DownloadHeaderCallback = bool (*)(const std::string& headers, void* context);
using DownloadDataCallback = bool (*)(const uint8_t* data, uint32_t length, void* context);
using DownloadErrorCallback = void (*)(const uint8_t* data, uint32_t length, uint32_t status,
                                       const std::string& text, void* context);

// Every method is pure, so the process-wide Factory supplies them all; callers reach it through
// getFactory, which lends the instance without a reference.
class IFactory : public IObject {
 public:
  virtual PassRefPtr<ICmdLineParser> createCmdLineParser(const std::string& commandLine) = 0;
  // Joins argc entries of argv into one command line and parses that, so it fails wherever the
  // string form would.
  virtual PassRefPtr<ICmdLineParser> createCmdLineParser(uint32_t argc,
                                                         const char* const* argv) = 0;
  virtual PassRefPtr<IRegExp> createRegExp(const std::string& pattern) = 0;
  // With owns true the block goes to the reader; with owns false it is lent and must outlive the
  // reader.
  virtual PassRefPtr<IStreamReader> createStreamReaderFromMemory(uint8_t* data, uint32_t size,
                                                                 bool owns) = 0;
  virtual PassRefPtr<IStreamReader> createXORStreamReaderFromMemory(uint32_t key, uint8_t* data,
                                                                    uint32_t size, bool owns) = 0;
  // Null when the file does not open or is 4 GiB or more; only a file that is present yet fails is
  // logged.
  virtual PassRefPtr<IStreamReader> createStreamReaderFromFile(const std::string& path) = 0;
  // Frames the text as a 4-byte little-endian length followed by the bytes; a text over UINT32_MAX
  // - 4 bytes is logged and gives null.
  virtual PassRefPtr<IStreamReader> createStreamReaderFromString(const std::string& text) = 0;
  virtual PassRefPtr<IStreamWriter> createStreamWriterFromMemory(uint32_t size, bool owns) = 0;
  virtual PassRefPtr<IStreamWriter> createStreamWriterFromMemory(uint8_t* data, uint32_t size,
                                                                 bool owns) = 0;
  virtual PassRefPtr<IStreamWriter> createXORStreamWriterFromMemory(uint32_t key, uint32_t size,
                                                                    bool owns) = 0;
  virtual PassRefPtr<IStreamWriter> createXORStreamWriterFromMemory(uint32_t key, uint8_t* data,
                                                                    uint32_t size, bool owns) = 0;
  // Creates the file and its missing parent directories, emptying an existing file; null when it
  // cannot be created.
  virtual PassRefPtr<IStreamWriter> createStreamWriterFromFile(const std::string& path) = 0;
  virtual PassRefPtr<IArchive> createFileArchive(const std::string& root) = 0;
  virtual PassRefPtr<IFileCacheArchive> createFileCacheArchive(const std::string& root,
                                                               uint32_t maxBytes) = 0;
  virtual PassRefPtr<IEncryptedFileArchive> createEncryptedFileArchive(
      const std::string& root, const IEncryptedFileArchive::Options& options) = 0;
  // Takes size bytes from the platform heap once; null, with an Error line, when the heap refuses
  // them.
  virtual PassRefPtr<IAllocator> createFreeListAllocator(uint32_t size) = 0;
  virtual PassRefPtr<IAllocator> createMallocAllocator() = 0;
  // An empty object, with no step that can fail.
  virtual PassRefPtr<IMarkupObject> createJSONObject() = 0;
  // Parses reader at creation time; a failed parse gives null rather than an empty object.
  virtual PassRefPtr<IMarkupObject> createJSONObjectFromStream(IStreamReader* reader) = 0;
  // Lends the text to a memory reader for the parse only; texts beyond 32-bit sizes are logged and
  // give null.
  virtual PassRefPtr<IMarkupObject> createJSONObjectFromString(const std::string& text) = 0;
  virtual PassRefPtr<IManifest> createManifest() = 0;
  virtual PassRefPtr<IXORCrypto> createXORCrypto(uint32_t key) = 0;
  virtual PassRefPtr<IRC4Crypto> createRC4Crypto(const uint8_t* key, uint32_t keyLength) = 0;
  virtual PassRefPtr<IRSACrypto> createRSACrypto() = 0;
  virtual PassRefPtr<IRSACrypto> createRSA64Crypto(int64_t p, int64_t q) = 0;
  // Never null from a failed init: the pool has no initialisation step that can fail.
  virtual PassRefPtr<IThreadPool> createThreadPool(const std::string& name) = 0;
  virtual PassRefPtr<IHttpDownloader> createHttpDownloader(const std::string& root) = 0;
  // One request on a downloader of its own, which goes once the request has
  // completed: HEAD asks for the headers only; GET, or an empty method, is a
  // GET without the body; any other method is sent as named, with the body.
  // True when the request started.
  virtual bool downloadHttpResource(const std::string& method, const std::string& url,
                                    const std::string& headers, const std::string& body,
                                    IDownloaderNotifier* notifier, void* userData) = 0;
  virtual PassRefPtr<IEncryptedDownloaderNotifier> createEncryptedDownloaderNotifier(
      bool buffered, IEncryptedFileArchive* archive, DownloadHeaderCallback headerCallback,
      DownloadDataCallback externalDataCallback, DownloadDataCallback resourceDataCallback,
      DownloadErrorCallback errorCallback) = 0;
  // The delegate is handed to the application as passed; the factory keeps no reference of its own
  // to either.
  virtual PassRefPtr<IConsoleApplication> createConsoleApplication(const std::string& name,
                                                                   IAppDelegate* delegate) = 0;
  virtual PassRefPtr<IViewbasedApplication> createViewbasedApplication(const std::string& name,
                                                                       IAppDelegate* delegate) = 0;
  // instance is passed through untouched; the two-argument overload supplies null.
  virtual PassRefPtr<IViewbasedApplication> createViewbasedApplication(const std::string& name,
                                                                       void* instance,
                                                                       IAppDelegate* delegate) = 0;
  // The file is created fresh, truncating an existing one; the logger returned is not installed
  // anywhere, since setLogger does that.
  virtual PassRefPtr<ILogger> createFileLogger(const std::string& path) = 0;
};

}  // namespace ORNEL
