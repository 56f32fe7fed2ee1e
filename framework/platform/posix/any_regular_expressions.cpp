#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "framework/platform/posix/any_platform.h"
#include "framework/process_objects.h"

namespace ORNEL {

// One compiled expression, shared by the registry and any match in progress,
// so that deleting it during a match on another thread frees it only after
// that match.
struct RegExpData {
  pcre2_code* code = nullptr;
  pcre2_match_data* matchData = nullptr;
  // Guards matchData, which one match at a time may use.
  std::mutex matchLock;

  RegExpData() = default;
  RegExpData(const RegExpData&) = delete;
  RegExpData& operator=(const RegExpData&) = delete;
  ~RegExpData() {
    pcre2_match_data_free(matchData);
    pcre2_code_free(code);
  }
};

namespace {

// Made on first use and kept until the library goes, like the thread registry.
// Its lock is a leaf and is not held during a match.
struct RegExpRegistry {
  std::mutex lock;
  std::map<uint64_t, std::shared_ptr<RegExpData>> sRegExpDataMap;
  uint64_t sRegExpDataIdCount = 0x20000000;
};

RegExpRegistry& registry() {
  static std::atomic<RegExpRegistry*> instance{nullptr};
  return madeOnFirstUse(instance);
}

uint64_t idOf(void* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

std::shared_ptr<RegExpData> find(void* handle) {
  RegExpRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.sRegExpDataMap.find(idOf(handle));
  return it == r.sRegExpDataMap.end() ? nullptr : it->second;
}

}  // namespace

namespace anyPlatform {

void* createRegExp(const std::string& pattern) {
  auto data = std::make_shared<RegExpData>();
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  data->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                             &errorCode, &errorOffset, nullptr);
  if (!data->code) return nullptr;
  data->matchData = pcre2_match_data_create_from_pattern(data->code, nullptr);
  if (!data->matchData) return nullptr;

  RegExpRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  uint64_t id = r.sRegExpDataIdCount++;
  r.sRegExpDataMap.emplace(id, std::move(data));
  return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

void deleteRegExp(void* regExp) {
  std::shared_ptr<RegExpData> data;
  RegExpRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.sRegExpDataMap.find(idOf(regExp));
  if (it == r.sRegExpDataMap.end()) return;
  data = std::move(it->second);
  r.sRegExpDataMap.erase(it);
}

bool testRegExp(void* regExp, const std::string& subject) {
  if (subject.empty()) return false;
  std::shared_ptr<RegExpData> data = find(regExp);
  if (!data) return false;
  std::lock_guard<std::mutex> guard(data->matchLock);
  int result = pcre2_match(data->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                           0, 0, data->matchData, nullptr);
  return result > 0;
}

}  // namespace anyPlatform
}  // namespace ORNEL
