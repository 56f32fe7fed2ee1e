// Texts that the regular-expression tests and benchmarks search: made the
// same on every run, each ending in a tail that the caller gives (where an
// ordinary search finds its one match, so that every byte is looked at).
#pragma once

#include <cstdint>
#include <string>

namespace corekit_test {

// text repeated up to exactly size bytes.
std::string repeated(const std::string& text, uint64_t size);

// pattern written count times.
std::string timesOf(const std::string& pattern, int count);

// Words, numbers and punctuation in a pseudo-random order, about size bytes,
// then tail. Lines of eleven words; no "-" and no word of six letters or
// more.
std::string proseOf(uint64_t size, const std::string& tail);

// Lines of a web server's access log, about size bytes, then tail. Every
// line ends with the quoted user agent and a line feed.
std::string accessLogOf(uint64_t size, const std::string& tail);

// The access-log line that accessLogOf's lines fall short of: its last
// quoted field followed by "x" or "y".
extern const char* const kAccessLogPattern;

// An access-log line that kAccessLogPattern finds.
extern const char* const kAccessLogLine;

// An access-log line, ended by a line feed, that falls short of
// kAccessLogPattern like accessLogOf's, but whose user agent is 256 KiB of
// words.
std::string longAgentLogLine();

// An alternation of count words of 6 to 12 lower-case letters, and the last
// of its words.
struct Alternation {
  std::string pattern;
  std::string lastWord;
};
Alternation alternationOf(int count);

}  // namespace corekit_test
