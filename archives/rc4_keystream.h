// RC4 by a keystream made once per key. Every RC4 call of the archive starts
// at keystream position 0, so the keystream of a key, XORed in, enciphers
// and deciphers exactly like RC4 itself, and much faster once it exists.
#pragma once

#include <openssl/rc4.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace ORNEL {

// The keystream of one key from position 0, made on demand in segments up
// to a bound and shared by every user of the key: forKey keeps a few keys'
// keystreams for the life of the process and wipes them when it ends (or
// when they make room for another key). Thread-safe: segments never change
// once made, and making one takes the keystream's lock.
class RC4Keystream {
 public:
  static constexpr uint32_t kSegmentBytes = 1u << 20;
  static constexpr uint32_t kSegments = 16;
  // Positions from here on are not kept; RC4Cursor makes them as it goes.
  static constexpr uint64_t kKeptBytes = uint64_t{kSegmentBytes} * kSegments;

  // The shared keystream of a key; RC4 reads at most 256 key bytes, like
  // RC4Crypto. Null for an empty key.
  static std::shared_ptr<RC4Keystream> forKey(const uint8_t* key, uint32_t length);

  explicit RC4Keystream(const std::string& key);
  RC4Keystream(const RC4Keystream&) = delete;
  RC4Keystream& operator=(const RC4Keystream&) = delete;
  ~RC4Keystream();

  // The segment holding position, made first when needed; position is below
  // kKeptBytes.
  const uint8_t* segment(uint64_t position);
  // The RC4 state at kKeptBytes, for what lies beyond.
  RC4_KEY stateAfterKept();

 private:
  // Requires: mLock held.
  void makeSegmentsUpTo(uint32_t index);

  std::mutex mLock;
  RC4_KEY mState;  // after the segments made so far; guarded by mLock
  std::array<std::unique_ptr<uint8_t[]>, kSegments> mSegments;
  std::atomic<uint32_t> mMade{0};  // segments [0, mMade) exist and never change
};

// One run of RC4 from keystream position 0 (one part of a block), applied
// piece by piece as its bytes arrive. Not thread-safe; cheap to restart.
class RC4Cursor {
 public:
  explicit RC4Cursor(std::shared_ptr<RC4Keystream> keystream);
  ~RC4Cursor();

  // Back to keystream position 0.
  void restart();
  // destination = source XOR the next length bytes of keystream; the two
  // ranges are the same or do not overlap.
  void apply(uint8_t* destination, const uint8_t* source, uint32_t length);

 private:
  std::shared_ptr<RC4Keystream> mKeystream;
  uint64_t mPosition = 0;
  bool mBeyondKept = false;
  RC4_KEY mState;  // past kKeptBytes only
};

}  // namespace ORNEL
