// A download notifier that decrypts encrypted resources as they arrive.
#pragma once

#include "archives/http_downloader_interface.h"

namespace ORNEL {

// Its operations come with the encrypted download notifier.
class IEncryptedDownloaderNotifier : public IDownloaderNotifier {};

}  // namespace ORNEL
