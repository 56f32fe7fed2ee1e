// The RC4 keystreams of the keys in use, computed once and shared by every
// RC4 call of the library: the ciphers' whole parts and the download
// decoder's pieces alike.
#pragma once

#include <openssl/rc4.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/process_objects.h"
#include "framework/thread_lock.h"

namespace ORNEL {

// RC4 reads at most this many key bytes (longer keys give the same schedule
// as their first 256), and OpenSSL takes the length as an int.
inline constexpr uint32_t kScheduleKeyBytes = 256;

// The keystream of one key from position 0, made on demand up to a limit.
// It is made in segments that never move once made: the first is
// kFirstSegmentBytes long and each later one as long as all before it, so
// what is made stays within twice the furthest position asked for, and
// growing copies nothing. Owned through shared pointers (the cache's and
// its users'); wiped, with the key and the RC4 state, when the last one
// goes. Its segments come from the process-wide memory tracker, and so does
// the object itself when the cache makes it, key and state inside. Thread-
// safe: made segments never change and are read without a lock; making more
// takes the keystream's own lock.
class RC4Keystream {
 public:
  static constexpr uint32_t kFirstSegmentBytes = 4096;

  // The keystream of RC4 under key (its first 256 bytes at most), kept for
  // positions below limit.
  RC4Keystream(const uint8_t* key, uint32_t keyLength, uint32_t limit);
  RC4Keystream(const RC4Keystream&) = delete;
  RC4Keystream& operator=(const RC4Keystream&) = delete;
  ~RC4Keystream();

  bool hasKey(const uint8_t* key, uint32_t keyLength) const;
  uint32_t limit() const { return mLimit; }
  // The bytes made so far.
  uint64_t madeBytes() const;

  // Makes the keystream up to end (at most the limit). False when the
  // memory for it cannot be had.
  bool makeUpTo(uint64_t end);
  // The made keystream from position to the end of its segment, count
  // bytes. Requires: position below madeBytes().
  const uint8_t* bytesAt(uint64_t position, uint32_t& count) const;
  // The RC4 state after limit bytes of output, for what lies beyond; makes
  // the whole keystream first. False when its memory cannot be had.
  bool stateAtLimit(RC4_KEY& state);

 private:
  // Segment k ends at kFirstSegmentBytes << k: the 21st ends at 4 GiB, past
  // every 32-bit position.
  static constexpr uint32_t kMaxSegments = 21;

  // Gives a segment back to the memory tracker.
  struct SegmentRelease {
    void operator()(uint8_t* bytes) const;
  };

  static uint64_t segmentEnd(uint32_t index);
  static uint32_t segmentOf(uint64_t position);

  // The key is held inside the object (RC4 reads at most 256 bytes of it),
  // so it is wiped with the object's other secrets.
  std::array<uint8_t, kScheduleKeyBytes> mKey{};
  uint32_t mKeyLength;
  const uint32_t mLimit;
  ThreadLock mLock;                  // guards mState and the making of segments
  RC4_KEY mState GUARDED_BY(mLock);  // after the bytes made so far
  std::array<std::unique_ptr<uint8_t[], SegmentRelease>, kMaxSegments> mSegments;
  std::atomic<uint32_t> mMade{0};  // segments [0, mMade) exist and never change
};

// One RC4 run from keystream position 0 (one call of the cipher, or one part
// of a block arriving piece by piece): the keystream's bytes XORed in up to
// its limit, RC4 itself from the state at the limit on. Not thread-safe;
// cheap to make and to restart.
class RC4Cursor {
 public:
  explicit RC4Cursor(std::shared_ptr<RC4Keystream> keystream);
  RC4Cursor(const RC4Cursor&) = delete;
  RC4Cursor& operator=(const RC4Cursor&) = delete;
  ~RC4Cursor();

  // Back to keystream position 0.
  void restart();
  // destination = source XOR the next length bytes of keystream; the two
  // ranges are the same or do not overlap. False, with nothing written and
  // the position unchanged, when the keystream's memory cannot be had.
  bool apply(uint8_t* destination, const uint8_t* source, uint32_t length);

 private:
  std::shared_ptr<RC4Keystream> mKeystream;
  uint64_t mPosition = 0;
  bool mBeyondLimit = false;
  RC4_KEY mState;  // past the limit only
};

// The process-wide table of keystreams: at most kMaxKeys keys, the one used
// least recently giving way, each kept up to the bytes-per-key limit (past
// it, RC4 runs on from the state at the limit).
//
// Made on first use and kept until the library goes. Thread-safe: a leaf lock
// guards the table, and users hold the keystream they work with, so dropping it
// from the table takes nothing from under them. No thread keeps a keystream of
// its own between calls: a thread-local object with a destructor would keep a
// Windows DLL from unloading. wipe() drops them all (the factory calls it when
// the library shuts down); each is wiped when its last user lets it go.
class RC4KeystreamCache {
 public:
  static constexpr uint32_t kDefaultBytesPerKey = 32u << 20;
  static constexpr size_t kMaxKeys = 4;

  static RC4KeystreamCache& instance();

  // The keystream of the key, shared by every user of it; RC4 reads at most
  // 256 key bytes. Null for an empty key.
  std::shared_ptr<RC4Keystream> keystreamOf(const uint8_t* key, uint32_t keyLength);
  // destination = source enciphered by one RC4 call under the key (XORed
  // with the first length bytes of its keystream); destination may be
  // source. False, with nothing written, when memory cannot be had.
  bool apply(const uint8_t* key, uint32_t keyLength, uint8_t* destination, const uint8_t* source,
             uint32_t length);

  // Drops every keystream.
  void wipe();
  // The keystream bytes the table holds, all keys together.
  uint64_t getCachedBytes();

  // The longest keystream kept for one key. Setting it drops every
  // keystream, so none is longer than the new limit.
  void setBytesPerKey(uint32_t bytes);
  uint32_t getBytesPerKey();

  RC4KeystreamCache(const RC4KeystreamCache&) = delete;
  RC4KeystreamCache& operator=(const RC4KeystreamCache&) = delete;

 private:
  friend RC4KeystreamCache& madeOnFirstUse<RC4KeystreamCache>(std::atomic<RC4KeystreamCache*>&);
  RC4KeystreamCache() = default;

  ThreadLock mLock;
  // Most recently used last.
  std::vector<std::shared_ptr<RC4Keystream>> mKeystreams GUARDED_BY(mLock);
  uint32_t mBytesPerKey GUARDED_BY(mLock) = kDefaultBytesPerKey;
};

// destination[i] = source[i] XOR keystream[i] for i below length, 16 bytes
// at a time where the processor allows.
void xorKeystream(uint8_t* destination, const uint8_t* source, const uint8_t* keystream,
                  size_t length);

}  // namespace ORNEL
