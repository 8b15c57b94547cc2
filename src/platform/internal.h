// Helpers shared by the platform sources only.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace dw::internal {

// The DOS code for a failed operation on `path`: ENOENT becomes "path not found" when the
// directory part does not exist.
int codeForPath(int err, const std::string& path);

// The directory part of a Linux path ("." when there is none).
std::string directoryOf(const std::string& path);

// Returned by openPlainFile when something other than a plain file is at the name, or, for
// writing, a file that other names share (a hard link), which the writing would reach.
constexpr int kNotPlain = -2;
constexpr int kHardLinked = -3;
constexpr std::string_view kNotPlainWords =
    "not a plain file (a symlink, directory, FIFO or device is in its place)";
constexpr std::string_view kHardLinkedWords =
    "not a plain file (a hard link: the file has another name as well)";

// The words for a refusal openPlainFile returned (kNotPlain or kHardLinked).
std::string_view refusalWords(int refusal);

// Opens a Linux path with `flags` (O_CLOEXEC added) without blocking on a FIFO: O_NONBLOCK for
// the open only, then a check that it is a plain file, and, when `flags` asks for writing, one
// with no other link. Returns the descriptor, -1 with errno set, kNotPlain (also for a symlink
// when `flags` holds O_NOFOLLOW) or kHardLinked.
int openPlainFile(const std::string& path, int flags, unsigned mode);

// Writes all of `data` to `fd`; returns a DOS code (39 for a write that makes no progress).
int writeAll(int fd, const char* data, std::size_t size);

// The dry run's side of the operations that change the station (dry_run.cc): each checks what
// the real one would check, answers or stops as it would, and changes nothing.
// tryDeleteFile: the code it would give for a missing file, a directory or a directory that is
// not writable.
int dryRunDelete(std::string_view path);
// tryRenameFile: 0, kFileExists, or the code the rename would fail with.
int dryRunRename(std::string_view from, std::string_view to);
// replaceFile: the file at `from` (a dry copy's temporary) takes the name `to`.
int dryRunReplace(std::string_view from, std::string_view to);
// removeQuietly: the file counts as gone.
void dryRunForget(std::string_view path);
// openOutput, openAppend (`replacedWhole` false) and openOutputAtomic (true): stops as the open
// would; else a file whose writes are discarded.
TextFile dryRunOutput(std::string_view path, bool replacedWhole, const char* doing);

}  // namespace dw::internal
