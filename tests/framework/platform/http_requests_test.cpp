/*
 * Tests the Platform HTTP request calls built on libcurl. A request is an opaque handle from
 * createHttpSocket whose options are set by setHttpSocketOption; performHttpSocket hands it to a
 * manager whose thread, named "anyHttpRequest", runs the transfer, calls the write function with
 * each body chunk and calls the completion function at the end. Transfer wraps one request and
 * records, under a mutex, what its callbacks saw, so the test thread can wait on a condition
 * variable for the completion and then read status, length, result and error text through the
 * getters. HttpRequestsTest serves a temporary directory through a local test server. Other tests
 * cover the option enum's libcurl numbers, what callbacks may call, redirects, time limits and the
 * thread's idle CPU use.
 */
#include "framework/platform/http_requests.h"

#include <curl/curl.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/platform/posix/any_http_request.h"
#include "framework/platform/posix/any_platform.h"
#include "support/capturing_logger.h"
#include "support/http_test_server.h"
#include "support/http_time_limits.h"
#include "support/platform_skips.h"
#include "support/temp_dir.h"
#include "support/thread_names.h"
#include "support/watchdog.h"

namespace ORNEL {
namespace {

using corekit_test::currentThreadName;
using corekit_test::HttpTestServer;
using Option = HttpSocketOptionType;

// Bounds every wait for a completion, so a completion that never comes fails the test instead of
// blocking it.
constexpr auto kWaitLimit = std::chrono::seconds(20);

// A request thread that hangs fails the program in seconds.
[[maybe_unused]] const bool kWatched = corekit_test::watchEveryTest(std::chrono::seconds(60));

// Every HttpSocketOptionType name, by value.
#define OPTION_NAME(name, number) #name,
// Built by expanding COREKIT_HTTP_SOCKET_OPTIONS with OPTION_NAME, which turns each name into a
// string; an index matches an enum value only while the list gives the names in value order, which
// the tests below rely on.
const char* const kOptionNames[kHttpSocketOptionTypeCount] = {
    COREKIT_HTTP_SOCKET_OPTIONS(OPTION_NAME)};
#undef OPTION_NAME

// The three values that the name test below shows to be PATCH, COMPLETEDATA and COMPLETEFUNCTION;
// they have no libcurl option by those names and are checked apart from the others.
bool isOwnValue(uint32_t value) {
  return value == 153 || value == 307 || value == 308;
}

// One request through the platform operations: what its write function
// received, and its completions.
class Transfer {
 public:
  // Passes this as the data of both callbacks, so the object must outlive the transfer; copying is
  // deleted because a copy would not be the object the callbacks write to.
  explicit Transfer(const std::string& url) : mRequest(Platform::createHttpSocket()) {
    EXPECT_NE(mRequest, nullptr);
    EXPECT_TRUE(Platform::setHttpSocketOption(mRequest, Option::URL, url));
    EXPECT_TRUE(Platform::setHttpSocketOption(mRequest, Option::WRITEDATA, this));
    EXPECT_TRUE(Platform::setHttpSocketOption(mRequest, Option::WRITEFUNCTION,
                                              reinterpret_cast<void*>(&collect)));
    EXPECT_TRUE(Platform::setHttpSocketOption(mRequest, Option::COMPLETEDATA, this));
    EXPECT_TRUE(Platform::setHttpSocketOption(mRequest, Option::COMPLETEFUNCTION,
                                              reinterpret_cast<void*>(&completed)));
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // Deleting the request also cancels a transfer that has not completed.
  ~Transfer() { Platform::deleteHttpSocket(mRequest); }

  void* request() const { return mRequest; }
  bool perform() { return Platform::performHttpSocket(mRequest); }

  // Waits for the completion (bounded); false when it did not come.
  bool waitDone() {
    std::unique_lock<std::mutex> lock(mLock);
    // The predicate keeps a completion that came before the wait, or a spurious wakeup, from being
    // missed; false after kWaitLimit with no completion.
    return mChanged.wait_for(lock, kWaitLimit, [&] { return mCompletions > 0; });
  }
  int completions() {
    std::lock_guard<std::mutex> lock(mLock);
    return mCompletions;
  }
  std::string body() {
    std::lock_guard<std::mutex> lock(mLock);
    return mBody;
  }
  std::string completionThread() {
    std::lock_guard<std::mutex> lock(mLock);
    return mCompletionThread;
  }
  uint32_t statusSeenInWrite() {
    std::lock_guard<std::mutex> lock(mLock);
    return mStatusInWrite;
  }
  int64_t lengthSeenInWrite() {
    std::lock_guard<std::mutex> lock(mLock);
    return mLengthInWrite;
  }
  std::string errorTextSeenInWrite() {
    std::lock_guard<std::mutex> lock(mLock);
    return mErrorTextInWrite;
  }

 private:
  // The getters are called before mLock is taken, so the lock is not held while calling into the
  // platform; each chunk overwrites the status, length and error text with what they were at that
  // chunk.
  static size_t collect(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const uint32_t status = Platform::getHttpSocketStatusCode(transfer->mRequest);
    const int64_t length = Platform::getHttpSocketContentLength(transfer->mRequest);
    const std::string errorText = Platform::getHttpSocketErrorText(transfer->mRequest);
    std::lock_guard<std::mutex> lock(transfer->mLock);
    transfer->mBody.append(data, size * count);
    transfer->mStatusInWrite = status;
    transfer->mLengthInWrite = length;
    transfer->mErrorTextInWrite = errorText;
    // Telling libcurl that every byte was taken; a smaller count would end the transfer with an
    // error.
    return size * count;
  }
  static void completed(void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::lock_guard<std::mutex> lock(transfer->mLock);
    ++transfer->mCompletions;
    // Records the thread that ran the completion, so a test can check that it was the request
    // thread.
    transfer->mCompletionThread = currentThreadName();
    transfer->mChanged.notify_all();
  }

  void* mRequest;
  std::mutex mLock;
  std::condition_variable mChanged;
  int mCompletions = 0;
  std::string mBody;
  std::string mCompletionThread;
  uint32_t mStatusInWrite = 0;
  // -2 and "not asked" are values no getter gives (they give -1 and empty text), so a test can see
  // whether the write function ever ran.
  int64_t mLengthInWrite = -2;
  std::string mErrorTextInWrite = "not asked";
};

class HttpRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // hello.txt holds 16 bytes, the length the content-length test expects.
    corekit_test::writeFile(mRoot.file("hello.txt"), "hello over HTTP\n");
    ASSERT_TRUE(mServer.running()) << "the test server did not start";
  }

  std::string url(const std::string& path) { return mServer.url(path); }

  corekit_test::TempDir mRoot;
  // Declared after mRoot, so the directory exists before the server that serves it is made.
  HttpTestServer mServer{mRoot.path()};
};

TEST(HttpSocketOptionTypeTest, EveryNameHasLibcurlsNumber) {
  for (uint32_t value = 0; value < kHttpSocketOptionTypeCount; ++value) {
    const char* name = kOptionNames[value];
    // Every value maps either to libcurl's own option id or, for the three own values, to 316.
    const uint32_t number = anyHelper::toCURLOption(static_cast<Option>(value));
    if (isOwnValue(value)) {
      EXPECT_EQ(number, 316u) << name;
      continue;
    }
    // libcurl's table of options is looked up by the bare name, with no CURLOPT_ prefix; a name it
    // does not know fails the test.
    const curl_easyoption* option = curl_easy_option_by_name(name);
    ASSERT_NE(option, nullptr) << name;
    EXPECT_EQ(number, static_cast<uint32_t>(option->id)) << name;
  }
  // Values outside the enum, such as 312 and 0xFFFFFFFF, also give 316.
  EXPECT_EQ(anyHelper::toCURLOption(static_cast<Option>(312)), 316u);
  EXPECT_EQ(anyHelper::toCURLOption(static_cast<Option>(0xFFFFFFFF)), 316u);
}

TEST(HttpSocketOptionTypeTest, NamesAscendInByteOrder) {
  const char* previous = nullptr;
  for (uint32_t value = 0; value < kHttpSocketOptionTypeCount; ++value) {
    // The own values sit among the libcurl names and are out of byte order, so they are left out
    // of the comparison.
    if (isOwnValue(value)) continue;
    if (previous != nullptr) {
      EXPECT_LT(std::strcmp(previous, kOptionNames[value]), 0) << kOptionNames[value];
    }
    previous = kOptionNames[value];
  }
  EXPECT_STREQ(kOptionNames[153], "PATCH");
  EXPECT_STREQ(kOptionNames[307], "COMPLETEDATA");
  EXPECT_STREQ(kOptionNames[308], "COMPLETEFUNCTION");
}

TEST(HttpSocketOptionTypeTest, NumbersOfTheOptionsTheDownloaderSets) {
  const std::pair<Option, uint32_t> cases[] = {
      {Option::URL, 10002},
      {Option::HTTPHEADER, 10023},
      {Option::PORT, 3},
      {Option::NOBODY, 44},
      {Option::WRITEFUNCTION, 20011},
      {Option::CAINFO_BLOB, 40309},
      {Option::MAX_RECV_SPEED_LARGE, 30146},
      {Option::ABSTRACT_UNIX_SOCKET, 10264},
      {Option::XOAUTH2_BEARER, 10220},
      {Option::ENCODING, 10102},
      {Option::ACCEPT_ENCODING, 10102},
  };
  // ENCODING and ACCEPT_ENCODING map to the same number, 10102.
  for (const auto& [option, number] : cases) {
    EXPECT_EQ(anyHelper::toCURLOption(option), number) << static_cast<uint32_t>(option);
  }
  // These checks fail to compile if the list is reordered.
  static_assert(static_cast<uint32_t>(Option::URL) == 297);
  static_assert(static_cast<uint32_t>(Option::PATCH) == 153);
  static_assert(static_cast<uint32_t>(Option::COMPLETEFUNCTION) == 308);
  // The number of the own values is one libcurl refuses.
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl_easy_setopt(easy, static_cast<CURLoption>(316), 0L), CURLE_UNKNOWN_OPTION);
  curl_easy_cleanup(easy);
}

TEST_F(HttpRequestsTest, StatusCodeAndTextOfResponses) {
  struct Case {
    std::string path;
    uint32_t status;
    std::string text;
    std::string body;
  };
  const Case cases[] = {
      {"/files/hello.txt", 200, "DONE", "hello over HTTP\n"},
      {"/status/404", 404, "NOT FOUND", "status 404\n"},
      {"/status/500", 500, "UNKNOWN", "status 500\n"},
      {"/status/201", 201, "UNKNOWN", "status 201\n"},
  };
  for (const Case& c : cases) {
    Transfer transfer(url(c.path));
    // Before any transfer the status text is "UNKNOWN".
    EXPECT_EQ(Platform::getHttpSocketStatusText(transfer.request()), "UNKNOWN");
    ASSERT_TRUE(transfer.perform()) << c.path;
    ASSERT_TRUE(transfer.waitDone()) << c.path;
    EXPECT_EQ(transfer.body(), c.body) << c.path;
    EXPECT_EQ(transfer.statusSeenInWrite(), c.status) << c.path;
    EXPECT_EQ(Platform::getHttpSocketStatusCode(transfer.request()), c.status) << c.path;
    EXPECT_EQ(Platform::getHttpSocketStatusText(transfer.request()), c.text) << c.path;
    // A 404 or 500 from the server still counts as a finished transfer, so the result is CURLE_OK
    // in every case.
    EXPECT_EQ(Platform::getHttpSocketResult(transfer.request()), CURLE_OK) << c.path;
  }
}

// The body's length as the response announces it, known from its first
// chunk on; -1 where none is announced.
TEST_F(HttpRequestsTest, ContentLengthOfResponses) {
  struct Case {
    std::string path;
    int64_t length;
  };
  // Worked lengths: "hello over HTTP\n" is 16 bytes, "status 404\n" is 11, and the final
  // "redirected" body of /redirect/2 is 10.
  const Case cases[] = {
      {"/files/hello.txt", 16},
      {"/status/404", 11},
      {"/chunked/hello.txt?size=4", -1},
      {"/redirect/2", 10},
      // The redirect announces 0; the chunked response it leads to, nothing.
      {"/redirect-to?url=/chunked/hello.txt%3Fsize%3D4", -1},
  };
  for (const Case& c : cases) {
    Transfer transfer(url(c.path));
    // Set for every case, so the redirect cases report the length of the response they end at.
    ASSERT_TRUE(Platform::setHttpSocketOption(transfer.request(), Option::FOLLOWLOCATION, true));
    // Before the transfer no length is known.
    EXPECT_EQ(Platform::getHttpSocketContentLength(transfer.request()), -1) << c.path;
    ASSERT_TRUE(transfer.perform()) << c.path;
    ASSERT_TRUE(transfer.waitDone()) << c.path;
    EXPECT_FALSE(transfer.body().empty()) << c.path;
    EXPECT_EQ(transfer.lengthSeenInWrite(), c.length) << c.path;
    EXPECT_EQ(Platform::getHttpSocketContentLength(transfer.request()), c.length) << c.path;
  }
}

TEST_F(HttpRequestsTest, CompletionRunsOnceOnTheRequestThread) {
  Transfer transfer(url("/files/hello.txt"));
  ASSERT_TRUE(transfer.perform());
  ASSERT_TRUE(transfer.waitDone());
  // A late second completion would show by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(transfer.completions(), 1);
  EXPECT_EQ(transfer.completionThread(), "anyHttpRequest");
}

TEST_F(HttpRequestsTest, RefusedConnectionEndsWithoutStatus) {
  // refusedPort gives a local port on which no connection is accepted.
  Transfer transfer("http://127.0.0.1:" + std::to_string(corekit_test::refusedPort()) + "/x");
  // The manager keeps libcurl's words in a buffer of its own.
  char callersBuffer[CURL_ERROR_SIZE] = {};
  // The option is refused, so the caller's buffer is never handed to libcurl and stays all NULs
  // after the transfer.
  EXPECT_FALSE(Platform::setHttpSocketOption(transfer.request(), Option::ERRORBUFFER,
                                             static_cast<void*>(callersBuffer)));
  ASSERT_TRUE(transfer.perform());
  ASSERT_TRUE(transfer.waitDone());
  EXPECT_EQ(transfer.body(), "");
  EXPECT_EQ(Platform::getHttpSocketStatusCode(transfer.request()), 0u);
  EXPECT_EQ(Platform::getHttpSocketStatusText(transfer.request()), "UNKNOWN");
  EXPECT_EQ(Platform::getHttpSocketResult(transfer.request()), CURLE_COULDNT_CONNECT);
  // libcurl's account of this failure, not the generic text of its code.
  const std::string text = Platform::getHttpSocketErrorText(transfer.request());
  EXPECT_FALSE(text.empty());
  // The text differs from curl_easy_strerror's text for the same code, which shows it comes from
  // the request's own buffer.
  EXPECT_NE(text, curl_easy_strerror(CURLE_COULDNT_CONNECT));
  EXPECT_EQ(callersBuffer[0], '\0');
}

// libcurl writes a request's error text while the transfer runs: the text is
// read only once the transfer has ended, and is empty before, for the
// request's own callbacks too.
TEST_F(HttpRequestsTest, ErrorTextOnlyOnceTheTransferHasEnded) {
  // The server stops after 5 of the file's 16 bytes, leaving the 11 that the error text names.
  Transfer transfer(url("/files/hello.txt?cut=5"));
  EXPECT_EQ(Platform::getHttpSocketErrorText(transfer.request()), "");
  ASSERT_TRUE(transfer.perform());
  ASSERT_TRUE(transfer.waitDone());
  EXPECT_EQ(transfer.body(), "hello");
  // Read from inside the write function, the error text was still empty.
  EXPECT_EQ(transfer.errorTextSeenInWrite(), "");
  EXPECT_EQ(Platform::getHttpSocketResult(transfer.request()), CURLE_PARTIAL_FILE);
  const std::string text = Platform::getHttpSocketErrorText(transfer.request());
  EXPECT_NE(text.find("11 bytes remaining"), std::string::npos) << text;
}

// Stopping the manager from a completion would have the request thread wait
// for itself: it is refused, and later transfers run as before.
TEST_F(HttpRequestsTest, StoppingFromACompletionIsRefused) {
  struct Stopper {
    std::mutex lock;
    std::condition_variable changed;
    bool returned = false;
  } stopper;
  corekit_test::ScopedCapture capture;
  void* request = Platform::createHttpSocket();
  ASSERT_TRUE(Platform::setHttpSocketOption(request, Option::URL, url("/files/hello.txt")));
  ASSERT_TRUE(Platform::setHttpSocketOption(request, Option::COMPLETEDATA, &stopper));
  // Has no captures, so it converts to the plain function pointer HttpCompleteFunction that the
  // option takes.
  auto stop = [](void* data) {
    // Called on the request thread, so it is refused and returns at once, which lets the flag
    // below be set.
    anyPlatform::stopHttpRequests(true);
    auto* self = static_cast<Stopper*>(data);
    std::lock_guard<std::mutex> lock(self->lock);
    self->returned = true;
    self->changed.notify_all();
  };
  ASSERT_TRUE(Platform::setHttpSocketOption(
      request, Option::COMPLETEFUNCTION,
      reinterpret_cast<void*>(static_cast<Platform::HttpCompleteFunction>(stop))));
  ASSERT_TRUE(Platform::performHttpSocket(request));
  {
    std::unique_lock<std::mutex> lock(stopper.lock);
    ASSERT_TRUE(stopper.changed.wait_for(lock, kWaitLimit, [&] { return stopper.returned; }));
  }
  EXPECT_TRUE(capture.logger().contains(
      "Stop HTTP requests failed, due to it is called from the request thread"));
  // Two more transfers show that the refused stop left the manager running.
  for (int i = 0; i < 2; ++i) {
    Transfer later(url("/files/hello.txt"));
    ASSERT_TRUE(later.perform());
    ASSERT_TRUE(later.waitDone());
    EXPECT_EQ(later.body(), "hello over HTTP\n");
  }
  Platform::deleteHttpSocket(request);
}

TEST_F(HttpRequestsTest, HeaderLinesAddUpInOrder) {
  Transfer transfer(url("/echo"));
  // One option value may hold several header lines separated by "\n"; the empty value that follows
  // adds none.
  EXPECT_TRUE(Platform::setHttpSocketOption(transfer.request(), Option::HTTPHEADER,
                                            std::string("X-One: 1\nX-Two: 2\n")));
  EXPECT_TRUE(Platform::setHttpSocketOption(transfer.request(), Option::HTTPHEADER, std::string()));
  EXPECT_TRUE(Platform::setHttpSocketOption(transfer.request(), Option::HTTPHEADER,
                                            std::string("X-Three: 3")));
  ASSERT_TRUE(transfer.perform());
  ASSERT_TRUE(transfer.waitDone());
  const std::string echo = transfer.body();
  const size_t one = echo.find("X-One: 1\n");
  const size_t two = echo.find("X-Two: 2\n");
  // The echo ends each header with "\n", and the three headers keep the order in which they were
  // set.
  const size_t three = echo.find("X-Three: 3\n");
  ASSERT_NE(one, std::string::npos) << echo;
  ASSERT_NE(two, std::string::npos) << echo;
  ASSERT_NE(three, std::string::npos) << echo;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
}

TEST_F(HttpRequestsTest, BodyIsCopiedWhole) {
  Transfer transfer(url("/echo"));
  // 14 bytes: the 13 characters written in the literal, a NUL among them, plus the literal's
  // closing NUL.
  std::string body("binary\0body\x01\xff", 14);
  const std::string sent = body;
  ASSERT_TRUE(Platform::setHttpSocketOption(transfer.request(), Option::POSTFIELDS, body));
  // The caller's bytes go before the transfer starts.
  body.assign(body.size(), 'x');
  body.clear();
  body.shrink_to_fit();
  ASSERT_TRUE(transfer.perform());
  ASSERT_TRUE(transfer.waitDone());
  const std::string echo = transfer.body();
  // The echo starts with the method on a line of its own and ends with the body.
  EXPECT_EQ(echo.substr(0, 5), "POST\n");
  EXPECT_NE(echo.find("Content-Length: 14\n"), std::string::npos) << echo;
  ASSERT_GE(echo.size(), sent.size());
  EXPECT_EQ(echo.substr(echo.size() - sent.size()), sent);
}

TEST_F(HttpRequestsTest, PatchIsSentAsPatch) {
  Transfer transfer(url("/echo"));
  // With PATCH set, the body from POSTFIELDS goes with the PATCH method.
  ASSERT_TRUE(Platform::setHttpSocketOption(transfer.request(), Option::PATCH, true));
  ASSERT_TRUE(Platform::setHttpSocketOption(transfer.request(), Option::POSTFIELDS,
                                            std::string("patched")));
  ASSERT_TRUE(transfer.perform());
  ASSERT_TRUE(transfer.waitDone());
  const std::string echo = transfer.body();
  EXPECT_EQ(echo.substr(0, 6), "PATCH\n") << echo;
  EXPECT_EQ(echo.substr(echo.size() - 7), "patched");
}

TEST_F(HttpRequestsTest, OptionsTakeOnlyTheirOwnForm) {
  Transfer transfer(url("/files/hello.txt"));
  void* request = transfer.request();
  // Each option takes one form of value; a value of the wrong form is refused.
  EXPECT_FALSE(Platform::setHttpSocketOption(request, Option::URL, true));
  EXPECT_FALSE(Platform::setHttpSocketOption(request, Option::NOBODY, std::string("1")));
  EXPECT_FALSE(Platform::setHttpSocketOption(request, Option::COMPLETEDATA, true));
  // PRIVATE and QUOTE are refused here as well.
  EXPECT_FALSE(Platform::setHttpSocketOption(request, Option::PRIVATE, request));
  EXPECT_FALSE(Platform::setHttpSocketOption(request, Option::QUOTE, std::string("x")));
  EXPECT_TRUE(Platform::setHttpSocketOption(request, Option::MAX_RECV_SPEED_LARGE, 0u));
  EXPECT_TRUE(Platform::setHttpSocketOption(request, Option::TIMEOUT_MS, 20000u));
  ASSERT_TRUE(transfer.perform());
  // A request that is already performing cannot be performed again, nor can its options change.
  EXPECT_FALSE(transfer.perform());
  EXPECT_FALSE(Platform::setHttpSocketOption(request, Option::NOBODY, true));
  ASSERT_TRUE(transfer.waitDone());
  EXPECT_EQ(transfer.body(), "hello over HTTP\n");
}

TEST_F(HttpRequestsTest, NullAndUnknownHandlesAreNeutral) {
  int notARequest = 0;
  // A pointer that was never a request gets the same neutral results as null.
  for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(&notARequest)}) {
    EXPECT_FALSE(Platform::setHttpSocketOption(handle, Option::NOBODY, true));
    EXPECT_FALSE(Platform::setHttpSocketOption(handle, Option::URL, std::string("http://x/")));
    EXPECT_FALSE(Platform::performHttpSocket(handle));
    EXPECT_EQ(Platform::getHttpSocketStatusCode(handle), 0u);
    EXPECT_EQ(Platform::getHttpSocketStatusText(handle), "UNKNOWN");
    EXPECT_EQ(Platform::getHttpSocketResult(handle), 0);
    EXPECT_EQ(Platform::getHttpSocketContentLength(handle), -1);
    Platform::deleteHttpSocket(handle);
  }
  std::string value;
  std::vector<std::string> names;
  std::vector<std::string> values;
  Transfer transfer(url("/files/hello.txt"));
  // Before a transfer there are no headers to read, and the name list is left empty.
  EXPECT_FALSE(Platform::getHttpSocketHeader(transfer.request(), "Content-Length", value));
  EXPECT_FALSE(Platform::getAllHttpSocketHeaders(transfer.request(), names, values));
  EXPECT_TRUE(names.empty());
}

// The Windows build's libcurl has HTTP alone compiled in: its URL parser
// knows no file URL to call unsupported, and refuses the redirect as malformed.
#if defined(_WIN32)
constexpr int kRedirectToFileRefused = CURLE_URL_MALFORMAT;
#else
// The value the next test expects for a redirect to a file URL on this build.
constexpr int kRedirectToFileRefused = CURLE_UNSUPPORTED_PROTOCOL;
#endif

TEST_F(HttpRequestsTest, RedirectsStopAfterTenAndOnlyToHttp) {
  struct Case {
    std::string url;
    int result;
  };
  // Ten redirects are followed and an eleventh is refused; a loop ends the same way. Redirects to
  // ftp and file URLs, and such URLs given directly, are refused.
  const Case cases[] = {
      {url("/redirect/10"), CURLE_OK},
      {url("/redirect/11"), CURLE_TOO_MANY_REDIRECTS},
      {url("/loop"), CURLE_TOO_MANY_REDIRECTS},
      {url("/redirect-to?url=ftp://127.0.0.1:1/x"), CURLE_UNSUPPORTED_PROTOCOL},
      {url("/redirect-to?url=file:///etc/hostname"), kRedirectToFileRefused},
      {"file:///etc/hostname", CURLE_UNSUPPORTED_PROTOCOL},
      {"ftp://127.0.0.1:1/x", CURLE_UNSUPPORTED_PROTOCOL},
  };
  for (const Case& c : cases) {
    Transfer transfer(c.url);
    ASSERT_TRUE(Platform::setHttpSocketOption(transfer.request(), Option::FOLLOWLOCATION, true));
    ASSERT_TRUE(transfer.perform()) << c.url;
    ASSERT_TRUE(transfer.waitDone()) << c.url;
    EXPECT_EQ(Platform::getHttpSocketResult(transfer.request()), c.result) << c.url;
    if (c.result == CURLE_OK) {
      // Every redirect chain here ends at a response whose body is "redirected".
      EXPECT_EQ(transfer.body(), "redirected");
    }
  }
}

// The completion wakes a waiter on another thread, which deletes the request
// at once: the manager must not touch the request after its completion.
TEST_F(HttpRequestsTest, RequestDeletedAsSoonAsItsCompletionSignals) {
  // 200 rounds, so that a deletion racing the request thread's return from the completion has many
  // chances to show.
  for (int i = 0; i < 200; ++i) {
    auto* transfer = new Transfer(url("/files/hello.txt"));
    ASSERT_TRUE(transfer->perform());
    std::thread deleter([transfer] {
      EXPECT_TRUE(transfer->waitDone());
      delete transfer;
    });
    // Joined in each round, so at most one deleter runs at a time.
    deleter.join();
  }
}

// A completion function may delete its own request.
TEST_F(HttpRequestsTest, CompletionMayDeleteItsOwnRequest) {
  struct Own {
    void* request = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
  } own;
  own.request = Platform::createHttpSocket();
  ASSERT_TRUE(Platform::setHttpSocketOption(own.request, Option::URL, url("/files/hello.txt")));
  ASSERT_TRUE(Platform::setHttpSocketOption(own.request, Option::COMPLETEDATA, &own));
  auto finish = [](void* data) {
    auto* self = static_cast<Own*>(data);
    // Deletes its own request from inside its completion, on the request thread.
    Platform::deleteHttpSocket(self->request);
    std::lock_guard<std::mutex> lock(self->lock);
    self->done = true;
    self->changed.notify_all();
  };
  ASSERT_TRUE(Platform::setHttpSocketOption(
      own.request, Option::COMPLETEFUNCTION,
      reinterpret_cast<void*>(static_cast<Platform::HttpCompleteFunction>(finish))));
  ASSERT_TRUE(Platform::performHttpSocket(own.request));
  std::unique_lock<std::mutex> lock(own.lock);
  ASSERT_TRUE(own.changed.wait_for(lock, kWaitLimit, [&] { return own.done; }));
  // A deleted handle gives the neutral status of an unknown handle.
  EXPECT_EQ(Platform::getHttpSocketStatusCode(own.request), 0u);  // gone
}

// A write function may only ask the getters: performing or deleting a
// request from inside a transfer step is refused with an "Error" line, and
// the transfer goes on.
TEST_F(HttpRequestsTest, TransferCallbacksCannotPerformOrDeleteRequests) {
  struct Reentry {
    void* request = nullptr;
    void* other = nullptr;
    bool performed = true;
    bool stillThere = false;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
  } reentry;
  corekit_test::ScopedCapture capture;
  reentry.request = Platform::createHttpSocket();
  reentry.other = Platform::createHttpSocket();
  ASSERT_TRUE(Platform::setHttpSocketOption(reentry.request, Option::URL, url("/files/hello.txt")));
  ASSERT_TRUE(Platform::setHttpSocketOption(reentry.other, Option::URL, url("/files/hello.txt")));
  // Tries to perform another request and delete its own from inside the transfer; both calls are
  // refused, and a getter on the same request still works and shows status 200.
  auto write = [](char*, size_t size, size_t count, void* data) -> size_t {
    auto* self = static_cast<Reentry*>(data);
    self->performed = Platform::performHttpSocket(self->other);
    Platform::deleteHttpSocket(self->request);
    self->stillThere = Platform::getHttpSocketStatusCode(self->request) == 200;
    return size * count;
  };
  auto finish = [](void* data) {
    auto* self = static_cast<Reentry*>(data);
    std::lock_guard<std::mutex> lock(self->lock);
    self->done = true;
    self->changed.notify_all();
  };
  using Write = size_t (*)(char*, size_t, size_t, void*);
  ASSERT_TRUE(Platform::setHttpSocketOption(reentry.request, Option::WRITEDATA, &reentry));
  ASSERT_TRUE(Platform::setHttpSocketOption(reentry.request, Option::WRITEFUNCTION,
                                            reinterpret_cast<void*>(static_cast<Write>(write))));
  ASSERT_TRUE(Platform::setHttpSocketOption(reentry.request, Option::COMPLETEDATA, &reentry));
  ASSERT_TRUE(Platform::setHttpSocketOption(
      reentry.request, Option::COMPLETEFUNCTION,
      reinterpret_cast<void*>(static_cast<Platform::HttpCompleteFunction>(finish))));
  ASSERT_TRUE(Platform::performHttpSocket(reentry.request));
  {
    std::unique_lock<std::mutex> lock(reentry.lock);
    ASSERT_TRUE(reentry.changed.wait_for(lock, kWaitLimit, [&] { return reentry.done; }));
  }
  EXPECT_FALSE(reentry.performed);
  EXPECT_TRUE(reentry.stillThere);
  // The refused calls did not stop the transfer, which ended with result 0.
  EXPECT_EQ(Platform::getHttpSocketResult(reentry.request), 0);
  EXPECT_TRUE(capture.logger().contains(
      "Perform HTTP request failed, due to it is called from a transfer callback"));
  EXPECT_TRUE(capture.logger().contains(
      "Delete HTTP request failed, due to it is called from a transfer callback"));
  // Outside any callback, deletion is allowed again.
  Platform::deleteHttpSocket(reentry.request);
  Platform::deleteHttpSocket(reentry.other);
}

TEST_F(HttpRequestsTest, OtherRequestsGoOnBesideAStalledOne) {
  Transfer stalled(url("/stall"));
  ASSERT_TRUE(stalled.perform());
  // Three quick transfers finish one after another while the stalled one is still open.
  for (int i = 0; i < 3; ++i) {
    Transfer quick(url("/files/hello.txt"));
    ASSERT_TRUE(quick.perform());
    ASSERT_TRUE(quick.waitDone());
    EXPECT_EQ(quick.body(), "hello over HTTP\n");
  }
  EXPECT_EQ(stalled.completions(), 0);
  // Deleting the stalled request cancels it; its completion never comes.
}

// No transfer waits for ever: a connection that is not made, a body that
// stops, or headers that drip with no body after them end the transfer with
// CURLE_OPERATION_TIMEDOUT once their limit has passed. A body that keeps
// moving, however slowly, is not cut. The limits are shortened here from
// the 30 s a host gets.
TEST_F(HttpRequestsTest, StalledTransfersEnd) {
  using std::chrono::milliseconds;
  std::string unanswered;
  {
    Transfer port(url("/unanswered-port"));
    ASSERT_TRUE(port.perform());
    ASSERT_TRUE(port.waitDone());
    // The server's body for this path is the number of a port where connections are not answered.
    unanswered = "http://127.0.0.1:" + port.body() + "/x";
  }
  struct Case {
    std::string url;
    milliseconds connect;
    milliseconds idle;
    int result;
    uint32_t status;
    std::string body;
    std::string text;  // a part of the error text
  };
  const milliseconds kLong(60000);
  const milliseconds kShort(500);
  // What a host gets.
  const anyPlatform::HttpTimeLimits limits = anyPlatform::setHttpTimeLimits({30000, 30000});
  EXPECT_EQ(limits.connectMs, 30000u);
  EXPECT_EQ(limits.idleMs, 30000u);
  const Case cases[] = {
      {url("/files/hello.txt?stall=5"), kLong, kShort, CURLE_OPERATION_TIMEDOUT, 200, "hello",
       "no body data moved for 500 ms"},
      // 25 header bytes for every idle limit.
      {url("/drip?every=20"), kLong, kShort, CURLE_OPERATION_TIMEDOUT, 200, "",
       "no body data moved for 500 ms"},
      {unanswered, kShort, kLong, CURLE_OPERATION_TIMEDOUT, 0, "", ""},
      // 16 one-byte chunks 50 ms apart: longer than the idle limit in all.
      {url("/chunked/hello.txt?size=1&delay=50"), kShort, kShort, CURLE_OK, 200,
       "hello over HTTP\n", ""},
  };
  for (const Case& c : cases) {
    // Shortens the connect and idle limits for this case only.
    corekit_test::ShortHttpTimeLimits limits(c.connect, c.idle);
    Transfer transfer(c.url);
    ASSERT_TRUE(transfer.perform()) << c.url;
    ASSERT_TRUE(transfer.waitDone()) << c.url;
    EXPECT_EQ(Platform::getHttpSocketResult(transfer.request()), c.result) << c.url;
    EXPECT_EQ(Platform::getHttpSocketStatusCode(transfer.request()), c.status) << c.url;
    EXPECT_EQ(transfer.body(), c.body) << c.url;
    const std::string text = Platform::getHttpSocketErrorText(transfer.request());
    // The empty part is found in any text, so the last two cases do not check the error text.
    EXPECT_NE(text.find(c.text), std::string::npos) << c.url << ": " << text;
    EXPECT_EQ(transfer.completions(), 1) << c.url;
  }
}

#if !defined(_WIN32)  // reads the thread's CPU time from Linux's /proc
// The id of the thread named "anyHttpRequest", or 0.
pid_t requestThreadId() {
  // Lists the process's threads under /proc/self/task and reads each one's name from comm; "." and
  // ".." have no comm file, so getline fails for them. When several threads share the name, the
  // last one read wins.
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "anyHttpRequest") found = std::atoi(entry->d_name);
  }
  closedir(tasks);
  return found;
}

// Clock ticks of CPU time the thread has used.
long cpuTicks(pid_t thread) {
  // The name in the stat line is in parentheses and may hold spaces, so fields are counted from
  // after the last ')'; the +2 skips ") ".
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the name, which ends with the last ')': utime is the 12th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // Counting the state field as 1, utime is the 12th and stime the 13th: fields 14 and 15 of the
  // whole line.
  for (int i = 1; fields >> field; ++i) {
    if (i == 12) utime = std::atol(field.c_str());
    if (i == 13) {
      stime = std::atol(field.c_str());
      break;
    }
  }
  return utime + stime;
}
#endif

TEST_F(HttpRequestsTest, IdleRequestThreadSleeps) {
  SKIP_ON_WINDOWS("reads the thread's CPU time from Linux's /proc");
#if !defined(_WIN32)  // pid_t and sysconf
  Transfer transfer(url("/files/hello.txt"));
  ASSERT_TRUE(transfer.perform());
  ASSERT_TRUE(transfer.waitDone());
  // The completed transfer above makes sure the request thread has been started.
  const pid_t thread = requestThreadId();
  ASSERT_NE(thread, 0);
  const long before = cpuTicks(thread);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // A thread that polled without waiting would use about the whole second.
  EXPECT_LT(cpuTicks(thread) - before, sysconf(_SC_CLK_TCK) / 5);
#endif
}

}  // namespace
}  // namespace ORNEL
