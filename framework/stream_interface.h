// Byte streams: the one way bytes pass from one component to another, over a
// file or over one block of memory. Text inside a stream is framed as a 4-byte
// little-endian length followed by the bytes, with no terminator.
#pragma once

#include <cstdint>
#include <string>

#include "framework/object_interface.h"
#include "framework/platform/seek_flag.h"

namespace ORNEL {

// A file stream's result when the platform operation failed.
constexpr uint32_t kStreamError = 0xFFFFFFFF;

// What every stream offers. Positions and sizes are unsigned 32-bit; a file
// stream reports a platform failure as 0xFFFFFFFF.
class IStream : public IObject {
 public:
  // Memory streams: the current block (it moves when a writer grows or trims,
  // so ask again after writing). File reader: a copy of the whole file.
  // File writer: null.
  virtual uint8_t* getBuffer() = 0;
  // The position from the start.
  virtual uint32_t getOffset() = 0;
  // Moves the position and returns the new one.
  virtual uint32_t seek(long offset, SeekFlag origin) = 0;
};

class IStreamReader : public IStream {
 public:
  virtual uint32_t getSize() = 0;
  // getSize() - getOffset(), unsigned.
  virtual uint32_t getRemainBytes() = 0;
  virtual bool reachEnd() = 0;
  // Copies up to n bytes from the position; the position does not move.
  virtual uint32_t peekBuffer(void* dst, uint32_t n) = 0;
  // Copies up to n bytes from the absolute offset; the position does not move.
  virtual uint32_t peekBuffer(void* dst, uint32_t n, uint32_t offset) = 0;
  // Copies up to n bytes and advances by the count returned.
  virtual uint32_t readBuffer(void* dst, uint32_t n) = 0;
  // Reads one framed string into out; returns the bytes consumed, 4 + length
  // for a whole string and less when the stream ends inside it.
  virtual uint32_t readString(std::string& out) = 0;
};

class IStreamWriter : public IStream {
 public:
  virtual bool flush() = 0;
  // File writer: the file's length. Memory writer: the block's length, which
  // after growth exceeds the bytes written (those are getOffset()).
  virtual uint32_t getSize() = 0;
  // Drops count bytes from the front of a memory writer's block; the first
  // argument is not used.
  virtual uint32_t removeBuffer(uint32_t unused, uint32_t count) = 0;
  virtual bool setCurOffsetAsEndPos() = 0;
  virtual uint32_t writeBuffer(const void* data, uint32_t n) = 0;
  // Writes one framed string; returns 4 + length when all of it went through.
  virtual uint32_t writeString(const std::string& s) = 0;
};

}  // namespace ORNEL
