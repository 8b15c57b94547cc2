// The DOS services the program needs, mapped onto Linux: files, directory search, clock, console.
// Nothing outside this folder talks to the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dw {

// DOS error codes the program reports.
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kWriteProtected = 19;
constexpr int kGeneralFailure = 31;
constexpr int kSharingViolation = 32;
constexpr int kHandleEof = 38;
constexpr int kDiskFull = 39;
constexpr int kFileExists = 80;
constexpr int kNoMoreFiles = 18;

// Thrown to end the run; the entry point turns it into the exit status.
struct RunStop {
  int exitStatus;
};

// Ends the run with exit status 0 (the program's own early ends).
[[noreturn]] void endRun();

// Prints one console line naming the failure in plain words and what was being done,
// then ends the run with exit status 255.
[[noreturn]] void fatalStop(int dosCode, std::string_view doing);

// Plain words for a DOS error code ("File not found", "Access denied", ...).
std::string errorWords(int dosCode);

// Maps an errno value onto the DOS code. `onDirectory` marks a failure on a path's directory.
int dosCodeFromErrno(int err, bool onDirectory = false);

// Turns a DOS-form path ("dir\name") into the Linux path the OS gets: every "\" becomes "/",
// and trailing blanks, or a dot followed only by blanks, are dropped from the name. A path
// holding a NUL character names no file: it gives "", which every operation refuses.
std::string osPath(std::string_view dosPath);

// True when `name` is a name DOS could hold: 1-8 characters, optionally "." and 1-3 more,
// no second dot, no blank, no control character, none of " * + , / : ; < = > ? [ \ ] |.
bool isDosFileName(std::string_view name);

// ---- Directory search ----

struct FoundFile {
  std::string name;  // as stored, at most 12 characters
  std::int64_t size = 0;
  std::uint16_t date = 0;  // packed DOS date
  std::uint16_t time = 0;  // packed DOS time
};

struct FindState;  // opaque search state

struct FindHandle {
  FindState* state = nullptr;
  FindHandle() = default;
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle();
};

// Starts a search for plain files. `pattern` is "dir\*.*" or an exact path. Only regular files
// that are not hidden and carry a DOS name are returned. When `announceSkipped` is set, each
// regular file passed over for its name gets one console line. Returns 0 or the DOS code
// (2, 3, 18 for an empty search, ...).
int findFirstFile(std::string_view pattern, FindHandle& handle, FoundFile& found,
                  bool announceSkipped = false);
// The next match of the search; 18 when there is none.
int findNextFile(FindHandle& handle, FoundFile& found);

// True when `path` names a plain (regular) file.
bool fileExists(std::string_view path);

// Packs seconds since the epoch into DOS date and time words (local time, seconds halved,
// clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58).
void packDosDateTime(std::int64_t epochSeconds, std::uint16_t& date, std::uint16_t& time);

// ---- Text files (failures end the run through fatalStop) ----

struct TextFile {
  int fd = -1;
  std::string path;      // DOS form, for messages
  std::string tempPath;  // set for atomic output: the file renamed over `path` on close
  std::string buffer;
  std::size_t pos = 0;
  bool eof = false;
  bool writing = false;
};

TextFile openInput(std::string_view path);
// Creates the file or cuts it to zero length.
TextFile openOutput(std::string_view path);
// Creates a missing file; writes go to its end.
TextFile openAppend(std::string_view path);
// Writes to a temporary file beside `path`; closeFile flushes it to disk and renames it over
// `path`, so a crash leaves either the old file or the new one whole.
TextFile openOutputAtomic(std::string_view path);
void closeFile(TextFile& file);

// The next line without its line end (CR LF, CR or LF); stops at Ctrl-Z. Reading past the end
// ends the run ("Input past end of file").
std::string readLine(TextFile& file);
// True when no character is left, or the next one is Ctrl-Z.
bool atEnd(TextFile& file);
void writeText(TextFile& file, std::string_view text);
// Text followed by CR LF.
void writeLine(TextFile& file, std::string_view text);

// ---- Whole-file operations (failures end the run through fatalStop) ----

void deleteFile(std::string_view path);
// Moves a file within one file system; fails when the target exists.
void renameFile(std::string_view from, std::string_view to);
// The same move without the stop: returns 0, kFileExists when the target exists (nothing is
// changed then), or the DOS code renameFile would stop with.
int tryRenameFile(std::string_view from, std::string_view to);

// ---- Byte-level access, for the CRC and copy routines: these return DOS codes ----

struct ByteFile {
  int fd = -1;
  std::int64_t size = 0;  // at the time of opening
  std::int64_t mtimeSec = 0;
  long mtimeNsec = 0;
};

// Opens for reading without following a symlink, taking the file's modification time.
int openByteInput(std::string_view path, ByteFile& file);
// Reads up to `capacity` bytes; `got` 0 means the end of the file.
int readBytes(ByteFile& file, void* buffer, std::size_t capacity, std::size_t& got);
// Creates a new, empty temporary file in the directory of `targetPath`; its path in `tempPath`.
int createTempBeside(std::string_view targetPath, ByteFile& file, std::string& tempPath);
// Copies every remaining byte of `from` into `to` (in-kernel where possible).
int copyBytes(ByteFile& from, ByteFile& to);
// Gives `to` the modification time of `from`.
int copyFileTime(const ByteFile& from, ByteFile& to);
// Closes the file; returns the code of a failed close (0 when it was not open).
int closeByteFile(ByteFile& file);
// Renames `from` over `to`, replacing it.
int replaceFile(std::string_view from, std::string_view to);
// Removes a file, ignoring failure (cleanup of a temporary).
void removeQuietly(std::string_view path);
// Flushes the whole file system that holds `path` to disk.
int syncFileSystemOf(std::string_view path);
// Starts writing the data of the file at `path` to disk without waiting for it, so that a later
// flush has less left to wait for. Failure is ignored: the flush still covers the file.
void startWriteBack(std::string_view path);
// True when both paths name the same existing file (device and inode).
bool sameFile(std::string_view a, std::string_view b);
// Identity of the file system that holds `path` (its device number), or -1.
std::int64_t fileSystemOf(std::string_view path);

// ---- Clock ----

std::string currentDate();  // "MM-DD-YYYY"
std::string currentTime();  // "HH:MM:SS"
float secondsSinceMidnight();

// ---- Console (stdout; lines end in LF) ----

void clearScreen();
void consoleWrite(std::string_view text);
void consoleWriteLine(std::string_view text);
void beep();
// Waits up to `seconds` for one byte on stdin; a byte ends the wait early.
void waitSecondsOrKey(int seconds);
void consoleFlush();
// Tests: collect console output into `sink` instead of stdout (nullptr restores stdout).
void captureConsole(std::string* sink);

// ---- Dry run: the pass is worked out and shown, and nothing in the station changes ----

// Turns the dry run on or off (off at start). While on, every operation above that would
// change a file is checked as it would be carried out and then not carried out: a delete or
// rename fails as it would (on the station as the pass would have left it so far) or does
// nothing, text outputs discard their writes, flushes answer 0, the bell and the wait are
// skipped.
void setDryRun(bool on);
bool isDryRun();
// What copying `source` to `destination` would give back (0, or the code of an unreadable
// source or a target directory that takes no file), found without copying.
int dryRunCopy(std::string_view source, std::string_view destination);

}  // namespace dw
