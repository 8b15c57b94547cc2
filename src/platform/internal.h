// Helpers shared by the platform sources only.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace dw::internal {

// The DOS code for a failed operation on `path`: ENOENT becomes "path not found" when the
// directory part does not exist.
int codeForPath(int err, const std::string& path);

// A DOS code the platform makes itself, with no system error behind it: forgets the last cause,
// so that failureText gives no reason of an earlier failure.
int ownCode(int dosCode);

// The directory part of a Linux path ("." when there is none).
std::string directoryOf(const std::string& path);

// 64 bits no other user can foresee, for the names of the pass's own files (file_ops.cc);
// should the kernel give none, the clock and a counter, which never repeat within the pass.
std::uint64_t unforeseenNumber();

// Returned by openPlainFile when something other than a plain file is at the name, or, for
// writing, a file that other names share (a hard link), which the writing would reach.
constexpr int kNotPlain = -2;
constexpr int kHardLinked = -3;
constexpr std::string_view kNotPlainWords =
    "not a plain file (a symlink, directory, FIFO or device is in its place)";
constexpr std::string_view kHardLinkedWords =
    "not a plain file (a hard link: the file has another name as well)";

// The identity a scan records (device, inode, size, modification and change time) of a stat.
FileIdentity identityOf(const struct stat& st);
// Fills an input's size, times, bits, owner and identity from its `st`, as openByteInput does.
void describeInput(ByteFile& file, const struct stat& st);

// The words for a refusal openPlainFile returned (kNotPlain or kHardLinked).
std::string_view refusalWords(int refusal);

// Opens a Linux path with `flags` (O_CLOEXEC added) without blocking on a FIFO: O_NONBLOCK for
// the open only, then a check that it is a plain file, and, when `flags` asks for writing, one
// with no other link. Returns the descriptor, -1 with errno set, kNotPlain (also for a symlink
// when `flags` holds O_NOFOLLOW) or kHardLinked.
int openPlainFile(const std::string& path, int flags, unsigned mode);

// Writes all of `data` to `fd`; returns a DOS code (39 for a write that makes no progress).
int writeAll(int fd, const char* data, std::size_t size);

// ---- Changing the station: one preflight, then the act ----
//
// Every operation that changes the station first asks a preflight here whether it may; a
// refusal stops it the same way in a pass and in a dry run. The act itself goes through
// `effects()`, chosen once by setDryRun: carried out, or (dry run) only taken as done.

// Why an operation would be refused: 0, or the DOS code; `kind` is kNotPlain or kHardLinked
// when what is at the name is not a plain file of its own, else 0.
struct Refusal {
  int code = 0;
  int kind = 0;
  explicit operator bool() const { return code != 0; }
};

// What the station holds at a Linux path as the pass would have left it so far: `err` is 0
// (then `st` is lstat's answer), or the errno of the look.
struct Seen {
  int err = 0;
  bool madeHere = false;  // made by this dry run, not on disk
  struct stat st {};
};
Seen look(const std::string& path);

// Opening `path` for writing in place (created when missing, never through a symlink, never
// into a file another name shares).
Refusal refuseOutput(const std::string& path);
// Putting a new file at `path` through a temporary beside it: only a directory is in the way.
Refusal refuseReplace(const std::string& path);
// Creating a file in the directory of `path`.
Refusal refuseCreateBeside(const std::string& path);
// Deleting the plain file at `path`.
Refusal refuseDelete(const std::string& path);
// Renaming `from` to `to`, which must not exist, in rename's order of checks.
int refuseRename(const std::string& from, const std::string& to);

// Taking the lock file at `p`, kept for user `owner` (process.cc): something not a plain file
// or a second name at the name, or a file to be made (`doing` "creating"), or made again in
// place of one others could hold ("replacing"), in a directory the user cannot change.
Refusal refuseLockFile(const std::string& path, unsigned owner, const char*& doing);
// The user a lock file in the directory of `p` belongs to: the running user, or for root the
// directory's owner.
unsigned lockFileOwner(const std::string& path);

// Forgets the directory answers kept (keepDirectoryAnswers) and says whether any were being
// kept: an act the system refused after a kept answer allowed it asks its check again, so that
// a refusal is named as the check names it.
bool forgetDirectoryAnswers();

// Ends the run for a refusal: "<doing> <path>" and, for something not a plain file, why.
[[noreturn]] void refusalStop(const Refusal& refusal, std::string_view doing,
                              std::string_view dosPath);

// The acts, on Linux paths. Each returns 0 or -1 with errno set, but the opens, which return a
// descriptor (kNotPlain or kHardLinked as openPlainFile does).
struct Effects {
  int (*openOutput)(const std::string& path, int flags);     // openPlainFile with mode 0666
  int (*createNew)(const std::string& path, unsigned mode);  // exclusively, a temporary
  int (*unlink)(const std::string& path);
  int (*unlinkAt)(int dirFd, const char* name);
  int (*renameNoReplace)(const std::string& from, const std::string& to);
  int (*renameOver)(const std::string& from, const std::string& to);
  int (*copyData)(ByteFile& from, ByteFile& to);        // returns a DOS code
  int (*syncPath)(const std::string& path, int flags);  // open, fsync; -2: the open failed
  int (*syncOpen)(int fd);                              // fsync
  int (*syncFileSystem)(int fd);
  int (*lock)(int fd);  // flock, exclusive, not waiting
};
const Effects& effects();
extern const Effects kRealEffects;  // file_ops.cc
extern const Effects kDryEffects;   // dry_run.cc
// Tests: carries the acts out through `acts` (a table that fails some of them) until setDryRun
// chooses again.
void useEffects(const Effects& acts);

// Removes this process's temporary at `path` (the system's form) where it now is: in the
// directory it was made in, else under its path, never another file that came to its name (one
// createTempBeside did not make: by its path). forgetTemporary lets it be: it was renamed into
// place.
void removeTemporary(const std::string& path);
void forgetTemporary(const std::string& path);

// Flushes directory `dir` (the system's path): 0, or the DOS code; a file system that keeps no
// directory to flush answers 0.
int syncDirectoryAt(const std::string& dir);

// What a dry run took as done so far (dry_run.cc): a file deleted or moved away, a path made.
bool takenAsGone(const struct stat& st);
bool anyTakenAsGone();
bool takenAsMade(const std::string& path);
// Clears it.
void forgetDryRun();

// The mount that holds `path` (statx's mount id, else the device number), for rename's rule
// that both names sit on one mount; false when it cannot be looked at.
struct MountId {
  std::uint64_t device = 0, mount = 0;
  bool hasMount = false;
};
bool mountOf(const std::string& path, MountId& id);

// The type of the file system that holds `path` (the system's path), statfs's magic number in
// its low 32 bits; false when it cannot be looked at.
bool fileSystemType(const std::string& path, std::uint64_t& type);
bool sameMount(const MountId& a, const MountId& b);

}  // namespace dw::internal
