// The standard CRC-32 (reflected polynomial EDB88320), as zip, PNG and zlib compute it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dw {

// Continues `crc` over `size` bytes; start with 0. Chained calls give the CRC of the whole.
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace dw
