// The request manager told to stop without waiting (a Windows library's
// detach) stays stopped, also when no request thread was running then. A
// test of its own: the stop is for good in this process.

#include <gtest/gtest.h>

#include "archives/http_downloader_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/platform/http_requests.h"
#include "framework/platform/posix/any_platform.h"
#include "support/capturing_logger.h"
#include "support/http_test_server.h"

namespace ORNEL {
namespace {

TEST(HttpStopTest, StopWithoutWaitingIsForGood) {
  void* request = Platform::createHttpSocket();  // makes the manager; no thread yet
  ASSERT_NE(request, nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(corekit_test::refusedPort()) + "/";
  ASSERT_TRUE(Platform::setHttpSocketOption(request, HttpSocketOptionType::URL, url));

  anyPlatform::stopHttpRequests(false);
  corekit_test::ScopedCapture capture;
  EXPECT_FALSE(Platform::performHttpSocket(request));
  EXPECT_TRUE(
      capture.logger().contains("Perform HTTP request failed, due to the request manager stops"));
  Platform::deleteHttpSocket(request);

  // A downloader's request that cannot start says so without the URL's
  // user information.
  RefPtr<IHttpDownloader> downloader(getFactory()->createHttpDownloader(""));
  EXPECT_EQ(downloader->loadResource("HTTP://alice:s3cret@host/x", nullptr, nullptr), 0u);
  EXPECT_TRUE(capture.logger().contains("Start HTTP request 'HTTP://***@host/x' failed"))
      << capture.logger().errorText();
  EXPECT_FALSE(capture.logger().contains("s3cret"));
}

}  // namespace
}  // namespace ORNEL
