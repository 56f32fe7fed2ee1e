// MD5 digests as 32 lower-case hexadecimal digits (block-file names).
#pragma once

#include <cstdint>
#include <string>

namespace ORNEL {
namespace Platform {

std::string buildMD5Code(const void* data, uint32_t size);
std::string buildMD5Code(const std::string& text);

}  // namespace Platform
}  // namespace ORNEL
