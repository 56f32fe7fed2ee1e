#include "archives/manifest_file.h"

#include <cstdint>
#include <vector>

#include "archives/crypto_interface.h"
#include "archives/manifest_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/platform/directories.h"
#include "framework/platform/files.h"
#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"

namespace ORNEL {

namespace {

// Beside the file it replaces, so that the rename stays on one file system.
std::string temporaryPathOf(const std::string& path) {
  return path + ".tmp";
}

// Writes bytes to a new file at path with one open, write and close; true
// only when every byte was written and the file closed. created tells
// whether the file was made.
bool writeWholeFile(const std::string& path, const uint8_t* bytes, uint32_t size, bool* created) {
  const uint32_t written = Platform::writeWholeFile(path.c_str(), bytes, size);
  *created = written != Platform::kFileError;
  if (!*created) {
    logger()->outputString(Error, "Create '{0}' failed", path);
    return false;
  }
  if (written != size) {
    logger()->outputString(Error, "Write '{0}' failed: {1} of {2} bytes written", path, written,
                           size);
    return false;
  }
  return true;
}

}  // namespace

bool readManifestFile(IManifest* manifest, ICrypto* crypto, const std::string& path) {
  if (manifest == nullptr || crypto == nullptr) {
    logger()->outputString(Error, "Read manifest '{0}' failed: no manifest or cipher", path);
    return false;
  }
  // Only a missing file means a new, empty tree; one that exists but does
  // not open must not pass for empty.
  if (!Platform::isFile(path.c_str())) return true;
  PassRefPtr<IStreamReader> reader = getFactory()->createStreamReaderFromFile(path);
  if (!reader) {
    // The file reader told why a file that is there does not open.
    if (!Platform::isFile(path.c_str())) logger()->outputString(Error, "Open '{0}' failed", path);
    return false;
  }
  const uint32_t size = reader->getSize();
  if (size == 0) return true;
  if (size == kStreamError) {
    logger()->outputString(Error, "Measure '{0}' failed", path);
    return false;
  }
  std::vector<uint8_t> cipherText(size);
  const uint32_t read = reader->readBuffer(cipherText.data(), size);
  if (read != size) {
    logger()->outputString(Error, "Read '{0}' failed: {1} of {2} bytes read", path,
                           read == kStreamError ? 0 : read, size);
    return false;
  }
  std::string text(size, '\0');
  if (crypto->decrypt(reinterpret_cast<uint8_t*>(&text[0]), cipherText.data(), size) != size) {
    logger()->outputString(Error, "Decrypt '{0}' failed", path);
    return false;
  }
  if (!manifest->fromJSON(text)) {
    logger()->outputString(Error, "Load manifest file failed, due to JSON format is invalid");
    return false;
  }
  return true;
}

bool writeManifestFile(IManifest* manifest, ICrypto* crypto, const std::string& path) {
  if (manifest == nullptr || crypto == nullptr) {
    logger()->outputString(Error, "Write manifest '{0}' failed: no manifest or cipher", path);
    return false;
  }
  std::string text = manifest->toJSON().toString();
  return writeManifestText(text, crypto, path);
}

bool writeManifestText(std::string& text, ICrypto* crypto, const std::string& path) {
  if (crypto == nullptr) {
    logger()->outputString(Error, "Write manifest '{0}' failed: no cipher", path);
    return false;
  }
  if (text.empty()) {
    logger()->outputString(Error, "Write manifest '{0}' failed: no JSON text", path);
    return false;
  }
  if (text.size() >= UINT32_MAX) {
    logger()->outputString(Error, "Write manifest '{0}' failed: the text is too large", path);
    return false;
  }
  // The whole text is enciphered, in place, before anything on disk is
  // touched.
  const uint32_t size = static_cast<uint32_t>(text.size());
  auto* bytes = reinterpret_cast<uint8_t*>(&text[0]);
  if (crypto->encrypt(bytes, bytes, size) != size) {
    logger()->outputString(Error, "Encrypt manifest '{0}' failed", path);
    return false;
  }

  const std::string temporaryPath = temporaryPathOf(path);
  bool created = false;
  if (writeWholeFile(temporaryPath, bytes, size, &created)) {
    if (Platform::renameFile(temporaryPath.c_str(), path.c_str())) return true;
    logger()->outputString(Error, "Replace '{0}' with '{1}' failed", path, temporaryPath);
  }
  // Only a file made here is taken away; whatever else stood there stays.
  if (created) Platform::removeFile(temporaryPath.c_str());
  return false;
}

}  // namespace ORNEL
