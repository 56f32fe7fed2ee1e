// A string that carries its own allocation functions, so that the module that
// made the text is the one that frees it.
#pragma once

#include <cstdint>
#include <string>

namespace ORNEL {

using AllocateFunction = void* (*)(uint32_t size);
using DeallocateFunction = void (*)(void* block);

template <class C>
struct BaseString {
  C* data;                        // the text and its NUL; null when empty
  uint32_t size;                  // bytes held, NUL included; 0 when data is null
  AllocateFunction allocate;      // captured at construction
  DeallocateFunction deallocate;  // captured at construction
};

// Copies keep the source's allocation functions; assignment keeps the
// target's. Not synchronised: one thread uses one AString at a time.
class AString : public BaseString<char> {
 public:
  AString();
  explicit AString(const std::string& text);
  explicit AString(const std::wstring& text);
  AString(const AString& other);
  AString& operator=(const AString& other);
  virtual ~AString();

  std::string toString() const;
  std::wstring toWideString() const;

  // The process-wide empty string, handed out where there is no text.
  static const AString cNull;

 private:
  // Takes size bytes from source into a new block of this string's allocator;
  // stays empty when the allocator gives nothing.
  void assignBytes(const char* source, uint32_t count);
  void freeData();
};

}  // namespace ORNEL
