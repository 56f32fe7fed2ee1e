/*
 * Builds large texts for the regex tests that are the same on every run. Fixed seeds drive a small
 * linear congruential generator, so the same arguments always give the same bytes. Filler is
 * written in place or by doubling to keep the number of string operations low, and each builder
 * appends the caller's tail last.
 */
#include "support/search_texts.h"

#include <algorithm>
#include <cstring>

namespace corekit_test {
namespace {

// The next number of a linear congruential sequence.
uint64_t nextOf(uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  // Only the high bits are returned, since the low bits of such a sequence repeat with short
  // periods.
  return state >> 33;
}

}  // namespace

const char* const kAccessLogPattern =
    "(\\S+) (\\S+) (\\S+) \\[([^\\]]+)\\] \"(\\S+) (\\S+) (\\S+)\" (\\d+) (\\d+) \"([^\"]*)\" "
    "\"([^\"]*)\"[xy]";

const char* const kAccessLogLine =
    "10.0.0.1 - - [05/Jan/2024:07:15:00 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"curl\"x";

std::string repeated(const std::string& text, uint64_t size) {
  if (text.empty()) return std::string();
  // Doubled, not appended a copy at a time: a sanitizer's build checks
  // every append, and the texts run to 16 MiB.
  std::string out;
  // The reserve leaves text.size() of room beyond size, because out starts as all of text even
  // when text is longer; resize then cuts it. With "ab" and size 5, out goes "ab", then "abab",
  // then one byte more to "ababa".
  out.reserve(size + text.size());
  out = text;
  while (out.size() < size) out.append(out, 0, std::min<uint64_t>(out.size(), size - out.size()));
  out.resize(size);
  return out;
}

std::string timesOf(const std::string& pattern, int count) {
  std::string out;
  // A count of zero or less gives an empty string.
  for (int i = 0; i < count; ++i) out += pattern;
  return out;
}

std::string proseOf(uint64_t size, const std::string& tail) {
  static const char* const kWords[] = {"the",  "quick", "brown", "fox",  "jumps", "over",
                                       "lazy", "dog,",  "level", "42",   "at",    "07:15",
                                       "and",  "file_", "map",   "2024", "x",     "(done)"};
  constexpr uint64_t kCount = sizeof kWords / sizeof kWords[0];
  // Written in place, not appended, for a sanitizer's build (see repeated).
  std::string text(size + 8, ' ');
  uint64_t state = 0x5eed;
  uint64_t at = 0;
  for (uint64_t i = 0; at < size; ++i) {
    const char* word = kWords[nextOf(state) % kCount];
    const size_t length = std::strlen(word);
    std::memcpy(&text[at], word, length);
    at += length;
    // The words with i = 10, 21, 32 and so on end their lines, so there are eleven words to a
    // line.
    text[at++] = i % 11 == 10 ? '\n' : ' ';
  }
  text.resize(at);
  return text + tail;
}

std::string accessLogOf(uint64_t size, const std::string& tail) {
  static const char* const kPaths[] = {"/", "/index.html", "/img/logo.png", "/api/v1/items?id=42",
                                       "/css/site.css"};
  std::string text;
  // The headroom covers the one line that may pass size, since the loop stops only once size is
  // reached.
  text.reserve(size + tail.size() + 256);
  for (uint64_t i = 0; text.size() < size; ++i) {
    text += "10.0." + std::to_string(i % 256) + "." + std::to_string(i % 97) + " - user" +
            std::to_string(i % 13) + " [05/Jan/2024:07:15:" + std::to_string(10 + i % 50) +
            " +0000] \"GET " + kPaths[i % 5] + " HTTP/1.1\" 200 " + std::to_string(512 + i % 4096) +
            " \"https://example.org/\" \"Mozilla/5.0 (X11; Linux x86_64)\"\n";
  }
  return text + tail;
}

std::string longAgentLogLine() {
  return "10.0.0.1 - - [05/Jan/2024:07:15:00 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"" +
         repeated("Mozilla/5.0 (X11; Linux x86_64) ", 256 << 10) + "\"\n";
}

Alternation alternationOf(int count) {
  Alternation alternation;
  std::string word;
  uint64_t state = 0xa17e;
  for (int i = 0; i < count; ++i) {
    // Lengths run from 6 to 12, that is 6 plus a remainder from 0 to 6. With count 0, both pattern
    // and lastWord stay empty.
    word.assign(6 + nextOf(state) % 7, 'a');
    for (char& letter : word) letter = static_cast<char>('a' + nextOf(state) % 26);
    alternation.pattern += (i > 0 ? "|" : "") + word;
  }
  alternation.lastWord = word;
  return alternation;
}

}  // namespace corekit_test
