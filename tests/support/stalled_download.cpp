/*
 * Builds the stalled-download fixture in order: the file, the server, the downloader and then the
 * request. When the server is not running it stops early and leaves id at 0, so started() is
 * false.
 */
#include "support/stalled_download.h"

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "support/objects.h"

namespace corekit_test {

StalledDownload::StalledDownload() : server(root.path()) {
  writeFile(root.file("small.txt"), "small\n");
  if (!server.running()) return;
  downloader = ORNEL::RefPtr<ORNEL::IHttpDownloader>(getFactory()->createHttpDownloader(""));
  notifier = adopt(new RecordingNotifier);
  id = downloader->loadResource(server.url("/stall"), notifier.get(), nullptr);
  firstChunk = id != 0 && notifier->waitForChunks(1);
}

}  // namespace corekit_test
