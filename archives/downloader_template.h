// The template under every downloader.
#pragma once

#include <string>

#include "archives/http_downloader_interface.h"
#include "framework/object_template.h"

namespace ORNEL {

// The root path and the complete-task callback of a downloader.
template <class I>
class TDownloader : public TObject<I> {
 public:
  explicit TDownloader(const std::string& rootPath) : mRootPath(rootPath) {}

  const std::string& getRootPath() override { return mRootPath; }
  void setCompleteTaskCallback(IHttpDownloader::CompleteTaskCallback callback,
                               void* context) override {
    mCompleteTaskCallback = callback;
    mCompleteTaskContext = context;
  }

 protected:
  const std::string mRootPath;
  IHttpDownloader::CompleteTaskCallback mCompleteTaskCallback = nullptr;
  void* mCompleteTaskContext = nullptr;
};

}  // namespace ORNEL
