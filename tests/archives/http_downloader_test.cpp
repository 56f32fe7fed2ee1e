#include "archives/http_downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "archives/block_format.h"
#include "archives/encrypted_downloader_notifier_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/http_test_server.h"
#include "support/http_time_limits.h"
#include "support/objects.h"
#include "support/recording_notifier.h"
#include "support/streams.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

namespace ORNEL {
namespace {

using corekit_test::adopt;
using corekit_test::RecordingNotifier;

// A wait for a download that never ends fails the program in seconds.
[[maybe_unused]] const bool kWatched = corekit_test::watchEveryTest(std::chrono::seconds(60));

RefPtr<IHttpDownloader> makeDownloader(const std::string& root = std::string()) {
  return RefPtr<IHttpDownloader>(getFactory()->createHttpDownloader(root));
}

// The echo route's answer: the method, the header lines and the body.
struct Echo {
  std::string method;
  std::string headers;
  std::string body;
};

Echo parseEcho(const std::string& text) {
  Echo echo;
  const size_t firstLine = text.find('\n');
  const size_t end = text.find("\n\n");
  if (firstLine == std::string::npos || end == std::string::npos) return echo;
  echo.method = text.substr(0, firstLine);
  echo.headers = text.substr(firstLine + 1, end - firstLine);
  echo.body = text.substr(end + 2);
  return echo;
}

// One line for an error: its status, its text and its bytes (none for an
// error without data).
std::string errorLine(const uint8_t* data, uint32_t length, uint32_t status,
                      const std::string& text) {
  std::string line = "error " + std::to_string(status) + " " + text;
  if (data != nullptr) line += " " + std::string(reinterpret_cast<const char*>(data), length);
  return line;
}

// Appends bytes to the last line when it is a line of that kind, else starts
// one: pieces of one body read as one line.
void appendPiece(std::vector<std::string>& lines, const std::string& kind,
                 const std::string& bytes) {
  const std::string start = kind + " ";
  if (lines.empty() || lines.back().compare(0, start.size(), start) != 0) {
    lines.push_back(start);
  }
  lines.back() += bytes;
}

// What a notifier heard, one line per call: "recv BYTES" (the chunks in a
// row joined), "error STATUS TEXT [BYTES]", "complete".
std::vector<std::string> heard(RecordingNotifier& notifier) {
  std::vector<std::string> lines;
  for (const RecordingNotifier::Event& event : notifier.events()) {
    switch (event.kind) {
      case RecordingNotifier::Recv:
        appendPiece(lines, "recv", event.bytes);
        break;
      case RecordingNotifier::Error:
        lines.push_back(errorLine(event.nullData ? nullptr : corekit_test::asBytes(event.bytes),
                                  static_cast<uint32_t>(event.bytes.size()), event.status,
                                  event.text));
        break;
      case RecordingNotifier::Complete:
        lines.push_back("complete");
        break;
      case RecordingNotifier::Header:
        lines.push_back("header " + event.bytes);
        break;
    }
  }
  return lines;
}

// What the host of a decrypting notifier is handed, one line per callback:
// "contract BYTES", "resource BYTES" (pieces in a row joined), and errors.
struct HostCalls {
  std::vector<std::string> lines;

  static HostCalls& of(void* context) { return *static_cast<HostCalls*>(context); }
  static bool contract(const uint8_t* data, uint32_t length, void* context) {
    of(context).lines.push_back("contract " +
                                std::string(reinterpret_cast<const char*>(data), length));
    return true;
  }
  static bool resource(const uint8_t* data, uint32_t length, void* context) {
    appendPiece(of(context).lines, "resource",
                std::string(reinterpret_cast<const char*>(data), length));
    return true;
  }
  static void error(const uint8_t* data, uint32_t length, uint32_t status, const std::string& text,
                    void* context) {
    of(context).lines.push_back(errorLine(data, length, status, text));
  }
};

class HttpDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mBody = corekit_test::patternBytes(200 * 1024, 7);
    corekit_test::writeFile(mRoot.file("big.bin"), mBody);
    corekit_test::writeFile(mRoot.file("small.txt"), "small\n");
    ASSERT_TRUE(mServer.running()) << "the test server did not start";
  }

  std::string url(const std::string& path) { return mServer.url(path); }

  // One request on a fresh notifier, waited for.
  RefPtr<RecordingNotifier> fetch(IHttpDownloader* downloader, const std::string& method,
                                  const std::string& path, const std::string& body = "") {
    RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
    const uint32_t id = downloader->send(method, url(path), body, notifier.get(), this);
    EXPECT_NE(id, 0u) << method << " " << path;
    downloader->waitForComplete(id);
    return notifier;
  }

  corekit_test::TempDir mRoot;
  corekit_test::HttpTestServer mServer{mRoot.path()};
  std::string mBody;
};

TEST(HttpDownloaderUrlTest, RelativePathsJoinTheRoot) {
  struct Case {
    std::string root;
    std::string path;
    bool https;
    std::string url;
  };
  const Case cases[] = {
      {"res", "a.png", false, "http://res/a.png"},
      {"res", "a.png", true, "https://res/a.png"},
      {"res", "/a.png", false, "http://res/a.png"},
      {"res", "http://x/y", false, "http://x/y"},
      {"res", "https://x/y", true, "https://x/y"},
      {"res", "./z", false, "./z"},
      {"res", "HTTP://x/y", false, "HTTP://x/y"},
      {"res", "hTTp://x/y", true, "hTTp://x/y"},
      {"res", "HTTPS://alice:pw@x/y", false, "HTTPS://alice:pw@x/y"},
      {"res", "Https://x/y", false, "Https://x/y"},
      {"", "a.png", false, "http://a.png"},
  };
  for (const Case& c : cases) {
    HttpDownloader downloader(c.root);
    downloader.enable(IHttpDownloader::UseHttps, c.https);
    EXPECT_EQ(downloader.buildUrl(c.path), c.url) << c.root << " " << c.path;
  }
}

TEST(HttpDownloaderStateTest, BitsPortAndRoot) {
  RefPtr<IHttpDownloader> downloader = makeDownloader("res");
  EXPECT_EQ(downloader->getRefCount(), 1u);
  EXPECT_EQ(downloader->getRootPath(), "res");
  EXPECT_EQ(downloader->getPort(), 0u);
  downloader->setPort(8080);
  EXPECT_EQ(downloader->getPort(), 8080u);
  downloader->enable(IHttpDownloader::UseHttps | 2, true);
  downloader->enable(2, false);
  EXPECT_TRUE(downloader->isEnabled(IHttpDownloader::UseHttps));
  EXPECT_FALSE(downloader->isEnabled(IHttpDownloader::UseHttps | 2));
  downloader->waitForComplete(0);
  downloader->waitForComplete(77);
}

// A scheme in any case is the scheme: the URL goes to libcurl as given, not
// joined to the root under "http://".
TEST_F(HttpDownloaderTest, SchemeInAnyCaseReachesTheServer) {
  const std::string hostAndPath = url("/files/small.txt").substr(std::string("http://").size());
  RefPtr<IHttpDownloader> downloader = makeDownloader("root");
  for (const char* scheme : {"HTTP://", "hTTp://", "Http://"}) {
    RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
    const uint32_t id = downloader->loadResource(scheme + hostAndPath, notifier.get(), nullptr);
    ASSERT_NE(id, 0u) << scheme;
    downloader->waitForComplete(id);
    EXPECT_EQ(heard(*notifier), (std::vector<std::string>{"recv small\n", "complete"})) << scheme;
  }
}

TEST_F(HttpDownloaderTest, LargeBodyArrivesWholeAndInOrder) {
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  RefPtr<RecordingNotifier> notifier = fetch(downloader.get(), "GET", "/files/big.bin");
  const auto events = notifier->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(notifier->received(), mBody);
  EXPECT_EQ(notifier->count(RecordingNotifier::Error), 0u);
  EXPECT_EQ(notifier->count(RecordingNotifier::Complete), 1u);
  EXPECT_EQ(events.back().kind, RecordingNotifier::Complete);
  for (const auto& event : events) {
    EXPECT_EQ(event.thread, "anyHttpRequest");
    EXPECT_EQ(event.context, this);
  }
  // The task is freed: its reference on the notifier is given back.
  EXPECT_EQ(notifier->getRefCount(), 1u);
}

TEST_F(HttpDownloaderTest, ErrorStatusesReachOnError) {
  struct Case {
    std::string path;
    uint32_t status;
    std::string text;
  };
  const Case cases[] = {
      {"/status/404", 404, "NOT FOUND"},
      {"/status/500", 500, "UNKNOWN"},
      {"/files/missing.bin", 404, "NOT FOUND"},
  };
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  for (const Case& c : cases) {
    RefPtr<RecordingNotifier> notifier = fetch(downloader.get(), "GET", c.path);
    const auto events = notifier->events();
    ASSERT_GE(events.size(), 2u) << c.path;
    EXPECT_EQ(notifier->count(RecordingNotifier::Recv), 0u) << c.path;
    std::string body;
    for (size_t i = 0; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, RecordingNotifier::Error) << c.path;
      EXPECT_EQ(events[i].status, c.status) << c.path;
      EXPECT_EQ(events[i].text, c.text) << c.path;
      body += events[i].bytes;
    }
    EXPECT_FALSE(body.empty()) << c.path;
    EXPECT_EQ(events.back().kind, RecordingNotifier::Complete) << c.path;
  }
}

// A HEAD, through loadResourceHeader or named to send, asks for no body: it
// ends with the headers although they announce one.
TEST_F(HttpDownloaderTest, ResponsesWithoutBodyOnlyComplete) {
  struct Case {
    const char* path;
    const char* method;  // null: through loadResourceHeader
  };
  const Case cases[] = {
      {"/status/204", "GET"},
      {"/files/big.bin", nullptr},
      {"/files/big.bin", "HEAD"},
      {"/files/big.bin", "head"},
  };
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  for (const Case& c : cases) {
    const std::string method = c.method != nullptr ? c.method : "loadResourceHeader";
    RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
    const uint32_t id = c.method == nullptr
                            ? downloader->loadResourceHeader(url(c.path), notifier.get(), nullptr)
                            : downloader->send(c.method, url(c.path), "", notifier.get(), this);
    ASSERT_NE(id, 0u) << method << " " << c.path;
    downloader->waitForComplete(id);
    const auto events = notifier->events();
    ASSERT_EQ(events.size(), 1u) << method << " " << c.path;
    EXPECT_EQ(events[0].kind, RecordingNotifier::Complete) << method << " " << c.path;
  }
}

// Every final status, as the notifier hears it and as the host of a
// decrypting notifier (buffered or not) is handed it: a 2xx body is the
// resource, a 204's empty body an empty one; any other status is an error,
// told once, and its body is never a resource, packed or not.
TEST_F(HttpDownloaderTest, FinalStatusesReachTheNotifier) {
  corekit_test::ScopedCapture capture;  // the archive logs what it reads
  const std::string kContract = "licence=STATUS-0001";
  const std::string source = "a resource served with a status of its own\n";
  corekit_test::ArchivePtr archive = corekit_test::openArchive(std::string(), kContract);
  ASSERT_TRUE(archive);
  const std::string packed =
      corekit_test::pack(archive.get(), source, corekit_test::fileOptions(3, 1));
  ASSERT_FALSE(packed.empty());
  corekit_test::writeFile(mRoot.file("packed.bin"), packed);
  corekit_test::writeFile(mRoot.file("digits.txt"), "0123456789abcdefghij");

  struct Case {
    std::string path;
    std::string requestHeaders;
    std::vector<std::string> heard;  // by the notifier
    std::vector<std::string> host;   // by the decrypting notifier's host
  };
  const std::vector<std::string> decrypted = {"contract " + kContract, "resource " + source};
  // A status that is neither a success nor an error with a body: told once.
  auto toldOnce = [](const std::string& path, const std::string& status) {
    const std::string error = "error " + status + " UNKNOWN";
    return Case{path, "", {error, "complete"}, {error}};
  };
  const Case cases[] = {
      {"/files/packed.bin", "", {"recv " + packed, "complete"}, decrypted},
      {"/files/packed.bin?status=203", "", {"recv " + packed, "complete"}, decrypted},
      {"/files/small.txt?status=203", "", {"recv small\n", "complete"}, {"resource small\n"}},
      {"/files/digits.txt", "Range: bytes=5-9", {"recv 56789", "complete"}, {"resource 56789"}},
      {"/files/digits.txt?partial=9",
       "range: bytes=0-8",
       {"recv 012345678", "complete"},
       {"resource 012345678"}},
      {"/status/201", "", {"recv status 201\n", "complete"}, {"resource status 201\n"}},
      {"/status/204", "", {"complete"}, {"resource "}},
      // Part of a resource that no Range header asked for is no resource.
      toldOnce("/files/digits.txt?partial=9", "206"),
      toldOnce("/files/packed.bin?partial=40", "206"),
      toldOnce("/files/packed.bin?status=300", "300"),
      toldOnce("/files/packed.bin?status=302", "302"),
      toldOnce("/status/304", "304"),
      toldOnce("/switch", "101"),
      {"/status/404",
       "",
       {"error 404 NOT FOUND status 404\n", "complete"},
       {"error 404 NOT FOUND status 404\n"}},
      {"/files/packed.bin?status=500",
       "",
       {"error 500 UNKNOWN " + packed, "complete"},
       {"error 500 UNKNOWN " + packed}},
  };
  for (const Case& c : cases) {
    RefPtr<IHttpDownloader> downloader = makeDownloader();
    downloader->setRequestHeaders(c.requestHeaders);
    RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
    const uint32_t id = downloader->loadResource(url(c.path), notifier.get(), nullptr);
    ASSERT_NE(id, 0u) << c.path;
    downloader->waitForComplete(id);
    EXPECT_EQ(heard(*notifier), c.heard) << c.path;

    for (bool buffered : {true, false}) {
      RefPtr<IEncryptedDownloaderNotifier> decrypting(
          getFactory()->createEncryptedDownloaderNotifier(buffered, archive.get(), nullptr,
                                                          &HostCalls::contract,
                                                          &HostCalls::resource, &HostCalls::error));
      HostCalls host;
      const uint32_t task = downloader->loadResource(url(c.path), decrypting.get(), &host);
      ASSERT_NE(task, 0u) << c.path;
      downloader->waitForComplete(task);
      EXPECT_EQ(host.lines, c.host) << c.path << (buffered ? " buffered" : " unbuffered");
    }
  }
}

// Unbuffered plain data with a known length goes to the host as it arrives,
// before the transfer's outcome is known: a transfer then cut short is told
// after those pieces, by one error. Buffered, the host gets the error alone.
TEST_F(HttpDownloaderTest, StreamedPlainDataIsFollowedByTheFailure) {
  corekit_test::ScopedCapture capture;
  corekit_test::ArchivePtr archive = corekit_test::openArchive(std::string());
  ASSERT_TRUE(archive);
  std::string text;
  for (int line = 0; text.size() < (1u << 20); ++line) {
    text += "plain text, line " + std::to_string(line) + " of a file sent with its length\n";
  }
  // Read as a packed stream, its first header would lie past its end: it is
  // plain from the first chunk on.
  const uint32_t offset = unmaskOffsetWord(
      corekit_test::impl(archive.get())->codec().headerCrypto(), corekit_test::asBytes(text));
  ASSERT_GT(uint64_t{offset} + 16, text.size());
  corekit_test::writeFile(mRoot.file("plain.txt"), text);
  const size_t sent = 20000;

  RefPtr<IHttpDownloader> downloader = makeDownloader();
  for (bool buffered : {true, false}) {
    RefPtr<IEncryptedDownloaderNotifier> notifier(getFactory()->createEncryptedDownloaderNotifier(
        buffered, archive.get(), nullptr, &HostCalls::contract, &HostCalls::resource,
        &HostCalls::error));
    HostCalls host;
    const uint32_t id = downloader->loadResource(
        url("/files/plain.txt?cut=" + std::to_string(sent)), notifier.get(), &host);
    ASSERT_NE(id, 0u);
    downloader->waitForComplete(id);
    const size_t errorAt = buffered ? 0 : 1;
    ASSERT_EQ(host.lines.size(), errorAt + 1) << (buffered ? "buffered" : "unbuffered");
    if (!buffered) {
      EXPECT_TRUE(host.lines[0] == "resource " + text.substr(0, sent));
    }
    // libcurl's words for a body that ended early.
    EXPECT_EQ(host.lines[errorAt].compare(0, 10, "error 200 "), 0) << host.lines[errorAt];
    EXPECT_NE(host.lines[errorAt].find("remaining"), std::string::npos) << host.lines[errorAt];
  }
}

TEST_F(HttpDownloaderTest, RefusedConnectionIsAFailureWithoutData) {
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
  const std::string address =
      "http://127.0.0.1:" + std::to_string(corekit_test::refusedPort()) + "/x";
  const uint32_t id = downloader->loadResource(address, notifier.get(), nullptr);
  ASSERT_NE(id, 0u);
  downloader->waitForComplete(id);
  const auto events = notifier->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, RecordingNotifier::Error);
  EXPECT_TRUE(events[0].nullData);
  EXPECT_EQ(events[0].status, 0u);
  EXPECT_FALSE(events[0].text.empty());
  EXPECT_EQ(events[1].kind, RecordingNotifier::Complete);
  EXPECT_EQ(events[1].thread, "anyHttpRequest");
}

// A server that stops mid-body, or drips its headers and sends no body, does
// not hold a download open: waitForComplete returns, after one error (with
// the idle limit shortened from 30 s).
TEST_F(HttpDownloaderTest, StalledDownloadsEndWithOneError) {
  corekit_test::ShortHttpTimeLimits limits(std::chrono::seconds(60),
                                           std::chrono::milliseconds(400));
  const std::string kStalled = "error 200 Transfer stalled: no body data moved for 400 ms";
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"/files/small.txt?stall=3", {"recv sma", kStalled, "complete"}},
      {"/drip?every=20", {kStalled, "complete"}},
  };
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  for (const auto& [path, expected] : cases) {
    RefPtr<RecordingNotifier> notifier = fetch(downloader.get(), "GET", path);
    EXPECT_EQ(heard(*notifier), expected) << path;
  }
}

// The method named goes on the wire, in capitals, and the body with it
// whatever the method (an empty method is a GET).
TEST_F(HttpDownloaderTest, MethodsAndBodiesArriveAsSent) {
  const std::string binary("a\0b\r\n\xff", 6);
  struct Case {
    std::string method;
    std::string body;
    std::string sentMethod;
  };
  const Case cases[] = {
      {"POST", "posted body", "POST"},
      {"post", binary, "POST"},
      {"PATCH", "patched body", "PATCH"},
      {"POST", "", "POST"},
      {"PATCH", "", "PATCH"},
      {"PUT", "put body", "PUT"},
      {"delete", "", "DELETE"},
      {"DELETE", "deleted body", "DELETE"},
      {"GET", "", "GET"},
      {"", "", "GET"},
      {"GET", "got body", "GET"},
      {"get", binary, "GET"},
      {"", "unnamed body", "GET"},
      {"Options", "", "OPTIONS"},
  };
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  for (const Case& c : cases) {
    RefPtr<RecordingNotifier> notifier = fetch(downloader.get(), c.method, "/echo", c.body);
    const Echo echo = parseEcho(notifier->received());
    EXPECT_EQ(echo.method, c.sentMethod) << c.method;
    EXPECT_EQ(echo.body, c.body) << c.method;
    const bool sendsBody = !c.body.empty() || c.sentMethod == "POST" || c.sentMethod == "PATCH";
    EXPECT_EQ(echo.headers.find("Content-Length: " + std::to_string(c.body.size()) + "\n") !=
                  std::string::npos,
              sendsBody)
        << c.method << "\n"
        << echo.headers;
  }
}

TEST_F(HttpDownloaderTest, InvalidMethodIsNotStarted) {
  corekit_test::ScopedCapture capture;
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
  const uint32_t first = downloader->loadResource(url("/files/small.txt"), notifier.get(), nullptr);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(downloader->send("GET\r\nX-Evil: 1", url("/echo"), "", notifier.get(), nullptr), 0u);
  EXPECT_EQ(downloader->send("BAD METHOD", url("/echo"), "", notifier.get(), nullptr), 0u);
  EXPECT_TRUE(capture.logger().contains("the method is invalid"));
  // The ids of requests that did not start are used up.
  const uint32_t next = downloader->loadResource(url("/files/small.txt"), notifier.get(), nullptr);
  EXPECT_EQ(next, 4u);
  downloader->waitForComplete(first);
  downloader->waitForComplete(next);
  EXPECT_EQ(notifier->count(RecordingNotifier::Complete), 2u);
  EXPECT_EQ(notifier->getRefCount(), 1u);
}

// No user name or password reaches a log line, whatever the shape of the
// URL that carries it; the host and what follows it stay, an '@' in a path
// or query included. (A '/', '?' or '#' ends the authority, as it does for
// libcurl: a password holds them percent-encoded.)
TEST_F(HttpDownloaderTest, UserInformationNeverReachesTheLog) {
  struct Case {
    const char* root;
    const char* path;
    const char* shown;  // the URL in the log line
  };
  const Case cases[] = {
      {"", "http://alice:s3cret@host/x", "'http://***@host/x'"},
      {"", "HTTP://alice:s3cret@host/x", "'HTTP://***@host/x'"},
      {"", "Https://alice:s3cret@host/x?mail=a@b", "'Https://***@host/x?mail=a@b'"},
      {"", "http://alice:s3@cret@host/x", "'http://***@host/x'"},
      {"", "http://alice:s3%40cret@host/x", "'http://***@host/x'"},
      {"", "http://alice:s3cret@[::1]:8080/x", "'http://***@[::1]:8080/x'"},
      {"", "alice:s3cret@host/x", "'http://***@host/x'"},
      {"alice:s3cret@host", "x", "'http://***@host/x'"},
      {"", "http://host/@bob?to=x@y", "'http://host/@bob?to=x@y'"},
  };
  RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
  for (const Case& c : cases) {
    corekit_test::ScopedCapture capture;
    RefPtr<IHttpDownloader> downloader = makeDownloader(c.root);
    // An invalid method: the request cannot start, and says so.
    EXPECT_EQ(downloader->send("NOT A METHOD", c.path, "", notifier.get(), nullptr), 0u);
    if (c.root[0] == '\0') {
      EXPECT_FALSE(getFactory()->downloadHttpResource("NOT A METHOD", c.path, "", "",
                                                      notifier.get(), nullptr));
    }
    const std::vector<std::string> errors = capture.logger().errors();
    ASSERT_FALSE(errors.empty()) << c.path;
    for (const std::string& line : capture.logger().lines()) {
      EXPECT_EQ(line.find("alice"), std::string::npos) << line;
      EXPECT_EQ(line.find("s3"), std::string::npos) << line;
      EXPECT_EQ(line.find("cret"), std::string::npos) << line;
    }
    EXPECT_NE(errors.front().find(c.shown), std::string::npos) << errors.front();
  }
  EXPECT_EQ(notifier->getRefCount(), 1u);
}

// A URL cannot forge a log line: its line breaks and other control
// characters are escaped in the line that names it.
TEST_F(HttpDownloaderTest, ControlCharactersOfAUrlAreEscapedInTheLog) {
  corekit_test::ScopedCapture capture;
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
  const std::string forged = "\r\n[0x0000000000000001] [Error] forged\x1b[2K";
  EXPECT_EQ(downloader->send("NOT A METHOD", "http://host/a" + forged, "", notifier.get(), nullptr),
            0u);
  const std::vector<std::string> lines = capture.logger().lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("'http://host/a\\r\\n[0x0000000000000001] [Error] forged\\x1b[2K'"),
            std::string::npos)
      << lines[0];
  for (const char c : lines[0]) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << lines[0];
}

// The downloader's port replaces the URL's own, or stands for the default.
TEST_F(HttpDownloaderTest, PortReachesTheServer) {
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(corekit_test::refusedPort()) + "/files/small.txt";
  for (const std::string& path : {std::string("files/small.txt"), refused}) {
    RefPtr<IHttpDownloader> downloader = makeDownloader("127.0.0.1");
    downloader->setPort(mServer.port());
    RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
    const uint32_t id = downloader->loadResource(path, notifier.get(), nullptr);
    ASSERT_NE(id, 0u) << path;
    downloader->waitForComplete(id);
    EXPECT_EQ(heard(*notifier), (std::vector<std::string>{"recv small\n", "complete"})) << path;
  }
}

TEST_F(HttpDownloaderTest, RequestHeadersArrive) {
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  downloader->setRequestHeaders("X-Corekit-One: first\n\nX-Corekit-Two: second\n");
  RefPtr<RecordingNotifier> notifier = fetch(downloader.get(), "GET", "/echo");
  const Echo echo = parseEcho(notifier->received());
  EXPECT_NE(echo.headers.find("X-Corekit-One: first\n"), std::string::npos) << echo.headers;
  EXPECT_NE(echo.headers.find("X-Corekit-Two: second\n"), std::string::npos) << echo.headers;
}

TEST_F(HttpDownloaderTest, BodyFreedRightAfterSendStillArrives) {
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
  const std::string expected = corekit_test::patternBytes(64 * 1024, 3);
  uint32_t id;
  {
    auto body = std::make_unique<std::string>(expected);
    id = downloader->send("POST", url("/echo"), *body, notifier.get(), nullptr);
    body->assign(body->size(), '\0');
  }
  ASSERT_NE(id, 0u);
  downloader->waitForComplete(id);
  EXPECT_EQ(parseEcho(notifier->received()).body, expected);
}

TEST_F(HttpDownloaderTest, ThousandRequestsEachWaitedFor) {
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t id = downloader->loadResource(url("/files/small.txt"), notifier.get(), nullptr);
    ASSERT_EQ(id, static_cast<uint32_t>(i + 1));
    downloader->waitForComplete(id);
  }
  EXPECT_EQ(notifier->count(RecordingNotifier::Complete), 1000u);
  EXPECT_EQ(notifier->count(RecordingNotifier::Error), 0u);
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "small\n";
  EXPECT_EQ(notifier->received(), expected);
  EXPECT_EQ(notifier->getRefCount(), 1u);
}

TEST_F(HttpDownloaderTest, TwoWaitersOfOneTask) {
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
  const uint32_t id = downloader->loadResource(url("/files/big.bin"), notifier.get(), nullptr);
  ASSERT_NE(id, 0u);
  std::thread other([&] { downloader->waitForComplete(id); });
  downloader->waitForComplete(id);
  other.join();
  downloader->waitForComplete(id);
  EXPECT_EQ(notifier->count(RecordingNotifier::Complete), 1u);
  EXPECT_EQ(notifier->getRefCount(), 1u);
}

TEST_F(HttpDownloaderTest, CompleteTaskCallbackFollowsTheNotifier) {
  struct Seen {
    RecordingNotifier* notifier;
    std::vector<uint32_t> ids;
    size_t completionsBefore = 0;
  } seen;
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
  seen.notifier = notifier.get();
  downloader->setCompleteTaskCallback(
      [](uint32_t id, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->ids.push_back(id);
        s->completionsBefore = s->notifier->count(RecordingNotifier::Complete);
      },
      &seen);
  const uint32_t id = downloader->loadResource(url("/files/small.txt"), notifier.get(), nullptr);
  ASSERT_NE(id, 0u);
  downloader->waitForComplete(id);
  // The callback may still run for a moment after the waiter wakes.
  ASSERT_TRUE(corekit_test::waitForRefCount(notifier.get(), 1));
  EXPECT_EQ(seen.ids, std::vector<uint32_t>{id});
  EXPECT_EQ(seen.completionsBefore, 1u);
}

TEST_F(HttpDownloaderTest, RedirectLoopEndsWithAnError) {
  RefPtr<IHttpDownloader> downloader = makeDownloader();
  RefPtr<RecordingNotifier> notifier = fetch(downloader.get(), "GET", "/loop");
  const auto events = notifier->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, RecordingNotifier::Error);
  EXPECT_EQ(events[0].status, 302u);
  EXPECT_NE(events[0].text.find("redirect"), std::string::npos) << events[0].text;
  EXPECT_EQ(events[1].kind, RecordingNotifier::Complete);
}

TEST_F(HttpDownloaderTest, DownloaderReleasedMidTransfer) {
  RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
  {
    RefPtr<IHttpDownloader> downloader = makeDownloader();
    ASSERT_NE(downloader->loadResource(url("/stall"), notifier.get(), nullptr), 0u);
    ASSERT_NE(downloader->loadResource(url("/chunked/big.bin?size=1024&delay=5"), notifier.get(),
                                       nullptr),
              0u);
    // Let both get going.
    EXPECT_TRUE(notifier->waitForChunks(3));
  }
  // The transfers are cancelled: the notifier is released by the tasks and
  // hears nothing more.
  EXPECT_EQ(notifier->getRefCount(), 1u);
  const size_t heard = notifier->events().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(notifier->events().size(), heard);
  EXPECT_EQ(notifier->count(RecordingNotifier::Complete), 0u);
}

TEST_F(HttpDownloaderTest, OneShotDownloadsFreeThemselves) {
  RefPtr<RecordingNotifier> notifier = adopt(new RecordingNotifier);
  ASSERT_TRUE(getFactory()->downloadHttpResource("get", url("/files/small.txt"), "", "ignored",
                                                 notifier.get(), this));
  ASSERT_TRUE(notifier->waitForCompletions(1));
  // The downloader goes with its task, and gives the notifier back.
  ASSERT_TRUE(corekit_test::waitForRefCount(notifier.get(), 1));
  EXPECT_EQ(notifier->received(), "small\n");

  RefPtr<RecordingNotifier> posted = adopt(new RecordingNotifier);
  ASSERT_TRUE(getFactory()->downloadHttpResource("POST", url("/echo"), "X-One-Shot: yes", "body",
                                                 posted.get(), nullptr));
  ASSERT_TRUE(posted->waitForCompletions(1));
  ASSERT_TRUE(corekit_test::waitForRefCount(posted.get(), 1));
  const Echo echo = parseEcho(posted->received());
  EXPECT_EQ(echo.method, "POST");
  EXPECT_EQ(echo.body, "body");
  EXPECT_NE(echo.headers.find("X-One-Shot: yes\n"), std::string::npos);

  // No method is a GET, which takes no body.
  RefPtr<RecordingNotifier> unnamed = adopt(new RecordingNotifier);
  ASSERT_TRUE(
      getFactory()->downloadHttpResource("", url("/echo"), "", "ignored", unnamed.get(), nullptr));
  ASSERT_TRUE(unnamed->waitForCompletions(1));
  ASSERT_TRUE(corekit_test::waitForRefCount(unnamed.get(), 1));
  const Echo got = parseEcho(unnamed->received());
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.body, "");

  RefPtr<RecordingNotifier> head = adopt(new RecordingNotifier);
  ASSERT_TRUE(getFactory()->downloadHttpResource("head", url("/files/big.bin"), "", "", head.get(),
                                                 nullptr));
  ASSERT_TRUE(head->waitForCompletions(1));
  ASSERT_TRUE(corekit_test::waitForRefCount(head.get(), 1));
  EXPECT_EQ(head->count(RecordingNotifier::Recv), 0u);

  corekit_test::ScopedCapture capture;
  RefPtr<RecordingNotifier> refused = adopt(new RecordingNotifier);
  EXPECT_FALSE(getFactory()->downloadHttpResource("NOT A METHOD", url("/echo"), "", "",
                                                  refused.get(), nullptr));
  EXPECT_EQ(refused->getRefCount(), 1u);
  EXPECT_FALSE(capture.logger().errors().empty());
}

}  // namespace
}  // namespace ORNEL
