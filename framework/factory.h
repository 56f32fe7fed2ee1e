// The process-wide factory: the one place where the framework's products are
// constructed. It holds no state of its own; products do not refer back to it.
// Its release at shutdown wipes the keystreams its RC4 ciphers cached.
// framework/factory.cpp makes the framework's own products,
// archives/archive_factory.cpp those of the archive subsystem.
#pragma once

#include "framework/factory_interface.h"
#include "framework/object_template.h"

namespace ORNEL {

// Each creation calls new on the concrete class and hands the result back through
// createInitialised, when the class has an initialisation step that can fail, or through adopt,
// when it has none; TObject supplies the reference counting that both rely on.
class Factory : public TObject<IFactory> {
 public:
  // There are no members to set up: every creation method works only on its arguments and the
  // object it makes.
  Factory() = default;
  ~Factory() override;

  PassRefPtr<ICmdLineParser> createCmdLineParser(const std::string& commandLine) override;
  PassRefPtr<ICmdLineParser> createCmdLineParser(uint32_t argc, const char* const* argv) override;
  PassRefPtr<IRegExp> createRegExp(const std::string& pattern) override;
  PassRefPtr<IStreamReader> createStreamReaderFromMemory(uint8_t* data, uint32_t size,
                                                         bool owns) override;
  PassRefPtr<IStreamReader> createXORStreamReaderFromMemory(uint32_t key, uint8_t* data,
                                                            uint32_t size, bool owns) override;
  PassRefPtr<IStreamReader> createStreamReaderFromFile(const std::string& path) override;
  PassRefPtr<IStreamReader> createStreamReaderFromString(const std::string& text) override;
  PassRefPtr<IStreamWriter> createStreamWriterFromMemory(uint32_t size, bool owns) override;
  PassRefPtr<IStreamWriter> createStreamWriterFromMemory(uint8_t* data, uint32_t size,
                                                         bool owns) override;
  PassRefPtr<IStreamWriter> createXORStreamWriterFromMemory(uint32_t key, uint32_t size,
                                                            bool owns) override;
  PassRefPtr<IStreamWriter> createXORStreamWriterFromMemory(uint32_t key, uint8_t* data,
                                                            uint32_t size, bool owns) override;
  PassRefPtr<IStreamWriter> createStreamWriterFromFile(const std::string& path) override;
  PassRefPtr<IArchive> createFileArchive(const std::string& root) override;
  PassRefPtr<IFileCacheArchive> createFileCacheArchive(const std::string& root,
                                                       uint32_t maxBytes) override;
  PassRefPtr<IEncryptedFileArchive> createEncryptedFileArchive(
      const std::string& root, const IEncryptedFileArchive::Options& options) override;
  PassRefPtr<IAllocator> createFreeListAllocator(uint32_t size) override;
  // A malloc allocator's init takes no argument, yet it still goes through createInitialised, so
  // it too can yield null.
  PassRefPtr<IAllocator> createMallocAllocator() override;
  PassRefPtr<IMarkupObject> createJSONObject() override;
  PassRefPtr<IMarkupObject> createJSONObjectFromStream(IStreamReader* reader) override;
  // Parses at once from a memory reader over the text's own bytes, so the text need only live for
  // the call.
  PassRefPtr<IMarkupObject> createJSONObjectFromString(const std::string& text) override;
  PassRefPtr<IManifest> createManifest() override;
  PassRefPtr<IXORCrypto> createXORCrypto(uint32_t key) override;
  PassRefPtr<IRC4Crypto> createRC4Crypto(const uint8_t* key, uint32_t keyLength) override;
  PassRefPtr<IRSACrypto> createRSACrypto() override;
  PassRefPtr<IRSACrypto> createRSA64Crypto(int64_t p, int64_t q) override;
  PassRefPtr<IThreadPool> createThreadPool(const std::string& name) override;
  PassRefPtr<IHttpDownloader> createHttpDownloader(const std::string& root) override;
  bool downloadHttpResource(const std::string& method, const std::string& url,
                            const std::string& headers, const std::string& body,
                            IDownloaderNotifier* notifier, void* userData) override;
  PassRefPtr<IEncryptedDownloaderNotifier> createEncryptedDownloaderNotifier(
      bool buffered, IEncryptedFileArchive* archive, DownloadHeaderCallback headerCallback,
      DownloadDataCallback externalDataCallback, DownloadDataCallback resourceDataCallback,
      DownloadErrorCallback errorCallback) override;
  PassRefPtr<IConsoleApplication> createConsoleApplication(const std::string& name,
                                                           IAppDelegate* delegate) override;
  PassRefPtr<IViewbasedApplication> createViewbasedApplication(const std::string& name,
                                                               IAppDelegate* delegate) override;
  PassRefPtr<IViewbasedApplication> createViewbasedApplication(const std::string& name,
                                                               void* instance,
                                                               IAppDelegate* delegate) override;
  PassRefPtr<ILogger> createFileLogger(const std::string& path) override;

 private:
  // The creation pattern: the object is born with one reference; when its
  // initialisation step fails it is released (and so destroyed) and the
  // result is null.
  template <class I, class T, class Init>
  static PassRefPtr<I> createInitialised(T* object, Init init) {
    // init runs on the raw pointer before any smart pointer exists, so on failure the one
    // reference the object was born with is the only one to drop.
    if (!init(object)) {
      // Dropping that reference destroys the object, so the caller gets nothing to clean up; the
      // object must not be touched after this line.
      object->release();
      return nullptr;
    }
    // The birth reference travels to the caller inside the PassRefPtr, giving the one reference
    // the interface promises.
    return PassRefPtr<I>(object);
  }

  template <class I, class T>
  static PassRefPtr<I> adopt(T* object) {
    return PassRefPtr<I>(object);
  }
};

}  // namespace ORNEL
