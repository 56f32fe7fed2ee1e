// A library made like coffer.dll (the same objects and entry point) that also
// exports a function starting a download, which coffer's own exports never
// do: library_unload_host_test loads it, lets its HTTP request thread run and
// unloads it.
#include <windows.h>

#include <cstdint>
#include <string>

#include "archives/downloader_notifier_template.h"
#include "archives/http_downloader_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"

namespace {

// Signals an event at the first chunk; kept for the life of the process.
class FirstChunk : public ORNEL::TDownloaderNotifier<ORNEL::IDownloaderNotifier> {
 public:
  explicit FirstChunk(HANDLE event) : mEvent(event) {}
  void onHeader(const std::string&, void*) override {}
  void onError(const uint8_t*, uint32_t, uint32_t, const std::string&, void*) override {}
  void onRecv(const uint8_t*, uint32_t, void*) override { SetEvent(mEvent); }
  void onComplete(void*) override {}

 private:
  HANDLE mEvent;
};

}  // namespace

// Starts a download of url and leaves it running: 1 once its first chunk has
// arrived (within ten seconds), else 0.
extern "C" __declspec(dllexport) int startDownload(const char* url) {
  HANDLE firstChunk = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ORNEL::IHttpDownloader* downloader = getFactory()->createHttpDownloader("").leakRef();
  auto* notifier = new FirstChunk(firstChunk);
  if (!downloader || downloader->loadResource(url, notifier, nullptr) == 0) return 0;
  return WaitForSingleObject(firstChunk, 10000) == WAIT_OBJECT_0 ? 1 : 0;
}
