// Whole-stream helpers for tests.
#pragma once

#include <string>

#include "framework/ref_ptr.h"
#include "framework/stream.h"

namespace corekit_test {

// Every byte from the reader's position to its end; the position moves there.
std::string readAll(ORNEL::IStreamReader* reader);
// Writes all of bytes; true when the writer took them all.
bool writeAll(ORNEL::IStreamWriter* writer, const std::string& bytes);
// An owning memory reader over a copy of bytes, made through the factory.
ORNEL::RefPtr<ORNEL::IStreamReader> readerOver(const std::string& bytes);
// Lower-case hexadecimal text of bytes.
std::string toHex(const std::string& bytes);

}  // namespace corekit_test
