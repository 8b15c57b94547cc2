#include "catalogue/file_routines.h"

#include <memory>
#include <string>

#include "catalogue/crc32.h"
#include "platform/platform.h"

namespace dw {

namespace {

constexpr std::size_t kReadBlock = static_cast<std::size_t>(kLargeFileFrom);
// What of a large file's start and of its end is read where the page cache cannot be asked
// whether it holds the file.
constexpr std::size_t kLargeProbe = 64 * 1024;

// One read buffer for the whole run, aligned for the vector CRC code.
unsigned char* readBuffer() {
  alignas(64) static unsigned char buffer[kReadBlock];
  return buffer;
}

// A name ends at a NUL character if it holds one.
std::string_view upToNul(std::string_view name) { return name.substr(0, name.find('\0')); }

bool holdsNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

// What a file read from the disk is read in: the disk's pace sets the speed, and smaller reads
// let the CRC of one piece overlap the kernel's reading of the next.
constexpr std::size_t kDiskReadBlock = 256 * 1024;

// Reads on to the end with plain reads of `block` bytes, from `total` bytes already taken into
// `result`.
void readRest(ByteFile& file, CrcResult& result, std::int64_t total, std::size_t block) {
  unsigned char* buffer = readBuffer();
  for (;;) {
    std::size_t got = 0;
    result.error = readBytes(file, buffer, block, got);
    if (result.error != 0 || got == 0) break;
    result.crc = crc32Update(result.crc, buffer, got);
    total += static_cast<std::int64_t>(got);
    // A short read that reaches the size seen at opening is the end: no extra read for it.
    if (got < block && total >= file.size) break;
  }
  if (result.error == 0 && total != file.size) result.changed = true;
}

}  // namespace

CrcResult fileCrc32(std::string_view path) {
  ByteFile file;
  CrcResult result;
  result.error = openByteInput(upToNul(path), file);
  if (result.error != 0) return result;
  return openFileCrc32(file);
}

CrcResult openFileCrc32(ByteFile& file) {
  CrcResult result;
  unsigned char* buffer = readBuffer();
  std::size_t got = 0;
  bool waited = false;
  std::int64_t total = 0;
  const bool large = file.size >= kLargeFileFrom;
  // Whether the disk must be read, which turns on the opening ahead of the next files: for a
  // large file the page cache is asked without reading it (a read that must not wait would start
  // the kernel's read-ahead on a guess); a small one's first read takes only what is in memory.
  bool known = false;
  bool inMemory = large && holdsInMemory(file, file.size, known);
  if (!known) {
    const std::size_t first = large ? kLargeProbe : kReadBlock;
    result.error = readCachedBytes(file, buffer, first, got, waited);
    if (result.error != 0) {
      closeByteFile(file);
      return result;
    }
    result.crc = crc32Update(0, buffer, got);
    total = static_cast<std::int64_t>(got);
    waited = waited || (got < first && total < file.size);
    // Where the page cache cannot be asked (another user's file, an older kernel), a large file
    // whose start is in memory counts as wholly in memory only when its end is too: one only
    // begun by a hint waits for the rest.
    if (large && !waited) {
      waited = !holdsBytesAt(file, file.size - static_cast<std::int64_t>(kLargeProbe), buffer,
                             kLargeProbe);
    }
    inMemory = !waited;
  }
  result.waited = !inMemory;
  bool done = !large && inMemory && total >= file.size;
  if (done && total != file.size) result.changed = true;
  // The rest is read with plain reads into the one buffer, and no hint: from memory in blocks
  // of its size; from the disk in smaller ones, which the kernel's read-ahead follows from the
  // first, where a hint of only the first bytes would make it start again where the hint ends.
  if (!done) readRest(file, result, total, inMemory ? kReadBlock : kDiskReadBlock);
  // Written again in place while it was read, at the same size and with its old date set back.
  if (result.error == 0 && !result.changed) result.changed = changedSinceOpened(file);
  closeByteFile(file);
  return result;
}

int copyToTemporary(std::string_view source, std::string_view destination, Promise promise,
                    PendingFile& out) {
  out = PendingFile{};
  if (source.empty() || destination.empty()) return kFileNotFound;
  // A name cut at a NUL would name another file, which the copy would then replace.
  if (holdsNul(source) || holdsNul(destination)) return kPathNotFound;
  ByteFile in;
  int code = openByteInput(source, in);
  if (code != 0) return code;
  // Created readable by this process alone, then owner and bits set before any byte is
  // written: the data is never readable under wider permissions than the source's.
  code = prepareFile(destination, promise, out, TempAccess::ownerOnly);
  if (code == 0) code = copyOwnerAndMode(in, out.file);
  if (code == 0) code = copyBytes(in, out.file);
  if (code == 0) code = copyFileTime(in, out.file);
  if (code == 0) startWriteBack(out.file);  // the disk writes while the next files are copied
  closeByteFile(in);
  if (code != 0) out = PendingFile{};  // closed, its temporary removed
  return code;
}

int copyFile(std::string_view source, std::string_view destination, Promise promise) {
  PendingFile out;
  int code = copyToTemporary(source, destination, promise, out);
  if (code == 0) code = commitFile(out, Placing::replace).code;
  return code;
}

}  // namespace dw
