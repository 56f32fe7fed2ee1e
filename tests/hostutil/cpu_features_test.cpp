#include <cpuid.h>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "hostutil/corekit_hostutil.h"

namespace {

uint32_t featureCode(uint32_t leaf, uint32_t reg, uint32_t bit, uint32_t architecture = 1) {
  return architecture << 24 | leaf << 16 | reg << 8 | bit;
}

constexpr uint32_t kSse = 0x01010319;     // leaf 1, EDX, bit 25
constexpr uint32_t kSse2 = 0x0101031A;    // leaf 1, EDX, bit 26
constexpr uint32_t kSse42 = 0x01010214;   // leaf 1, ECX, bit 20
constexpr uint32_t kPopcnt = 0x01010217;  // leaf 1, ECX, bit 23

struct Features {
  int sse, sse2, sse42, popcnt;
  bool operator==(const Features& o) const {
    return sse == o.sse && sse2 == o.sse2 && sse42 == o.sse42 && popcnt == o.popcnt;
  }
};

// The compiler's own detection of the four features.
Features compilerFeatures() {
  __builtin_cpu_init();
  return {__builtin_cpu_supports("sse") ? 1 : 0, __builtin_cpu_supports("sse2") ? 1 : 0,
          __builtin_cpu_supports("sse4.2") ? 1 : 0, __builtin_cpu_supports("popcnt") ? 1 : 0};
}

// The processors as the system tells them: those online on Linux, those the
// process's affinity mask allows on Windows.
int systemProcessorCount() {
#if defined(_WIN32)
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return -1;
  return __builtin_popcountll(process);
#else
  return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
#endif
}

Features libraryFeatures() {
  return {psnip_cpu_feature_check(kSse), psnip_cpu_feature_check(kSse2),
          psnip_cpu_feature_check(kSse42), psnip_cpu_feature_check(kPopcnt)};
}

TEST(CpuFeaturesTest, AgreesWithTheCompiler) {
  EXPECT_TRUE(libraryFeatures() == compilerFeatures());
  // x86-64 always has SSE and SSE2.
  EXPECT_EQ(psnip_cpu_feature_check(kSse), 1);
  EXPECT_EQ(psnip_cpu_feature_check(kSse2), 1);
}

TEST(CpuFeaturesTest, EveryBitOfTheTable) {
  // Leaves above the highest basic leaf read as 0.
  const unsigned highest = __get_cpuid_max(0, nullptr);
  for (uint32_t leaf = 0; leaf < 8; ++leaf) {
    unsigned regs[4] = {0, 0, 0, 0};
    if (leaf <= highest) __cpuid_count(leaf, 0, regs[0], regs[1], regs[2], regs[3]);
    for (uint32_t reg = 0; reg < 4; ++reg)
      for (uint32_t bit = 0; bit < 32; ++bit)
        EXPECT_EQ(psnip_cpu_feature_check(featureCode(leaf, reg, bit)),
                  static_cast<int>((regs[reg] >> bit) & 1))
            << "leaf " << leaf << " register " << reg << " bit " << bit;
  }
}

TEST(CpuFeaturesTest, CodesOutOfRangeAnswer0) {
  EXPECT_EQ(psnip_cpu_feature_check(featureCode(1, 3, 25, 0)), 0);
  EXPECT_EQ(psnip_cpu_feature_check(featureCode(1, 3, 25, 2)), 0);
  EXPECT_EQ(psnip_cpu_feature_check(featureCode(8, 3, 25)), 0);
  EXPECT_EQ(psnip_cpu_feature_check(featureCode(1, 4, 25)), 0);
  EXPECT_EQ(psnip_cpu_feature_check(featureCode(1, 3, 32)), 0);
  EXPECT_EQ(psnip_cpu_feature_check(featureCode(0xFF, 0xFF, 0xFF)), 0);
  // Bits 29 to 31 are not read.
  EXPECT_EQ(psnip_cpu_feature_check(0xE0000000u | kSse), 1);
}

TEST(CpuFeaturesTest, CheckMany) {
  const uint32_t none[] = {0};
  EXPECT_EQ(psnip_cpu_feature_check_many(none), 1);
  const uint32_t both[] = {kSse, kSse2, 0};
  EXPECT_EQ(psnip_cpu_feature_check_many(both), 1);
  const uint32_t oneMissing[] = {kSse, featureCode(8, 0, 0), kSse2, 0};
  EXPECT_EQ(psnip_cpu_feature_check_many(oneMissing), 0);
}

TEST(CpuFeaturesTest, ProcessorCount) {
  const int count = psnip_cpu_count();
  EXPECT_EQ(count, systemProcessorCount());
  EXPECT_GE(count, 1);
  EXPECT_EQ(psnip_cpu_count(), count);
}

// Eight threads ask at once, in a process where nothing asked before: the
// table is filled once while they wait, and every one of them sees it whole.
// 0 when all eight agree with the compiler and count the same processors.
int eightThreadsAskAtOnce() {
  constexpr int kThreads = 8;
  const Features expected = compilerFeatures();
  std::atomic<int> ready{0};
  std::atomic<int> agreeing{0};
  std::vector<int> counts(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      if (libraryFeatures() == expected) agreeing.fetch_add(1);
      counts[t] = psnip_cpu_count();
    });
  }
  for (std::thread& thread : threads) thread.join();
  bool ok = agreeing.load() == kThreads;
  for (int count : counts) ok = ok && count == systemProcessorCount();
  return ok ? 0 : 1;
}

TEST(CpuFeaturesDeathTest, EightThreadsAskAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(eightThreadsAskAtOnce()), testing::ExitedWithCode(0), "");
}

}  // namespace
