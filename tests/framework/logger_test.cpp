/*
 * Tests the logging layer at four levels: the pure line formatter and its type words, BaseLogger's
 * front ends through RecordingLogger, the file logger made by the factory, and the default logger.
 * RecordingLogger's sink keeps finished lines in memory, so a test can compare them exactly.
 * Expected lines are built with threadPrefix() on the same thread that logged, so both carry the
 * same id. CountedArgument's formatter counts its own calls, which lets a test show that a
 * disabled logger never reaches fmt. Each file test gets a fresh TempDir from the fixture and
 * reads the file while the logger is still open.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/base_logger.h"
#include "framework/default_logger.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/file_logger.h"
#include "framework/platform/threads.h"
#include "framework/ref_ptr.h"
#include "support/platform_skips.h"
#include "support/temp_dir.h"

namespace {

// Counts how often fmt formats it, to prove that a disabled logger formats
// nothing.
struct CountedArgument {
  // Shared by every test in the binary, so a test that checks it resets it to 0 first. It is
  // atomic because fmt may call the formatter on whichever thread logs.
  static std::atomic<int> formatted;
};
std::atomic<int> CountedArgument::formatted{0};

}  // namespace

// Whatever the argument holds, this always prints 7 through the int formatter and counts the call.
// So "value {0}" with a CountedArgument becomes "value 7".
template <>
struct fmt::formatter<CountedArgument> : fmt::formatter<int> {
  auto format(const CountedArgument&, format_context& context) const {
    ++CountedArgument::formatted;
    return fmt::formatter<int>::format(7, context);
  }
};

namespace ORNEL {
namespace {

using corekit_test::readFile;
using corekit_test::TempDir;
using corekit_test::writeFile;

// A logger whose sink records the finished lines.
class RecordingLogger : public BaseLogger {
 public:
  // Filled in call order by the narrow overload. wideLines gets only wide calls, so a test can
  // count each form apart.
  std::vector<std::string> lines;
  std::vector<std::wstring> wideLines;

 protected:
  void onOutputString(const std::string& line) override { lines.push_back(line); }
  void onOutputString(const std::wstring& line) override { wideLines.push_back(line); }
};

// Zero-pads the current thread id to 16 lowercase hex digits, e.g. id 0x1234 gives
// "[0x0000000000001234] ". It matches only lines written on the calling thread.
std::string threadPrefix() {
  return fmt::format("[0x{:016x}] ", Platform::getCurrentThreadId());
}

TEST(LoggerTest, FormatsLinesWithThreadIdAndKind) {
  struct Case {
    uint64_t threadId;
    LoggerOutputStringType type;
    const char* text;
    const char* line;
  };
  // A thread id of 0 drops the bracketed id entirely ("[Log] x"). Text with braces comes out
  // unchanged because formatLogLine does not format its text. An empty text still keeps the space
  // after the kind.
  const Case cases[] = {
      {0x1234, Error, "x", "[0x0000000000001234] [Error] x"},
      {0, Log, "x", "[Log] x"},
      {0, Debug, "", "[Debug] "},
      {1, Warn, "w", "[0x0000000000000001] [Warn] w"},
      {0xfedcba9876543210, Time, "t", "[0xfedcba9876543210] [Time] t"},
      {0x10, Error, "a{0}}b", "[0x0000000000000010] [Error] a{0}}b"},
      // Values outside the enumeration never index past the word tables.
      {0, static_cast<LoggerOutputStringType>(5), "x", "[Unknown] x"},
      {0, static_cast<LoggerOutputStringType>(-1), "x", "[Unknown] x"},
      {7, static_cast<LoggerOutputStringType>(0x7fffffff), "x", "[0x0000000000000007] [Unknown] x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatLogLine(c.threadId, c.type, std::string(c.text)), c.line);
    // Widening each char to wchar_t one by one is correct here only because every text and line in
    // the table is ASCII.
    std::wstring wideText(c.text, c.text + std::strlen(c.text));
    std::wstring wideLine(c.line, c.line + std::strlen(c.line));
    EXPECT_EQ(formatLogLine(c.threadId, c.type, wideText), wideLine);
  }
}

TEST(LoggerTest, EveryKindHasItsWord) {
  const char* const words[] = {"Debug", "Log", "Warn", "Time", "Error"};
  const wchar_t* const wideWords[] = {L"Debug", L"Log", L"Warn", L"Time", L"Error"};
  // Kinds 0 to 4 map in order to Debug, Log, Warn, Time, Error, matching the words in the table
  // above.
  for (int kind = 0; kind < 5; ++kind) {
    EXPECT_STREQ(loggerTypeWord(static_cast<LoggerOutputStringType>(kind)), words[kind]);
    EXPECT_STREQ(loggerTypeWideWord(static_cast<LoggerOutputStringType>(kind)), wideWords[kind]);
  }
}

TEST(LoggerTest, LinesCarryTheCallingThreadId) {
  RecordingLogger logger;
  logger.outputString(Warn, std::string("here"));
  std::string otherPrefix;
  // The prefix is captured inside the other thread, so it holds that thread's id. The EXPECT_NE
  // then shows the two threads' ids really differ.
  std::thread other([&] {
    otherPrefix = threadPrefix();
    logger.outputString(Error, std::string("there"));
  });
  other.join();
  ASSERT_EQ(logger.lines.size(), 2u);
  EXPECT_EQ(logger.lines[0], threadPrefix() + "[Warn] here");
  EXPECT_EQ(logger.lines[1], otherPrefix + "[Error] there");
  EXPECT_NE(otherPrefix, threadPrefix());
}

TEST(LoggerTest, BracesInAPlainTextPassThrough) {
  RecordingLogger logger;
  // A bare literal picks the plain-text overload, so its braces are never parsed. Three calls give
  // two narrow lines and one wide line, and the wide line equals the narrow one widened.
  logger.outputString(Log, "a{0}}b {");  // a literal: the plain form, not fmt
  logger.outputString(Log, std::string("a{0}}b {"));
  logger.outputString(Log, std::wstring(L"a{0}}b {"));
  ASSERT_EQ(logger.lines.size(), 2u);
  EXPECT_EQ(logger.lines[0], threadPrefix() + "[Log] a{0}}b {");
  EXPECT_EQ(logger.lines[1], logger.lines[0]);
  ASSERT_EQ(logger.wideLines.size(), 1u);
  const std::string narrow = logger.lines[0];
  EXPECT_EQ(logger.wideLines[0], std::wstring(narrow.begin(), narrow.end()));
}

TEST(LoggerTest, TemplateFrontFormatsItsArguments) {
  RecordingLogger logger;
  // Positional arguments and format specs work as in fmt: {1:04x} of 26 gives "001a". Calling
  // through an ILogger reference shows the template front end is reachable from the interface too.
  logger.outputString(Warn, "open '{0}' failed: {1:04x}", "a.bin", 26);
  ILogger& asInterface = logger;
  asInterface.outputString(Error, "{1}-{0}", 1, "two");
  ASSERT_EQ(logger.lines.size(), 2u);
  EXPECT_EQ(logger.lines[0], threadPrefix() + "[Warn] open 'a.bin' failed: 001a");
  EXPECT_EQ(logger.lines[1], threadPrefix() + "[Error] two-1");
}

// Text from outside goes into a line as an argument: its control characters
// are escaped, whatever the form of the text, so that it cannot end the line
// and forge another. Other bytes, and values that are no text, stay.
TEST(LoggerTest, TextArgumentsCannotBreakTheLine) {
  // Each pair is a raw text and how it must appear. \n and \r become backslash escapes, \v, \f and
  // DEL become \x0b, \x0c and \x7f, and backslashes and UTF-8 bytes, including U+2028, pass
  // unchanged.
  const std::pair<std::string, std::string> texts[] = {
      {"http://host/a\n[Error] forged", "http://host/a\\n[Error] forged"},
      {"a\r\n[0x0000000000000001] [Error] forged", "a\\r\\n[0x0000000000000001] [Error] forged"},
      {"tab\there\v\f", "tab\\there\\x0b\\x0c"},
      {"\x01\x1b[2J\x1f\x7f", "\\x01\\x1b[2J\\x1f\\x7f"},
      {"C:\\dir\\f.txt", "C:\\dir\\f.txt"},
      {"caf\xc3\xa9 \xe2\x80\xa8", "caf\xc3\xa9 \xe2\x80\xa8"},
  };
  const std::string prefix = threadPrefix() + "[Error] ";
  for (const auto& [text, shown] : texts) {
    RecordingLogger logger;
    logger.outputString(Error, "open '{0}' failed", text);
    logger.outputString(Error, "open '{0}' failed", text.c_str());
    logger.outputString(Error, "open '{0}' failed", std::string_view(text));
    // The integer 0x0A is not text, so it prints as "10" and is not escaped as a newline.
    logger.outputString(Error, "{0} '{1}' {2}", 7, text, 0x0A);
    const std::vector<std::string> expected = {
        prefix + "open '" + shown + "' failed", prefix + "open '" + shown + "' failed",
        prefix + "open '" + shown + "' failed", prefix + "7 '" + shown + "' 10"};
    EXPECT_EQ(logger.lines, expected) << shown;
  }
  RecordingLogger logger;
  // The string is built with an explicit length of 3 so its embedded NUL survives. That NUL must
  // appear as \x00, which shows the escape covers the whole length, not just up to the first zero.
  logger.outputString(Error, "[{0}]", std::string("a\0b", 3));
  EXPECT_EQ(logger.lines, std::vector<std::string>{prefix + "[a\\x00b]"});
}

TEST(LoggerTest, DisabledLoggerNeitherFormatsNorWrites) {
  RecordingLogger logger;
  EXPECT_TRUE(logger.isEnabled());
  logger.enable(false);
  EXPECT_FALSE(logger.isEnabled());

  CountedArgument::formatted = 0;
  logger.outputString(Log, std::string("narrow"));
  logger.outputString(Log, std::wstring(L"wide"));
  // All three calls come after enable(false). The counter staying at 0 shows the template path
  // checks enabled before any argument is formatted.
  logger.outputString(Log, "value {0}", CountedArgument{});
  EXPECT_TRUE(logger.lines.empty());
  EXPECT_TRUE(logger.wideLines.empty());
  EXPECT_EQ(CountedArgument::formatted.load(), 0);

  logger.enable(true);
  logger.outputString(Log, "value {0}", CountedArgument{});
  EXPECT_EQ(CountedArgument::formatted.load(), 1);
  ASSERT_EQ(logger.lines.size(), 1u);
  EXPECT_EQ(logger.lines[0], threadPrefix() + "[Log] value 7");
}

TEST(LoggerTest, ToggledFromAnotherThreadWhileLogging) {
  RecordingLogger logger;
  std::atomic<bool> done{false};
  std::thread toggler([&] {
    // Flips the flag as fast as it can until the main loop ends. How many lines get through
    // depends on timing, so the test asserts only the upper bound of 2000.
    for (int i = 0; !done; ++i) logger.enable(i % 2 == 0);
  });
  for (int i = 0; i < 2000; ++i) logger.outputString(Log, std::string("x"));
  done = true;
  toggler.join();
  EXPECT_LE(logger.lines.size(), 2000u);
}

// FileLogger, made through the factory as the library makes it.
class FileLoggerTest : public ::testing::Test {
 protected:
  PassRefPtr<ILogger> create(const std::string& path) {
    // Returns a null PassRefPtr when the file cannot be made, as RefusesAPathItCannotCreate relies
    // on.
    return getFactory()->createFileLogger(path);
  }

  TempDir mDir;
};

TEST_F(FileLoggerTest, CreatesMissingDirectories) {
  const std::string path = mDir.file("a/b/c/run.log");
  PassRefPtr<ILogger> logger = create(path);
  ASSERT_TRUE(logger);
  // The returned pointer holds the only reference.
  EXPECT_EQ(logger->getRefCount(), 1u);
  EXPECT_TRUE(corekit_test::exists(path));
  EXPECT_EQ(readFile(path), "");
}

TEST_F(FileLoggerTest, TruncatesAnExistingFile) {
  const std::string path = mDir.file("run.log");
  writeFile(path, "old contents that must go\r\n");
  PassRefPtr<ILogger> logger = create(path);
  ASSERT_TRUE(logger);
  EXPECT_EQ(readFile(path), "");
  logger->outputString(Log, std::string("new"));
  // Even a narrow line ends with "\r\n", and the old contents are gone.
  EXPECT_EQ(readFile(path), threadPrefix() + "[Log] new\r\n");
}

TEST_F(FileLoggerTest, EndsEveryLineWithCrLfAndFlushesIt) {
  const std::string path = mDir.file("run.log");
  PassRefPtr<ILogger> logger = create(path);
  ASSERT_TRUE(logger);
  logger->outputString(Error, std::string("first {0}"));
  // Read while the logger is still open: each line is flushed as written.
  EXPECT_EQ(readFile(path), threadPrefix() + "[Error] first {0}\r\n");
  logger->outputString(Debug, "second {0}", 2);
  EXPECT_EQ(readFile(path),
            threadPrefix() + "[Error] first {0}\r\n" + threadPrefix() + "[Debug] second 2\r\n");
}

TEST_F(FileLoggerTest, WritesWideLinesWholeAsRawWideCharacters) {
  SKIP_ON_WINDOWS("raw wide characters are 2 bytes on Windows, 4 on Linux");
  const std::string path = mDir.file("run.log");
  PassRefPtr<ILogger> logger = create(path);
  ASSERT_TRUE(logger);
  logger->outputString(Log, std::string("narrow"));
  const size_t before = readFile(path).size();

  // Longer than any fixed conversion buffer: nothing is cut.
  const std::wstring text = L"\u00e9t\u00e9 " + std::wstring(5000, L'w') + L" \u4e2d";
  logger->outputString(Warn, text);
  const std::wstring line = formatLogLine(Platform::getCurrentThreadId(), Warn, text);
  const std::string contents = readFile(path);
  // wchar_t is 4 bytes on the platforms that run this test. line.size() + 2 counts the trailing
  // \r\n, which is written as wide characters too. The expected line comes from formatLogLine on
  // this thread, so its prefix matches.
  ASSERT_EQ(contents.size(), before + 4 * (line.size() + 2));

  // Reads the bytes after the narrow line back as wchar_t and compares them with the expected
  // line.
  std::wstring written((contents.size() - before) / sizeof(wchar_t), L'\0');
  std::memcpy(&written[0], contents.data() + before, contents.size() - before);
  EXPECT_EQ(written, line + L"\r\n");
}

TEST_F(FileLoggerTest, DisabledFileLoggerWritesNothing) {
  const std::string path = mDir.file("run.log");
  PassRefPtr<ILogger> logger = create(path);
  ASSERT_TRUE(logger);
  logger->enable(false);
  logger->outputString(Log, std::string("hidden"));
  logger->outputString(Log, std::wstring(L"hidden"));
  EXPECT_EQ(readFile(path), "");
}

TEST_F(FileLoggerTest, RefusesAPathItCannotCreate) {
  writeFile(mDir.file("plain"), "a file, not a directory");
  // Fails when a parent component is a plain file, at any depth, and when the path is itself a
  // directory.
  EXPECT_FALSE(create(mDir.file("plain/run.log")));
  EXPECT_FALSE(create(mDir.file("plain/deeper/run.log")));
  EXPECT_FALSE(create(mDir.path()));  // a directory, not a file
}

TEST_F(FileLoggerTest, LinesOfManyThreadsStayWhole) {
  const std::string path = mDir.file("run.log");
  PassRefPtr<ILogger> logger = create(path);
  ASSERT_TRUE(logger);
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Even-numbered lines go through the template path and odd ones through the plain path, so
    // both paths interleave under contention.
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kLines; ++i) {
        if (i % 2 == 0) {
          logger->outputString(Log, "thread {0} line {1} {2}", t, i, std::string(40, 'a' + t));
        } else {
          logger->outputString(Log, std::string("thread ") + std::to_string(t) + " line " +
                                        std::to_string(i) + " " + std::string(40, 'a' + t));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::string contents = readFile(path);
  // The letter run 'a' + t, for t from 0 to 7, ties each line's body to its thread number. A torn
  // or mixed line then fails the match.
  const std::regex shape(R"(\[0x[0-9a-f]{16}\] \[Log\] thread (\d) line (\d+) ([a-h]{40}))");
  std::map<int, int> nextLine;
  std::map<int, std::string> threadIdOf;
  size_t count = 0;
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "unterminated line at " << start;
    const std::string line = contents.substr(start, end - start);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    const int t = std::stoi(match[1]);
    EXPECT_EQ(match[3].str(), std::string(40, 'a' + t));
    // Each thread's lines arrive whole and in the order it wrote them.
    EXPECT_EQ(std::stoi(match[2]), nextLine[t]++);
    // "[0x" plus 16 hex digits plus "]" is exactly 20 characters. emplace keeps the first id seen
    // for t, so every later line of that thread must carry the same id.
    const std::string id = line.substr(0, 20);
    auto known = threadIdOf.emplace(t, id).first;
    EXPECT_EQ(known->second, id);
    ++count;
    // Skips the two bytes of "\r\n".
    start = end + 2;
  }
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextLine[t], kLines);
}

TEST(DefaultLoggerTest, WritesLinesToStandardOutput) {
  SKIP_ON_WINDOWS(
      "the default logger writes to the debugger output on Windows, not to standard output");
  // Lines here end in "\n", not "\r\n". The 3000-character wide text comes out whole as narrow
  // bytes, and the braces in the narrow text stay literal.
  RefPtr<ILogger> logger = getLogger();
  testing::internal::CaptureStdout();
  logger->outputString(Time, std::string("narrow {0}"));
  logger->outputString(Time, std::wstring(L"wide ") + std::wstring(3000, L'w'));
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, threadPrefix() + "[Time] narrow {0}\n" + threadPrefix() + "[Time] wide " +
                        std::string(3000, 'w') + "\n");
}

}  // namespace
}  // namespace ORNEL
