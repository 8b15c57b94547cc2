// Helpers shared by the platform sources only.
#pragma once

#include <string>
#include <string_view>

namespace dw::internal {

// The DOS code for a failed operation on `path`: ENOENT becomes "path not found" when the
// directory part does not exist.
int codeForPath(int err, const std::string& path);

// The directory part of a Linux path ("." when there is none).
std::string directoryOf(const std::string& path);

// Writes all of `data` to `fd`; returns a DOS code (39 for a write that makes no progress).
int writeAll(int fd, const char* data, std::size_t size);

}  // namespace dw::internal
