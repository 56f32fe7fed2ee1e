// A small pattern reader that pulls numbers and texts out of a text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ORNEL {
namespace Platform {

// One typed destination of a scan: the kind and the caller's variable.
struct ScanTarget {
  enum Kind { Int32, UInt32, Int64, UInt64, Text };
  Kind kind;
  void* address;

  ScanTarget(int32_t& v) : kind(Int32), address(&v) {}
  ScanTarget(uint32_t& v) : kind(UInt32), address(&v) {}
  ScanTarget(int64_t& v) : kind(Int64), address(&v) {}
  ScanTarget(uint64_t& v) : kind(UInt64), address(&v) {}
  ScanTarget(std::string& v) : kind(Text), address(&v) {}
};

// "%d", "%f" (decimal), "%x" (hexadecimal) and "%s" conversions; the
// target's kind decides the width. Literal mismatches skip text.
void onVScan(const std::string& text, const std::string& pattern,
             const std::vector<ScanTarget>& targets);

// Stores the token parsed in base into a number target; other kinds are left untouched.
void _parseNumberArgValue(const ScanTarget& target, const std::string& token, uint32_t base);

template <class... Targets>
void scan(const std::string& text, const std::string& pattern, Targets&... targets) {
  onVScan(text, pattern, {ScanTarget(targets)...});
}

}  // namespace Platform
}  // namespace ORNEL
