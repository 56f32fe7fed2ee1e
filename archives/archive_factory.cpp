// The factory's creation operations for the archive subsystem's products:
// archives, the manifest, ciphers, the HTTP downloader and the decrypting
// download notifier. The framework's own products are made in
// framework/factory.cpp; both halves are the one class Factory.
#include "framework/factory.h"

#include <cstdint>
#include <string>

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
#include "framework/platform/string_helpers.h"

namespace ORNEL {

Factory::~Factory() {
  // The cached keystreams stand for the keys: they go with the library.
  RC4KeystreamCache::instance().wipe();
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

}  // namespace ORNEL
