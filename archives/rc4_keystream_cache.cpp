#include "archives/rc4_keystream_cache.h"

#include <openssl/crypto.h>
#include <openssl/rc4.h>

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ORNEL {

namespace {

// A keystream is never shorter than this, so that small parts do not make
// it grow again and again.
constexpr uint32_t kMinKeystreamBytes = 4096;

}  // namespace

// Published keystream bytes: never changed, wiped when the last holder goes.
struct RC4KeystreamCache::Keystream {
  explicit Keystream(uint32_t size) : bytes(new (std::nothrow) uint8_t[size]), length(size) {}
  ~Keystream() {
    if (bytes) OPENSSL_cleanse(bytes.get(), length);
  }
  Keystream(const Keystream&) = delete;
  Keystream& operator=(const Keystream&) = delete;

  std::unique_ptr<uint8_t[]> bytes;
  uint32_t length;
};

// One key: its keystream so far and the RC4 state that goes on from it.
struct RC4KeystreamCache::Entry {
  explicit Entry(const uint8_t* keyBytes, uint32_t keyLength)
      : key(keyBytes, keyBytes + keyLength) {}
  ~Entry() {
    OPENSSL_cleanse(&state, sizeof state);
    OPENSSL_cleanse(key.data(), key.size());
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  std::vector<uint8_t> key;
  // Guarded by the cache's lock.
  std::shared_ptr<const Keystream> stream;
  // Serialises growth; guards state and started. Taken before the cache's
  // lock.
  ThreadLock growLock;
  // Once started, the schedule after exactly stream->length output bytes.
  RC4_KEY state{};
  bool started = false;
};

namespace {

std::atomic<uint64_t> gKeySerials{0};

}  // namespace

uint64_t RC4KeystreamCache::newKeySerial() {
  return gKeySerials.fetch_add(1, std::memory_order_relaxed) + 1;
}

RC4KeystreamCache& RC4KeystreamCache::instance() {
  // Never destroyed: a cipher may still run while static objects go.
  static RC4KeystreamCache* cache = new RC4KeystreamCache;
  return *cache;
}

bool RC4KeystreamCache::apply(uint64_t keySerial, const uint8_t* key, uint32_t keyLength,
                              uint8_t* destination, const uint8_t* source, uint32_t length) {
  if (length == 0) return true;
  if (key == nullptr || keyLength == 0 || destination == nullptr || source == nullptr) {
    return false;
  }
  std::shared_ptr<Entry> entry;
  std::shared_ptr<const Keystream> stream;
  uint64_t generation;
  {
    ThreadLock::Guard guard(mLock);
    if (length > mBytesPerKey) return false;
    entry = findEntry(key, keyLength);
    stream = entry->stream;
    generation = mGeneration.load(std::memory_order_relaxed);
  }
  if (!stream || stream->length < length) stream = grow(*entry, length);
  if (!stream) return false;
  xorKeystream(destination, source, stream->bytes.get(), length);
  return true;
}

void RC4KeystreamCache::wipe() {
  std::vector<std::shared_ptr<Entry>> dropped;
  {
    ThreadLock::Guard guard(mLock);
    dropped.swap(mEntries);
    mGeneration.fetch_add(1, std::memory_order_acq_rel);
  }
  // The entries, and keystreams no call holds any more, are wiped here, out
  // of the lock.
}

uint64_t RC4KeystreamCache::getCachedBytes() {
  ThreadLock::Guard guard(mLock);
  uint64_t total = 0;
  for (const auto& entry : mEntries) {
    if (entry->stream) total += entry->stream->length;
  }
  return total;
}

void RC4KeystreamCache::setBytesPerKey(uint32_t bytes) {
  std::vector<std::shared_ptr<Entry>> dropped;
  ThreadLock::Guard guard(mLock);
  mBytesPerKey = bytes;
  dropped.swap(mEntries);
  mGeneration.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t RC4KeystreamCache::getBytesPerKey() {
  ThreadLock::Guard guard(mLock);
  return mBytesPerKey;
}

std::shared_ptr<RC4KeystreamCache::Entry> RC4KeystreamCache::findEntry(const uint8_t* key,
                                                                       uint32_t keyLength) {
  for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
    const std::vector<uint8_t>& known = (*it)->key;
    if (known.size() != keyLength || std::memcmp(known.data(), key, keyLength) != 0) continue;
    std::rotate(it, it + 1, mEntries.end());
    return mEntries.back();
  }
  if (mEntries.size() >= kMaxKeys) {
    mEntries.erase(mEntries.begin());
    mGeneration.fetch_add(1, std::memory_order_acq_rel);
  }
  mEntries.push_back(std::make_shared<Entry>(key, keyLength));
  return mEntries.back();
}

std::shared_ptr<const RC4KeystreamCache::Keystream> RC4KeystreamCache::grow(Entry& entry,
                                                                            uint32_t length) {
  ThreadLock::Guard growing(entry.growLock);
  std::shared_ptr<const Keystream> current;
  uint32_t limit;
  {
    ThreadLock::Guard guard(mLock);
    current = entry.stream;
    limit = mBytesPerKey;
  }
  // Another thread may have grown it meanwhile.
  if (current && current->length >= length) return current;
  if (length > limit) return nullptr;

  const uint32_t have = current ? current->length : 0;
  const uint64_t wanted = std::max<uint64_t>({length, uint64_t{have} * 2, kMinKeystreamBytes});
  const auto size = static_cast<uint32_t>(std::min<uint64_t>(wanted, limit));
  auto next = std::make_shared<Keystream>(size);
  if (!next->bytes) return nullptr;
  if (have != 0) std::memcpy(next->bytes.get(), current->bytes.get(), have);
  if (!entry.started) {
    RC4_set_key(&entry.state, static_cast<int>(entry.key.size()), entry.key.data());
    entry.started = true;
  }
  // The keystream is what RC4 makes of zeros.
  std::memset(next->bytes.get() + have, 0, size - have);
  RC4(&entry.state, size - have, next->bytes.get() + have, next->bytes.get() + have);
  {
    ThreadLock::Guard guard(mLock);
    entry.stream = next;
  }
  return next;
}

void xorKeystream(uint8_t* destination, const uint8_t* source, const uint8_t* keystream,
                  size_t length) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 64 <= length; i += 64) {
    __m128i parts[4];
    for (int j = 0; j < 4; ++j) {
      const __m128i plain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i) + j);
      const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keystream + i) + j);
      parts[j] = _mm_xor_si128(plain, key);
    }
    for (int j = 0; j < 4; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i) + j, parts[j]);
    }
  }
  for (; i + 16 <= length; i += 16) {
    const __m128i plain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keystream + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_xor_si128(plain, key));
  }
#endif
  for (; i + 8 <= length; i += 8) {
    uint64_t plain;
    uint64_t key;
    std::memcpy(&plain, source + i, 8);
    std::memcpy(&key, keystream + i, 8);
    plain ^= key;
    std::memcpy(destination + i, &plain, 8);
  }
  for (; i < length; ++i) destination[i] = source[i] ^ keystream[i];
}

}  // namespace ORNEL
