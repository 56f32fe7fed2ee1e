/*
 * Keeps each key's RC4 keystream from position 0 in fixed 1 MiB segments up to kKeptBytes, shared
 * through a small most-recently-used table behind forKey. RC4Cursor walks one run: below
 * kKeptBytes it XORs in the stored segments, which are made on demand under the keystream's lock.
 * Past them it copies the RC4 state reached after the last segment and runs RC4 itself. Readers
 * need no lock because a segment is published through mMade only once it is complete.
 */
#include "archives/rc4_keystream.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace ORNEL {

namespace {

// RC4 reads at most this many key bytes (the schedule is the same for longer
// keys); RC4Crypto takes the same prefix.
constexpr uint32_t kScheduleKeyBytes = 256;
// Keys whose keystreams are kept at once; the least recently asked for goes.
constexpr size_t kKeptKeys = 4;

// destination = source ^ keystream, eight bytes at a time; the ranges must
// not overlap.
void xorBytes(uint8_t* __restrict destination, const uint8_t* __restrict source,
              const uint8_t* __restrict keystream, uint32_t length) {
  uint32_t i = 0;
  // Eight-byte words go through memcpy, which avoids unaligned loads; for example, length 20 gives
  // two words and a 4-byte tail.
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    uint64_t key;
    std::memcpy(&word, source + i, 8);
    std::memcpy(&key, keystream + i, 8);
    word ^= key;
    std::memcpy(destination + i, &word, 8);
  }
  for (; i < length; ++i) destination[i] = source[i] ^ keystream[i];
}

// The process-wide keystreams: made on first use, and wiped with the
// keystreams at exit.
class Keystreams {
 public:
  ~Keystreams() {
    std::lock_guard<std::mutex> guard(mLock);
    for (auto& entry : mEntries) OPENSSL_cleanse(entry.first.data(), entry.first.size());
  }

  std::shared_ptr<RC4Keystream> find(const std::string& key) {
    std::lock_guard<std::mutex> guard(mLock);
    auto found = std::find_if(mEntries.begin(), mEntries.end(),
                              [&](const auto& entry) { return entry.first == key; });
    if (found != mEntries.end()) {
      // rotate brings the hit to the front and shifts the entries before it back one place, so the
      // rest keep their order.
      std::rotate(mEntries.begin(), found, found + 1);
    } else {
      // When the table is full, the least recently used key at the back is wiped and dropped; its
      // keystream lives on while users still hold it.
      if (mEntries.size() == kKeptKeys) {
        OPENSSL_cleanse(mEntries.back().first.data(), mEntries.back().first.size());
        mEntries.pop_back();
      }
      mEntries.insert(mEntries.begin(), {key, std::make_shared<RC4Keystream>(key)});
    }
    return mEntries.front().second;
  }

 private:
  std::mutex mLock;
  // Most recently used first.
  std::vector<std::pair<std::string, std::shared_ptr<RC4Keystream>>> mEntries;
};

}  // namespace

std::shared_ptr<RC4Keystream> RC4Keystream::forKey(const uint8_t* key, uint32_t length) {
  if (key == nullptr || length == 0) return nullptr;
  static Keystreams keystreams;
  // Only the first 256 key bytes are compared and scheduled, so keys that differ only beyond them
  // share one entry.
  std::string bytes(reinterpret_cast<const char*>(key), std::min(length, kScheduleKeyBytes));
  std::shared_ptr<RC4Keystream> result = keystreams.find(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return result;
}

RC4Keystream::RC4Keystream(const std::string& key) {
  RC4_set_key(&mState, static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(key.data()));
}

RC4Keystream::~RC4Keystream() {
  for (uint32_t i = 0; i < mMade.load(); ++i) OPENSSL_cleanse(mSegments[i].get(), kSegmentBytes);
  OPENSSL_cleanse(&mState, sizeof(mState));
}

const uint8_t* RC4Keystream::segment(uint64_t position) {
  const auto index = static_cast<uint32_t>(position / kSegmentBytes);
  // The acquire load pairs with the release store in makeSegmentsUpTo. Under the lock the loop
  // restarts from the current count, so two threads asking for one segment make it once.
  if (index >= mMade.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(mLock);
    makeSegmentsUpTo(index);
  }
  return mSegments[index].get();
}

RC4_KEY RC4Keystream::stateAfterKept() {
  std::lock_guard<std::mutex> guard(mLock);
  // Every kept segment is made first so that mState stands exactly at kKeptBytes; a copy is
  // returned for the cursor to advance.
  makeSegmentsUpTo(kSegments - 1);
  return mState;
}

void RC4Keystream::makeSegmentsUpTo(uint32_t index) {
  for (uint32_t next = mMade.load(std::memory_order_relaxed); next <= index; ++next) {
    // Enciphering zero bytes gives the keystream itself.
    auto bytes = std::make_unique<uint8_t[]>(kSegmentBytes);
    RC4(&mState, kSegmentBytes, bytes.get(), bytes.get());
    mSegments[next] = std::move(bytes);
    mMade.store(next + 1, std::memory_order_release);
  }
}

RC4Cursor::RC4Cursor(std::shared_ptr<RC4Keystream> keystream) : mKeystream(std::move(keystream)) {}

RC4Cursor::~RC4Cursor() {
  OPENSSL_cleanse(&mState, sizeof(mState));
}

void RC4Cursor::restart() {
  mPosition = 0;
  mBeyondKept = false;
}

void RC4Cursor::apply(uint8_t* destination, const uint8_t* source, uint32_t length) {
  // For example, position 1048570 with length 10 takes 6 bytes from the end of segment 0, then 4
  // from the start of segment 1.
  while (length > 0 && mPosition < RC4Keystream::kKeptBytes) {
    const uint8_t* keystream = mKeystream->segment(mPosition);
    const auto offset = static_cast<uint32_t>(mPosition % RC4Keystream::kSegmentBytes);
    const uint32_t piece = std::min(length, RC4Keystream::kSegmentBytes - offset);
    xorBytes(destination, source, keystream + offset, piece);
    destination += piece;
    source += piece;
    length -= piece;
    mPosition += piece;
  }
  if (length == 0) return;
  // The state at kKeptBytes is fetched once per run; later calls continue from mState where the
  // previous call stopped.
  if (!mBeyondKept) {
    mState = mKeystream->stateAfterKept();
    mBeyondKept = true;
  }
  RC4(&mState, length, source, destination);
  mPosition += length;
}

}  // namespace ORNEL
