// The RC4 keystreams of the keys in use, computed once and shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/thread_lock.h"

namespace ORNEL {

// Every RC4 call of the library starts at keystream position 0, so
// enciphering n bytes under a key is XORing them with the first n bytes of
// that key's keystream. This cache keeps those bytes per key: a keystream
// grows on demand (at least doubling, never beyond the bytes-per-key limit),
// so it stays within twice the largest part enciphered; at most kMaxKeys keys
// are kept, the one used least recently giving way. A part beyond the limit
// is left to the caller's own RC4.
//
// One process-wide instance, made on first use and never destroyed.
// Thread-safe: a leaf lock guards the table; published keystream bytes never
// change and are shared by reference, so they are read without the lock. No
// thread keeps a keystream of its own between calls: a thread-local object
// with a destructor would keep a Windows DLL from unloading. The bytes and
// the RC4 state are wiped when their last holder lets them go; wipe() drops
// them all (the factory calls it when the library shuts down).
class RC4KeystreamCache {
 public:
  static constexpr uint32_t kDefaultBytesPerKey = 32u << 20;
  static constexpr size_t kMaxKeys = 4;

  static RC4KeystreamCache& instance();

  // A number for one assignment of a key to a cipher, never handed out
  // twice: it tells a thread's last keystream apart from any other key's.
  static uint64_t newKeySerial();

  // destination = source XOR the first length keystream bytes of the key
  // (destination may be source); keySerial is the number the caller took
  // when it set the key. False, with nothing written, when length is beyond
  // the limit or the memory for the keystream cannot be had.
  bool apply(uint64_t keySerial, const uint8_t* key, uint32_t keyLength, uint8_t* destination,
             const uint8_t* source, uint32_t length);

  // Drops every keystream.
  void wipe();
  // The keystream bytes the table holds, all keys together.
  uint64_t getCachedBytes();

  // The largest keystream kept for one key. Setting it drops every
  // keystream, so none is longer than the new limit.
  void setBytesPerKey(uint32_t bytes);
  uint32_t getBytesPerKey();

  RC4KeystreamCache(const RC4KeystreamCache&) = delete;
  RC4KeystreamCache& operator=(const RC4KeystreamCache&) = delete;

 private:
  struct Keystream;
  struct Entry;

  RC4KeystreamCache() = default;

  // The key's entry, made when there is none. Requires: mLock held.
  std::shared_ptr<Entry> findEntry(const uint8_t* key, uint32_t keyLength);
  // A keystream of at least length bytes for the entry, or null.
  std::shared_ptr<const Keystream> grow(Entry& entry, uint32_t length);

  ThreadLock mLock;  // guards everything below and each entry's keystream
  std::vector<std::shared_ptr<Entry>> mEntries;  // most recently used last
  uint32_t mBytesPerKey = kDefaultBytesPerKey;
  // Counts the changes that take keystreams out of the table, so that a
  // thread's remembered keystream is used only while it is still in there.
  std::atomic<uint64_t> mGeneration{1};
};

// destination[i] = source[i] XOR keystream[i] for i below length, 16 bytes
// at a time where the processor allows.
void xorKeystream(uint8_t* destination, const uint8_t* source, const uint8_t* keystream,
                  size_t length);

}  // namespace ORNEL
