// Resources requested by URL, and the notifier that receives what arrives.
#pragma once

#include "framework/object.h"

namespace ORNEL {

// Their operations come with the HTTP downloader.
class IHttpDownloader : public IObject {};
class IDownloaderNotifier : public IObject {};

}  // namespace ORNEL
