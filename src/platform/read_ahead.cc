// Read-ahead hints: the kernel starts reading files the pass will read next.
#include <fcntl.h>

#include "platform/platform.h"

namespace dw {

void readAhead(const ByteFile& file, std::int64_t bytes) {
  // A length of 0 would mean the whole file.
  if (file.fd >= 0 && bytes > 0) ::posix_fadvise(file.fd, 0, bytes, POSIX_FADV_WILLNEED);
}

}  // namespace dw
