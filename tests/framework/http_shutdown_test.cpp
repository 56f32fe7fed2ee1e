// shutdownAll ends the HTTP request thread even while a transfer is stalled.
// A test of its own: shutdownAll empties the process-wide slots.

#include <gtest/gtest.h>

#include <chrono>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "support/objects.h"
#include "support/stalled_download.h"
#include "support/watchdog.h"

namespace ORNEL {
namespace {

using corekit_test::adopt;
using corekit_test::RecordingNotifier;

// A wait for a download that never ends fails the program in seconds.
[[maybe_unused]] const bool kWatched = corekit_test::watchEveryTest(std::chrono::seconds(60));

TEST(HttpShutdownTest, StalledTransferDoesNotHoldTheProcess) {
  corekit_test::StalledDownload stalled;
  ASSERT_TRUE(stalled.started());
  auto& downloader = stalled.downloader;
  auto& notifier = stalled.notifier;
  auto& server = stalled.server;
  const uint32_t id = stalled.id;
  ASSERT_EQ(notifier->received(), "0123456789");

  const auto start = std::chrono::steady_clock::now();
  shutdownAll();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // The cancelled transfer ended as a failure, on the request thread.
  const auto events = notifier->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].kind, RecordingNotifier::Error);
  EXPECT_EQ(events[1].status, 200u);
  EXPECT_NE(events[1].text.find("cancelled"), std::string::npos) << events[1].text;
  EXPECT_EQ(events[2].kind, RecordingNotifier::Complete);
  EXPECT_EQ(events[2].thread, "anyHttpRequest");
  downloader->waitForComplete(id);
  EXPECT_EQ(notifier->getRefCount(), 1u);

  // Requests made afterwards run on a new request thread.
  RefPtr<RecordingNotifier> later = adopt(new RecordingNotifier);
  const uint32_t next =
      downloader->loadResource(server.url("/files/small.txt"), later.get(), nullptr);
  ASSERT_NE(next, 0u);
  downloader->waitForComplete(next);
  EXPECT_EQ(later->received(), "small\n");
  shutdownAll();
}

}  // namespace
}  // namespace ORNEL
