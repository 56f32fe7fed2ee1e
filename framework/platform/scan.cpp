#include "framework/platform/scan.h"

#include "framework/platform/numbers.h"

namespace ORNEL {
namespace Platform {

void _parseNumberArgValue(const ScanTarget& target, const std::string& token, uint32_t base) {
  const char* text = token.c_str();
  switch (target.kind) {
    case ScanTarget::Int32:
      *static_cast<int32_t*>(target.address) = convertStringToNumber<int, char>(text, base);
      break;
    case ScanTarget::UInt32:
      *static_cast<uint32_t*>(target.address) =
          convertStringToNumber<unsigned int, char>(text, base);
      break;
    case ScanTarget::Int64:
      *static_cast<int64_t*>(target.address) = convertStringToNumber<long long, char>(text, base);
      break;
    case ScanTarget::UInt64:
      *static_cast<uint64_t*>(target.address) =
          convertStringToNumber<unsigned long long, char>(text, base);
      break;
    case ScanTarget::Text:
      break;
  }
}

// The pattern is read as far as its first NUL and the text likewise. A
// conversion reads up to the pattern character that follows it (not consumed);
// a literal that does not match skips the text character and sends the pattern
// back to where the last conversion left it.
void onVScan(const std::string& text, const std::string& pattern,
             const std::vector<ScanTarget>& targets) {
  const char* cursor = text.c_str();
  const char* format = pattern.c_str();
  size_t index = 0;
  size_t restart = 0;
  size_t next = 0;

  while (format[index] != '\0' && *cursor != '\0') {
    const char letter = format[index] == '%' ? format[index + 1] : '\0';
    if (letter == '\0' || letter == '%') {
      index = *cursor == format[index] ? index + 1 : restart;
      ++cursor;
      continue;
    }

    // More conversions than destinations: the rest of the pattern has nowhere to go.
    if (next >= targets.size()) return;
    index += 2;
    const char terminator = format[index];
    std::string token;
    while (*cursor != '\0' && *cursor != terminator) token += *cursor++;

    const ScanTarget& target = targets[next];
    switch (letter) {
      case 'd':
      case 'f':
        _parseNumberArgValue(target, token, 10);
        break;
      case 'x':
        _parseNumberArgValue(target, token, 16);
        break;
      case 's':
        // A number destination is left as it was rather than overwritten with a string.
        if (target.kind == ScanTarget::Text) *static_cast<std::string*>(target.address) = token;
        break;
      default:
        return;
    }
    ++next;
    restart = index;
  }
}

}  // namespace Platform
}  // namespace ORNEL
