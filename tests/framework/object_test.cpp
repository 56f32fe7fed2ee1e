/*
 * Checks intrusive reference counting on TObject-based classes through RefPtr and PassRefPtr. Each
 * test uses Counted, whose destructor bumps a caller-owned counter, to see exactly when and how
 * often an object dies. An object starts with a count of one, and a PassRefPtr built from new
 * takes that reference over, so a RefPtr filled from it holds the only one. Further tests cover
 * MemPtr, AString with its swappable allocate and deallocate functions, and constants of Variable
 * and Point.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/astring.h"
#include "framework/mem_ptr.h"
#include "framework/object_template.h"
#include "framework/point.h"
#include "framework/ref_ptr.h"
#include "framework/variable.h"

namespace ORNEL {
namespace {

class ICounted : public IObject {
 public:
  virtual int value() = 0;
};

class Counted : public TObject<ICounted> {
 public:
  explicit Counted(int* destroyed) : mDestroyed(destroyed) {}
  ~Counted() override { ++*mDestroyed; }
  int value() override { return 42; }

 private:
  int* mDestroyed;
};

// Hands the creation reference straight to the caller with no extra addRef, as the count of 1 in
// the next test shows.
PassRefPtr<ICounted> create(int* destroyed) {
  return PassRefPtr<ICounted>(new Counted(destroyed));
}

// Returning a named local must not leave an extra reference behind either.
PassRefPtr<ICounted> createThroughNamedLocal(int* destroyed) {
  PassRefPtr<ICounted> result(new Counted(destroyed));
  return result;
}

TEST(ObjectTest, CountStartsAtOneAndLastReleaseDestroysOnce) {
  int destroyed = 0;
  ICounted* object = new Counted(&destroyed);
  EXPECT_EQ(object->getRefCount(), 1u);
  // addRef returns the count after the increment.
  EXPECT_EQ(object->addRef(), 2u);
  object->release();
  EXPECT_EQ(destroyed, 0);
  object->release();
  EXPECT_EQ(destroyed, 1);
}

TEST(ObjectTest, RefPtrFromCreationHoldsTheOnlyReference) {
  int destroyed = 0;
  {
    RefPtr<ICounted> held = create(&destroyed);
    EXPECT_EQ(held->getRefCount(), 1u);
    RefPtr<ICounted> fromNamed = createThroughNamedLocal(&destroyed);
    EXPECT_EQ(fromNamed->getRefCount(), 1u);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(ObjectTest, NullHoldersReleaseNothing) {
  PassRefPtr<ICounted> passed;
  RefPtr<ICounted> held = passed;
  EXPECT_TRUE(held.isNull());
  EXPECT_FALSE(passed);
}

TEST(ObjectTest, AssignmentAddsBeforeReleasing) {
  int destroyed = 0;
  RefPtr<ICounted> held = create(&destroyed);
  // Self-assignment, and assigning the raw pointer already held, must not drop the count to zero
  // first; the count stays 1 and nothing is destroyed.
  held = held;
  held = held.get();
  EXPECT_EQ(held->getRefCount(), 1u);
  EXPECT_EQ(destroyed, 0);

  RefPtr<ICounted> other = create(&destroyed);
  // The previous object loses its only reference and dies, while other is now shared by two
  // holders.
  held = other;
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(other->getRefCount(), 2u);
  held = nullptr;
  EXPECT_EQ(other->getRefCount(), 1u);
}

TEST(ObjectTest, MovingAPassRefPtrTransfersAndCopyingARefPtrShares) {
  int destroyed = 0;
  PassRefPtr<ICounted> first = create(&destroyed);
  // Moving empties first instead of adding a reference, so the count stays at 1.
  PassRefPtr<ICounted> second = std::move(first);
  EXPECT_FALSE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->getRefCount(), 1u);

  std::vector<RefPtr<ICounted>> holders;
  // Each RefPtr built from a raw pointer adds one reference: 1 + 100 = 101.
  for (int i = 0; i < 100; ++i) holders.push_back(RefPtr<ICounted>(second.get()));
  EXPECT_EQ(second->getRefCount(), 101u);
  holders.clear();
  EXPECT_EQ(second->getRefCount(), 1u);
  EXPECT_EQ(destroyed, 0);
}

TEST(ObjectTest, ConcurrentAddAndReleaseDestroyExactlyOnce) {
  int destroyed = 0;
  RefPtr<ICounted> shared = create(&destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // 800000 copies and destructions across 8 threads must leave the count at exactly 1, so
    // concurrent updates must not lose increments or decrements.
    threads.emplace_back([&] {
      for (int i = 0; i < 100000; ++i) {
        RefPtr<ICounted> local = shared;
        EXPECT_EQ(local->value(), 42);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared->getRefCount(), 1u);
  shared = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(MemPtrTest, OwnsItsArray) {
  MemPtr<unsigned char> empty;
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.data, nullptr);
  MemPtr<unsigned char> bytes(16);
  EXPECT_EQ(bytes.size, 16u);
  std::memset(bytes.data, 0xAB, bytes.size);
}

// Counting allocators stand in for another module's __alloc and __dealloc.
int gForeignAllocs = 0;
int gForeignFrees = 0;
void* foreignAlloc(uint32_t size) {
  ++gForeignAllocs;
  return std::malloc(size);
}
void foreignFree(void* block) {
  ++gForeignFrees;
  std::free(block);
}

struct AStringCase {
  std::string text;
  uint32_t size;
  std::string toString;
};

TEST(AStringTest, SizesAndText) {
  const AStringCase cases[] = {
      {"", 1, ""},
      {"abc", 4, "abc"},
      {std::string("a\0b", 3), 4, "a"},
  };
  for (const auto& c : cases) {
    // The size counts the terminating NUL, so "abc" gives 4. "a\0b" is stored as 3 bytes plus the
    // terminator, but toString stops at the first NUL and yields "a".
    AString s(c.text);
    EXPECT_EQ(s.size, c.size) << c.text;
    EXPECT_EQ(s.toString(), c.toString);
    EXPECT_EQ(s.data[s.size - 1], '\0');
  }
}

TEST(AStringTest, EmptyAndNull) {
  AString empty;
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.toString(), "");
  EXPECT_EQ(empty.toWideString(), L"");
  EXPECT_EQ(AString::cNull.data, nullptr);
  EXPECT_EQ(AString::cNull.size, 0u);
  AString copy(AString::cNull);
  EXPECT_EQ(copy.data, nullptr);
}

TEST(AStringTest, WideTextConvertsWithOneTerminator) {
  AString s(std::wstring(L"abc"));
  EXPECT_EQ(s.size, 4u);
  EXPECT_EQ(s.toString(), "abc");
  EXPECT_EQ(s.toWideString(), L"abc");
}

TEST(AStringTest, CopyKeepsSourceFunctionsAssignmentKeepsTargets) {
  gForeignAllocs = gForeignFrees = 0;
  {
    AString foreign;
    foreign.allocate = &foreignAlloc;
    foreign.deallocate = &foreignFree;
    // Assigning into foreign allocates through foreign's own allocate function, which is the first
    // counted allocation.
    foreign = AString(std::string("xyz"));
    EXPECT_EQ(gForeignAllocs, 1);
    EXPECT_EQ(foreign.toString(), "xyz");

    // The copy constructor takes the source's functions, so it allocates through foreignAlloc
    // again.
    AString copy(foreign);
    EXPECT_EQ(gForeignAllocs, 2);
    EXPECT_EQ(copy.allocate, &foreignAlloc);

    AString local(std::string("local"));
    // Assignment keeps the target's functions: local copies the text through its own, so the
    // foreign count stays at 2.
    local = foreign;
    EXPECT_EQ(gForeignAllocs, 2);
    EXPECT_EQ(local.toString(), "xyz");

    foreign = foreign;
    EXPECT_EQ(foreign.toString(), "xyz");
    foreign = AString();
    EXPECT_EQ(foreign.data, nullptr);
    EXPECT_EQ(foreign.size, 0u);
  }
  // Every foreign allocation, including those of copy and of overwritten values, was freed through
  // foreignFree.
  EXPECT_EQ(gForeignAllocs, gForeignFrees);
}

TEST(ValueTypesTest, VariableAndPointConstants) {
  EXPECT_EQ(Variable::cNull.type, 0u);
  EXPECT_FALSE(Variable::cNull.isNumber());
  Variable big = Variable::fromUInt32(4294967295u);
  // The largest unsigned 32-bit value must sit entirely in the low 32 bits of value.
  EXPECT_EQ(big.value >> 32, 0u);
  EXPECT_TRUE(big.isNumber());
  EXPECT_EQ(Variable::fromInt32(-1).asInt32(), -1);
  EXPECT_DOUBLE_EQ(Variable::fromDouble(2.5).asDouble(), 2.5);
  EXPECT_TRUE(Variable::fromDouble(2.5).isDouble());
  EXPECT_TRUE((Variable{1, 2}.isBoolean()));

  EXPECT_EQ(Point<unsigned int>::cMax.x, 4294967295u);
  EXPECT_EQ(Point<unsigned int>::cMax.y, 4294967295u);
  EXPECT_EQ(Point<int>::cMin.x, INT32_MIN);
  EXPECT_EQ(Point<int>::cZero.y, 0);
  uint32_t bits;
  std::memcpy(&bits, &Point<float>::cMax.x, sizeof bits);
  EXPECT_EQ(bits, 0x7F7FFFFFu);
  EXPECT_EQ(Point<float>::cMin.y, -FLT_MAX);
}

}  // namespace
}  // namespace ORNEL
