// The template under every download notifier.
#pragma once

#include "archives/http_downloader_interface.h"
#include "framework/object_template.h"

namespace ORNEL {

// The base of notifier implementations: onStart does nothing.
template <class I>
class TDownloaderNotifier : public TObject<I> {
 public:
  void onStart(void*) override {}
};

}  // namespace ORNEL
