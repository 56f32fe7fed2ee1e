#include "framework/factory.h"

#include <cstdint>
#include <cstring>

#include "archives/encrypted_downloader_notifier.h"
#include "archives/encrypted_file_archive.h"
#include "archives/file_archive.h"
#include "archives/file_cache_archive.h"
#include "archives/http_downloader.h"
#include "archives/manifest.h"
#include "archives/manifest_interface.h"
#include "archives/rc4_crypto.h"
#include "archives/rc4_keystream_cache.h"
#include "archives/rsa64_crypto.h"
#include "archives/rsa_crypto.h"
#include "archives/xor_crypto.h"
#include "framework/application.h"
#include "framework/cmd_line_parser.h"
#include "framework/console_application.h"
#include "framework/entry_points.h"
#include "framework/file_logger.h"
#include "framework/file_stream_reader.h"
#include "framework/file_stream_writer.h"
#include "framework/free_list_allocator.h"
#include "framework/json_markup.h"
#include "framework/malloc_allocator.h"
#include "framework/mem_stream_reader.h"
#include "framework/mem_stream_writer.h"
#include "framework/platform/string_helpers.h"
#include "framework/reg_exp.h"
#include "framework/thread_pool.h"
#include "framework/viewbased_application.h"
#include "framework/xor_mem_stream_reader.h"
#include "framework/xor_mem_stream_writer.h"

namespace ORNEL {
namespace {

// The creation pattern: the object is born with one reference; when its
// initialisation step fails it is released (and so destroyed) and the result
// is null.
template <class I, class T, class Init>
PassRefPtr<I> createInitialised(T* object, Init init) {
  if (!init(object)) {
    object->release();
    return nullptr;
  }
  return PassRefPtr<I>(object);
}

template <class I, class T>
PassRefPtr<I> adopt(T* object) {
  return PassRefPtr<I>(object);
}

}  // namespace

Factory::~Factory() {
  // The cached keystreams stand for the keys: they go with the library.
  RC4KeystreamCache::instance().wipe();
}

PassRefPtr<ICmdLineParser> Factory::createCmdLineParser(const std::string& commandLine) {
  return createInitialised<ICmdLineParser>(new CmdLineParser,
                                           [&](CmdLineParser* p) { return p->init(commandLine); });
}

PassRefPtr<ICmdLineParser> Factory::createCmdLineParser(uint32_t argc, const char* const* argv) {
  return createCmdLineParser(CmdLineParser::joinArguments(argc, argv));
}

PassRefPtr<IRegExp> Factory::createRegExp(const std::string& pattern) {
  return createInitialised<IRegExp>(new RegExp, [&](RegExp* r) { return r->setPattern(pattern); });
}

PassRefPtr<IStreamReader> Factory::createStreamReaderFromMemory(uint8_t* data, uint32_t size,
                                                                bool owns) {
  return adopt<IStreamReader>(new MemStreamReader(data, size, owns));
}

PassRefPtr<IStreamReader> Factory::createXORStreamReaderFromMemory(uint32_t key, uint8_t* data,
                                                                   uint32_t size, bool owns) {
  return adopt<IStreamReader>(new XORMemStreamReader(key, data, size, owns));
}

PassRefPtr<IStreamReader> Factory::createStreamReaderFromFile(const std::string& path) {
  return createInitialised<IStreamReader>(new FileStreamReader,
                                          [&](FileStreamReader* r) { return r->init(path); });
}

PassRefPtr<IStreamReader> Factory::createStreamReaderFromString(const std::string& text) {
  // The stream string framing: a 4-byte little-endian length, then the bytes.
  if (text.size() > UINT32_MAX - 4) {
    logger()->outputString(Error, "A text of {0} bytes does not fit in a stream", text.size());
    return nullptr;
  }
  const uint32_t length = static_cast<uint32_t>(text.size());
  auto* buffer = new uint8_t[static_cast<size_t>(length) + 4];
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(length >> (8 * i));
  std::memcpy(buffer + 4, text.data(), length);
  return adopt<IStreamReader>(new MemStreamReader(buffer, length + 4, true));
}

PassRefPtr<IStreamWriter> Factory::createStreamWriterFromMemory(uint32_t size, bool owns) {
  return adopt<IStreamWriter>(new MemStreamWriter(size, owns));
}

PassRefPtr<IStreamWriter> Factory::createStreamWriterFromMemory(uint8_t* data, uint32_t size,
                                                                bool owns) {
  return adopt<IStreamWriter>(new MemStreamWriter(data, size, owns));
}

PassRefPtr<IStreamWriter> Factory::createXORStreamWriterFromMemory(uint32_t key, uint32_t size,
                                                                   bool owns) {
  return adopt<IStreamWriter>(new XORMemStreamWriter(key, size, owns));
}

PassRefPtr<IStreamWriter> Factory::createXORStreamWriterFromMemory(uint32_t key, uint8_t* data,
                                                                   uint32_t size, bool owns) {
  return adopt<IStreamWriter>(new XORMemStreamWriter(key, data, size, owns));
}

PassRefPtr<IStreamWriter> Factory::createStreamWriterFromFile(const std::string& path) {
  return createInitialised<IStreamWriter>(new FileStreamWriter,
                                          [&](FileStreamWriter* w) { return w->init(path); });
}

PassRefPtr<IArchive> Factory::createFileArchive(const std::string& root) {
  return adopt<IArchive>(new FileArchive(root));
}

PassRefPtr<IFileCacheArchive> Factory::createFileCacheArchive(const std::string& root,
                                                              uint32_t maxBytes) {
  return createInitialised<IFileCacheArchive>(
      new FileCacheArchive(root), [&](FileCacheArchive* a) { return a->init(maxBytes); });
}

PassRefPtr<IEncryptedFileArchive> Factory::createEncryptedFileArchive(
    const std::string& root, const IEncryptedFileArchive::Options& options) {
  return createInitialised<IEncryptedFileArchive>(
      new EncryptedFileArchive(root, options), [](EncryptedFileArchive* a) { return a->init(); });
}

PassRefPtr<IAllocator> Factory::createFreeListAllocator(uint32_t size) {
  return createInitialised<IAllocator>(new FreeListAllocator,
                                       [&](FreeListAllocator* a) { return a->init(size); });
}

PassRefPtr<IAllocator> Factory::createMallocAllocator() {
  return createInitialised<IAllocator>(new MallocAllocator,
                                       [](MallocAllocator* a) { return a->init(); });
}

PassRefPtr<IMarkupObject> Factory::createJSONObject() {
  return adopt<IMarkupObject>(new JSONMarkup);
}

PassRefPtr<IMarkupObject> Factory::createJSONObjectFromStream(IStreamReader* reader) {
  return createInitialised<IMarkupObject>(new JSONMarkup,
                                          [&](JSONMarkup* m) { return m->parse(reader); });
}

PassRefPtr<IMarkupObject> Factory::createJSONObjectFromString(const std::string& text) {
  // The reader lends the text's bytes; it is released before the text goes.
  if (text.size() > UINT32_MAX) {
    logger()->outputString(Error, "A text of {0} bytes does not fit in a stream", text.size());
    return nullptr;
  }
  RefPtr<IStreamReader> reader =
      createStreamReaderFromMemory(reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())),
                                   static_cast<uint32_t>(text.size()), false);
  if (!reader) return nullptr;
  return createJSONObjectFromStream(reader.get());
}

PassRefPtr<IManifest> Factory::createManifest() {
  // Not shared yet, so init runs without the manifest's lock.
  Manifest* manifest = new Manifest;
  manifest->init();
  return adopt<IManifest>(manifest);
}

PassRefPtr<IXORCrypto> Factory::createXORCrypto(uint32_t key) {
  return adopt<IXORCrypto>(new XORCrypto(key));
}

PassRefPtr<IRC4Crypto> Factory::createRC4Crypto(const uint8_t* key, uint32_t keyLength) {
  return adopt<IRC4Crypto>(new RC4Crypto(key, keyLength));
}

PassRefPtr<IRSACrypto> Factory::createRSACrypto() {
  return adopt<IRSACrypto>(new RSACrypto);
}

PassRefPtr<IRSACrypto> Factory::createRSA64Crypto(int64_t p, int64_t q) {
  return adopt<IRSACrypto>(new RSA64Crypto(p, q));
}

PassRefPtr<IThreadPool> Factory::createThreadPool(const std::string& name) {
  return adopt<IThreadPool>(new ThreadPool(name));
}

PassRefPtr<IHttpDownloader> Factory::createHttpDownloader(const std::string& root) {
  return adopt<IHttpDownloader>(new HttpDownloader(root));
}

bool Factory::downloadHttpResource(const std::string& method, const std::string& url,
                                   const std::string& headers, const std::string& body,
                                   IDownloaderNotifier* notifier, void* userData) {
  // The downloader's one reference belongs to the download: its completion
  // gives it up, after which nothing of the downloader is used.
  IHttpDownloader* downloader = new HttpDownloader(std::string());
  downloader->setCompleteTaskCallback(
      [](uint32_t, void* self) { static_cast<IHttpDownloader*>(self)->release(); }, downloader);
  downloader->setRequestHeaders(headers);
  uint32_t taskId;
  if (Platform::compareString(method.c_str(), "HEAD", true) == 0) {
    taskId = downloader->loadResourceHeader(url, notifier, userData);
  } else if (method.empty() || Platform::compareString(method.c_str(), "GET", true) == 0) {
    // No method is a GET; a GET takes no body.
    taskId = downloader->loadResource(url, notifier, userData);
  } else {
    taskId = downloader->send(method, url, body, notifier, userData);
  }
  if (taskId == 0) downloader->release();
  return taskId != 0;
}

PassRefPtr<IEncryptedDownloaderNotifier> Factory::createEncryptedDownloaderNotifier(
    bool buffered, IEncryptedFileArchive* archive, DownloadHeaderCallback headerCallback,
    DownloadDataCallback externalDataCallback, DownloadDataCallback resourceDataCallback,
    DownloadErrorCallback errorCallback) {
  return adopt<IEncryptedDownloaderNotifier>(
      new EncryptedDownloaderNotifier(buffered, archive, headerCallback, externalDataCallback,
                                      resourceDataCallback, errorCallback));
}

PassRefPtr<IConsoleApplication> Factory::createConsoleApplication(const std::string& name,
                                                                  IAppDelegate* delegate) {
  return adopt<IConsoleApplication>(new ConsoleApplication(name, delegate));
}

PassRefPtr<IViewbasedApplication> Factory::createViewbasedApplication(const std::string& name,
                                                                      IAppDelegate* delegate) {
  return createViewbasedApplication(name, nullptr, delegate);
}

PassRefPtr<IViewbasedApplication> Factory::createViewbasedApplication(const std::string& name,
                                                                      void* instance,
                                                                      IAppDelegate* delegate) {
  return adopt<IViewbasedApplication>(new ViewbasedApplication(name, instance, delegate));
}

PassRefPtr<ILogger> Factory::createFileLogger(const std::string& path) {
  return createInitialised<ILogger>(new FileLogger, [&](FileLogger* l) { return l->init(path); });
}

}  // namespace ORNEL
