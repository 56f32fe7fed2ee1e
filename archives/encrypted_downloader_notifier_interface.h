// A download notifier that decrypts encrypted resources as they arrive.
#pragma once

#include <string>

#include "archives/http_downloader_interface.h"

namespace ORNEL {

// Hands a download to four host callbacks (made by the factory's
// createEncryptedDownloaderNotifier): for a packed stream the decrypted
// contract, then the decrypted resource; plain data as received; one error
// callback for a download that failed, and nothing after it. An error
// response's body comes whole in that callback, when the download completes.
class IEncryptedDownloaderNotifier : public IDownloaderNotifier {
 public:
  // The header text of the last onHeader; empty before the first.
  virtual const std::string& getHeaderData() = 0;
};

}  // namespace ORNEL
