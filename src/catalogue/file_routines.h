// The byte-level file routines: the CRC-32 of a file and a copy that keeps the file's time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dw {

struct ByteFile;
struct PendingFile;
enum class Promise;

struct CrcResult {
  std::uint32_t crc = 0;
  int error = 0;         // 0, or the DOS code of the failed open or read
  bool changed = false;  // cut short, grown or rewritten while it was read
  bool waited = false;   // not all of it was in memory: the disk had to be read
};

// Reads the whole file and returns its CRC-32. A file that cannot be opened (a symlink is
// never followed) gives the CRC 00000000 and the code of the open; a failed read gives the
// CRC of the bytes before it and the read's code. Names end at a NUL; trailing blanks drop.
CrcResult fileCrc32(std::string_view path);

// Every file is read with plain reads into one buffer of this size, the size of a core's L2
// cache here: a smaller file with one read that takes only what is in memory; for one of this
// size and more the page cache is asked whether it holds all of it.
inline constexpr std::int64_t kLargeFileFrom = 1 << 20;

// The CRC-32 of an open file, read from its start to its end, as fileCrc32 reads it; closes
// the file. A file cut short or grown while read is reported as changed.
CrcResult openFileCrc32(ByteFile& file);

// Copies `source` to `destination` with the source's modification time, permission bits and,
// where the system allows, owner and group. The copy is written under a temporary name and
// committed over the destination with `promise` (commitFile), so no partial file ever stands
// under the destination's name. Returns 0, or the DOS code of the failure (2 for an empty name,
// 3 for a name holding a NUL, which would otherwise name another file).
int copyFile(std::string_view source, std::string_view destination, Promise promise);

// The same copy, left pending (prepareFile) under a new temporary name beside `destination`,
// still open in `out` for the caller to commit; the disk starts writing it at once. On failure
// nothing is left: `out` is empty and its temporary removed.
int copyToTemporary(std::string_view source, std::string_view destination, Promise promise,
                    PendingFile& out);

}  // namespace dw
