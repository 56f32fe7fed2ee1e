#include "framework/math.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "framework/fast_random.h"
#include "framework/process_objects.h"
#include "framework/random_generator.h"
#include "framework/thread_lock.h"

namespace ORNEL {

const float Math::cEpsilon = 1e-5f;
const uint32_t Math::cMinULong = 0;
const uint32_t Math::cMaxULong = 4294967295u;
const long Math::cMinLong = -2147483647L - 1;
const long Math::cMaxLong = 2147483647L;
const float Math::cMinFloat = -FLT_MAX;
const float Math::cMaxFloat = FLT_MAX;
const float Math::cE = 2.7182817f;
const float Math::c2Pi = 6.2831855f;
const float Math::cPi = 3.1415927f;
const float Math::cOne = 1.0f;
const float Math::cZero = 0.0f;

namespace {

// The process-wide generator and the leaf lock around each use of it. Built
// on first use, because the library's load hook may draw before static
// objects are constructed, and kept until the library goes, so that draws
// during process exit still find it.
struct SharedGenerator {
  ThreadLock lock;
  RandomGenerator generator GUARDED_BY(lock);
  // Counts the seedings, so that every byte stream starts again from the
  // generator after one. Written under lock.
  std::atomic<uint64_t> seeding{1};
};

SharedGenerator& shared() {
  static std::atomic<SharedGenerator*> instance{nullptr};
  return madeOnFirstUse(instance);
}

// A stream of random bytes, seeded from the process-wide generator when it
// is first taken and again after every seeding of the generator.
struct ByteStream {
  uint64_t seeding = 0;  // the seeding it started from; 0 for none yet
  FastRandom stream;
};

// The byte streams no call is filling from. A call takes the one given back
// last, or a new one, and gives it back when done: no two threads fill from
// one stream at once, and a thread that is alone gets the same stream each
// time, so its bytes after a seeding are the same on every run. Not a
// thread_local: on Windows the runtime's per-thread storage behind one takes
// a TLS index that an unload of the DLL never gives back. Built on first use
// and kept until the library goes; a leaf lock.
struct IdleByteStreams {
  ThreadLock lock;
  std::vector<ByteStream> streams GUARDED_BY(lock);
};

IdleByteStreams& idleByteStreams() {
  static std::atomic<IdleByteStreams*> instance{nullptr};
  return madeOnFirstUse(instance);
}

// The source of UUID bits: the system's random device, or, where the system
// has none, a 64-bit twister seeded from the clock and the source's own
// address.
class UuidSource {
 public:
  UuidSource() {
    try {
      mDevice = std::make_unique<std::random_device>();
    } catch (...) {
      useFallback();
    }
  }

  uint64_t next() {
    if (mDevice) {
      try {
        return mDistribution(*mDevice);
      } catch (...) {
        mDevice.reset();
        useFallback();
      }
    }
    return mDistribution(mFallback);
  }

 private:
  void useFallback() {
    mFallback.seed(static_cast<uint64_t>(time(nullptr)) ^ reinterpret_cast<uintptr_t>(this));
  }

  std::unique_ptr<std::random_device> mDevice;
  std::mt19937_64 mFallback;
  std::uniform_int_distribution<uint64_t> mDistribution;
};

// Writes the 16 hexadecimal digits of value, most significant first, into
// the characters of text at the given positions.
void fillHex(char* text, const int* positions, uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    text[positions[i]] = kDigits[(value >> (60 - 4 * i)) & 0xF];
  }
}

// The process's one UUID source and the leaf lock around it. UUIDs are
// made seldom (names of window classes), so one source serves every thread;
// a thread-local one would have a destructor, which keeps a Windows DLL from
// unloading. Built on first use and kept until the library goes.
struct SharedUuidSource {
  ThreadLock lock;
  UuidSource source GUARDED_BY(lock);
};

SharedUuidSource& uuidSource() {
  static std::atomic<SharedUuidSource*> instance{nullptr};
  return madeOnFirstUse(instance);
}

}  // namespace

void Math::init() {}

void Math::finalize() {}

std::string Math::generateUUID(bool withoutDashes) {
  uint64_t high;
  uint64_t low;
  {
    SharedUuidSource& shared = uuidSource();
    ThreadLock::Guard guard(shared.lock);
    high = shared.source.next();
    low = shared.source.next();
  }
  high = (high & 0xFFFFFFFFFFFF0FFFull) | 0x4000ull;
  low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;

  static const int kHighPositions[16] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 14, 15, 16, 17};
  static const int kLowPositions[16] = {19, 20, 21, 22, 24, 25, 26, 27,
                                        28, 29, 30, 31, 32, 33, 34, 35};
  char text[] = "00000000-0000-0000-0000-000000000000";
  fillHex(text, kHighPositions, high);
  fillHex(text, kLowPositions, low);
  if (!withoutDashes) return std::string(text, 36);

  std::string compact;
  compact.reserve(32);
  for (char c : text) {
    if (c != '-' && c != '\0') compact.push_back(c);
  }
  return compact;
}

bool Math::equals(float a, float b, float epsilon) {
  return std::fabs(a - b) <= epsilon;
}

float Math::radToDeg(float radians) {
  return radians / 3.1415927f * 180.0f;
}

float Math::degToRad(float degrees) {
  return degrees / 180.0f * 3.1415927f;
}

uint32_t Math::getBitsSet(uint32_t x) {
  x = (x & 0x55555555u) + ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x & 0x0F0F0F0Fu) + ((x >> 4) & 0x0F0F0F0Fu);
  x = (x & 0x00FF00FFu) + ((x >> 8) & 0x00FF00FFu);
  x = (x & 0x0000FFFFu) + (x >> 16);
  return x;
}

uint32_t Math::reverseBits(uint32_t x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = (x >> 24) | ((x >> 8) & 0x0000FF00u) | ((x << 8) & 0x00FF0000u) | (x << 24);
  return x;
}

uint32_t Math::getLastBitSet(uint32_t x) {
  uint32_t r = reverseBits(x);
  return 32 - getBitsSet(r ^ (r - 1));
}

uint32_t Math::ceil(uint32_t value, uint32_t multiple) {
  if (multiple == 0) return value;
  uint32_t rest = value % multiple;
  return rest == 0 ? value : value + multiple - rest;
}

uint32_t Math::floor(uint32_t value, uint32_t multiple) {
  if (multiple == 0) return value;
  return value - value % multiple;
}

void Math::setRandomSeed(uint32_t seed) {
  SharedGenerator& s = shared();
  ThreadLock::Guard guard(s.lock);
  s.generator.setRandomSeed(seed);
  s.seeding.fetch_add(1, std::memory_order_release);
}

uint32_t Math::getRandomSeed() {
  SharedGenerator& s = shared();
  ThreadLock::Guard guard(s.lock);
  return s.generator.getRandomSeed();
}

uint32_t Math::random() {
  SharedGenerator& s = shared();
  ThreadLock::Guard guard(s.lock);
  return s.generator.nextUint();
}

uint32_t Math::random(uint32_t n) {
  SharedGenerator& s = shared();
  ThreadLock::Guard guard(s.lock);
  return s.generator.nextUint(n);
}

void Math::randomBytes(uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) return;
  IdleByteStreams& idle = idleByteStreams();
  ByteStream bytes;
  {
    ThreadLock::Guard guard(idle.lock);
    if (!idle.streams.empty()) {
      bytes = idle.streams.back();
      idle.streams.pop_back();
    }
  }
  SharedGenerator& s = shared();
  if (bytes.seeding != s.seeding.load(std::memory_order_acquire)) {
    uint32_t words[FastRandom::kSeedWords];
    {
      ThreadLock::Guard guard(s.lock);
      for (uint32_t& word : words) word = s.generator.nextUint();
      bytes.seeding = s.seeding.load(std::memory_order_relaxed);
    }
    bytes.stream.seed(words);
  }
  bytes.stream.fill(buffer, length);
  ThreadLock::Guard guard(idle.lock);
  idle.streams.push_back(bytes);
}

template <>
unsigned char Math::random<unsigned char>(unsigned char a, unsigned char b) {
  SharedGenerator& s = shared();
  ThreadLock::Guard guard(s.lock);
  return static_cast<unsigned char>(s.generator.nextUint(a, b));
}

template <>
unsigned int Math::random<unsigned int>(unsigned int a, unsigned int b) {
  SharedGenerator& s = shared();
  ThreadLock::Guard guard(s.lock);
  return s.generator.nextUint(a, b);
}

template <>
long long Math::random<long long>(long long a, long long b) {
  SharedGenerator& s = shared();
  ThreadLock::Guard guard(s.lock);
  return static_cast<long long>(
      s.generator.nextUint(static_cast<uint32_t>(a), static_cast<uint32_t>(b)));
}

template <>
float Math::random<float>(float a, float b) {
  SharedGenerator& s = shared();
  ThreadLock::Guard guard(s.lock);
  return s.generator.nextFloat(a, b);
}

template <>
double Math::random<double>(double a, double b) {
  SharedGenerator& s = shared();
  ThreadLock::Guard guard(s.lock);
  return s.generator.nextDouble(a, b);
}

}  // namespace ORNEL
