// A download the test server stalls after its first ten bytes ("/stall"),
// for tests of what ends a transfer that never finishes by itself.
#pragma once

#include <cstdint>

#include "archives/http_downloader_interface.h"
#include "framework/ref_ptr.h"
#include "support/http_test_server.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"

namespace corekit_test {

struct StalledDownload {
  // Serves a root holding "small.txt" ("small\n") and starts the stalled
  // download; started() is true once its first chunk has come.
  StalledDownload();

  bool started() const { return id != 0 && firstChunk; }

  TempDir root;
  HttpTestServer server;
  ORNEL::RefPtr<ORNEL::IHttpDownloader> downloader;
  ORNEL::RefPtr<RecordingNotifier> notifier;
  uint32_t id = 0;
  bool firstChunk = false;
};

}  // namespace corekit_test
