// The bytes behind what the packer's exports return, as byte strings.
// Header-only: it reads the results through the exports alone.
#pragma once

#include <cstdint>
#include <string>

#include "packer/corekit_packer.h"

namespace corekit_test {

// The bytes of a packed stream that encryptStream made.
inline std::string packedBytes(CorekitPackedStream* stream) {
  return std::string(reinterpret_cast<const char*>(getStreamBufferData(stream)),
                     getStreamSize(stream));
}

// A served resource's bytes, its contract included; empty when it has none.
inline std::string resourceBytes(ResourceContract* handle) {
  const uint8_t* data = getResourceDataWithContract(handle);
  return data == nullptr ? std::string()
                         : std::string(reinterpret_cast<const char*>(data),
                                       getResourceSizeWithContract(handle));
}

// The contract a served resource carries, or "<none>" when it has none.
inline std::string contractBytes(ResourceContract* handle) {
  const uint8_t* data = getResourceContractData(handle);
  return data == nullptr
             ? std::string("<none>")
             : std::string(reinterpret_cast<const char*>(data), getResourceContractSize(handle));
}

}  // namespace corekit_test
