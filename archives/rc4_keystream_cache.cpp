/*
 * Implements the shared keystream table. RC4Keystream grows a key's keystream in doubling segments
 * of tracked memory. RC4Cursor XORs that keystream in up to the per-key limit and continues with
 * plain RC4 beyond it. RC4KeystreamCache keeps up to kMaxKeys keystreams in least-recently-used
 * order. A call goes from RC4KeystreamCache::apply through keystreamOf, which finds or makes the
 * key's keystream, into a one-shot cursor that makes every segment it needs before writing. The
 * key copy, the RC4 states and the segment bytes are cleansed before their memory goes back.
 */
#include "archives/rc4_keystream_cache.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "framework/memory.h"
#include "framework/tracked_allocator.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ORNEL {

RC4Keystream::RC4Keystream(const uint8_t* key, uint32_t keyLength, uint32_t limit)
    : mKeyLength(std::min(keyLength, kScheduleKeyBytes)), mLimit(limit) {
  std::memcpy(mKey.data(), key, mKeyLength);
  RC4_set_key(&mState, static_cast<int>(mKeyLength), mKey.data());
}

RC4Keystream::~RC4Keystream() {
  // The segments are wiped here, before their unique pointers give them
  // back to the tracker.
  const uint32_t made = mMade.load(std::memory_order_acquire);
  for (uint32_t index = 0; index < made; ++index) {
    // A segment's size is its end minus the previous end, cut at mLimit: with a limit of 10000,
    // segments 0 and 1 hold 4096 bytes each and segment 2 holds 1808.
    const uint64_t start = index == 0 ? 0 : segmentEnd(index - 1);
    OPENSSL_cleanse(mSegments[index].get(), std::min<uint64_t>(segmentEnd(index), mLimit) - start);
  }
  OPENSSL_cleanse(&mState, sizeof mState);
  OPENSSL_cleanse(mKey.data(), mKey.size());
}

void RC4Keystream::SegmentRelease::operator()(uint8_t* bytes) const {
  Memory::getInstance().release(bytes, __FILE__, __LINE__);
}

bool RC4Keystream::hasKey(const uint8_t* key, uint32_t keyLength) const {
  return mKeyLength == keyLength && std::memcmp(mKey.data(), key, keyLength) == 0;
}

uint64_t RC4Keystream::segmentEnd(uint32_t index) {
  return uint64_t{kFirstSegmentBytes} << index;
}

uint32_t RC4Keystream::segmentOf(uint64_t position) {
  // Segment k (k > 0) holds [first << (k - 1), first << k): its positions
  // divided by the first segment's size are k bits wide.
  uint64_t rest = position / kFirstSegmentBytes;
  uint32_t index = 0;
  while (rest != 0) {
    rest >>= 1;
    ++index;
  }
  return index;
}

uint64_t RC4Keystream::madeBytes() const {
  const uint32_t made = mMade.load(std::memory_order_acquire);
  return made == 0 ? 0 : std::min<uint64_t>(segmentEnd(made - 1), mLimit);
}

bool RC4Keystream::makeUpTo(uint64_t end) {
  end = std::min<uint64_t>(end, mLimit);
  // This check runs without the lock; under the lock the loop rereads the made count, so a segment
  // that another thread made meanwhile is not made again.
  if (madeBytes() >= end) return true;
  ThreadLock::Guard guard(mLock);
  for (uint32_t next = mMade.load(std::memory_order_relaxed); madeBytes() < end; ++next) {
    const uint64_t start = next == 0 ? 0 : segmentEnd(next - 1);
    const auto size = static_cast<uint32_t>(std::min<uint64_t>(segmentEnd(next), mLimit) - start);
    std::unique_ptr<uint8_t[], SegmentRelease> bytes(
        static_cast<uint8_t*>(Memory::getInstance().allocate(size, __FILE__, __LINE__)));
    // A failed allocation stops here and keeps the earlier segments; the caller's bytes are
    // untouched because cursors make everything before writing.
    if (!bytes) return false;
    // The keystream is what RC4 makes of zeros.
    std::memset(bytes.get(), 0, size);
    RC4(&mState, size, bytes.get(), bytes.get());
    mSegments[next] = std::move(bytes);
    mMade.store(next + 1, std::memory_order_release);
  }
  return true;
}

const uint8_t* RC4Keystream::bytesAt(uint64_t position, uint32_t& count) const {
  const uint32_t index = segmentOf(position);
  const uint64_t start = index == 0 ? 0 : segmentEnd(index - 1);
  count = static_cast<uint32_t>(std::min<uint64_t>(segmentEnd(index), mLimit) - position);
  return mSegments[index].get() + (position - start);
}

bool RC4Keystream::stateAtLimit(RC4_KEY& state) {
  // Making the keystream up to the limit leaves mState at exactly mLimit bytes of output; the
  // state is copied under the lock for the cursor to advance on its own.
  if (!makeUpTo(mLimit)) return false;
  ThreadLock::Guard guard(mLock);
  state = mState;
  return true;
}

RC4Cursor::RC4Cursor(std::shared_ptr<RC4Keystream> keystream) : mKeystream(std::move(keystream)) {}

RC4Cursor::~RC4Cursor() {
  if (mBeyondLimit) OPENSSL_cleanse(&mState, sizeof mState);
}

void RC4Cursor::restart() {
  if (mBeyondLimit) OPENSSL_cleanse(&mState, sizeof mState);
  mPosition = 0;
  mBeyondLimit = false;
}

bool RC4Cursor::apply(uint8_t* destination, const uint8_t* source, uint32_t length) {
  const uint64_t limit = mKeystream->limit();
  const uint64_t end = mPosition + length;
  // For example, with a 32 MiB limit, a position 100 bytes short of it and a length of 300, the
  // kept part covers 100 bytes and the other 200 go through RC4 from the limit state.
  const uint64_t keptEnd = std::min(end, limit);
  // Everything this needs is made before a byte is written.
  if (mPosition < keptEnd && !mKeystream->makeUpTo(keptEnd)) return false;
  // The state is fetched before anything is written, so a failure here still leaves destination
  // and position untouched.
  if (end > limit && !mBeyondLimit) {
    if (!mKeystream->stateAtLimit(mState)) return false;
    mBeyondLimit = true;
  }
  while (mPosition < keptEnd) {
    uint32_t count = 0;
    const uint8_t* keystream = mKeystream->bytesAt(mPosition, count);
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count, keptEnd - mPosition));
    xorKeystream(destination, source, keystream, piece);
    destination += piece;
    source += piece;
    mPosition += piece;
  }
  if (end > mPosition) {
    // mState stands at mPosition here: either the kept part ended exactly at the limit, or an
    // earlier call left the state at this position.
    RC4(&mState, static_cast<size_t>(end - mPosition), source, destination);
    mPosition = end;
  }
  return true;
}

RC4KeystreamCache& RC4KeystreamCache::instance() {
  // Kept until the library goes: a cipher may still run while static
  // objects go.
  static std::atomic<RC4KeystreamCache*> cache{nullptr};
  return madeOnFirstUse(cache);
}

std::shared_ptr<RC4Keystream> RC4KeystreamCache::keystreamOf(const uint8_t* key,
                                                             uint32_t keyLength) {
  if (key == nullptr || keyLength == 0) return nullptr;
  keyLength = std::min(keyLength, kScheduleKeyBytes);
  // It is declared before the guard, so it is destroyed after the guard releases the lock.
  std::shared_ptr<RC4Keystream> dropped;  // wiped out of the lock, if this was its last user
  ThreadLock::Guard guard(mLock);
  for (auto it = mKeystreams.begin(); it != mKeystreams.end(); ++it) {
    if (!(*it)->hasKey(key, keyLength)) continue;
    // A hit moves to the back, the most recent end, and the others keep their order; the least
    // recently used key stays at the front for eviction.
    std::rotate(it, it + 1, mKeystreams.end());
    return mKeystreams.back();
  }
  if (mKeystreams.size() >= kMaxKeys) {
    dropped = std::move(mKeystreams.front());
    mKeystreams.erase(mKeystreams.begin());
  }
  // Made in the tracker's memory, like its segments: every byte of it that
  // holds a secret is wiped before the tracker frees it.
  mKeystreams.push_back(std::allocate_shared<RC4Keystream>(TrackedAllocator<RC4Keystream>(), key,
                                                           keyLength, mBytesPerKey));
  return mKeystreams.back();
}

bool RC4KeystreamCache::apply(const uint8_t* key, uint32_t keyLength, uint8_t* destination,
                              const uint8_t* source, uint32_t length) {
  if (length == 0) return true;
  if (destination == nullptr || source == nullptr) return false;
  std::shared_ptr<RC4Keystream> keystream = keystreamOf(key, keyLength);
  if (!keystream) return false;
  RC4Cursor cursor(std::move(keystream));
  return cursor.apply(destination, source, length);
}

void RC4KeystreamCache::wipe() {
  std::vector<std::shared_ptr<RC4Keystream>> dropped;
  ThreadLock::Guard guard(mLock);
  // The keystreams are released when dropped goes, after the guard, so outside the lock; users
  // that still hold one keep it.
  dropped.swap(mKeystreams);
}

uint64_t RC4KeystreamCache::getCachedBytes() {
  ThreadLock::Guard guard(mLock);
  uint64_t total = 0;
  // Only what each keystream has made so far is counted, not its limit.
  for (const auto& keystream : mKeystreams) total += keystream->madeBytes();
  return total;
}

void RC4KeystreamCache::setBytesPerKey(uint32_t bytes) {
  std::vector<std::shared_ptr<RC4Keystream>> dropped;
  ThreadLock::Guard guard(mLock);
  mBytesPerKey = bytes;
  // The existing keystreams were made for the old limit; after they are dropped, later calls
  // rebuild them under the new one.
  dropped.swap(mKeystreams);
}

uint32_t RC4KeystreamCache::getBytesPerKey() {
  ThreadLock::Guard guard(mLock);
  return mBytesPerKey;
}

void xorKeystream(uint8_t* destination, const uint8_t* source, const uint8_t* keystream,
                  size_t length) {
  size_t i = 0;
#if defined(__SSE2__)
  // Unaligned loads and stores mean no buffer needs 16-byte alignment; 64-byte blocks come first,
  // then 16-byte, 8-byte and single-byte tails.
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
  // For example, length 100 with SSE2 takes one 64-byte block and two 16-byte steps, then 4 single
  // bytes.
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
