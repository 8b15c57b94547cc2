// The DOS services the program needs, mapped onto Linux: files, directory search, clock, console.
// Nothing outside this folder talks to the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/work_names.h"

namespace dw {

// ---- Errors, the run's stop, paths and names ----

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

// Thrown to end the run; the entry point turns it into the exit status. `dosCode` is the
// failure's code for a stop (fatalStop), `end` the pass-record word of an early end.
struct RunStop {
  int exitStatus;
  int dosCode = 0;
  std::string_view end = {};
  std::string line = {};  // the stop line printed (or held) for it; empty for an early end
};

// Ends the run with exit status 0 (the program's own early ends); `end` names the kind of end
// in the pass record ("no-files").
[[noreturn]] void endRun(std::string_view end = {});

// Prints one console line naming the failure in plain words and what was being done,
// then ends the run with exit status 255.
[[noreturn]] void fatalStop(int dosCode, std::string_view doing);

// Prints `line` on the console (an error for status 255, else a warning) and ends the run with
// `exitStatus`; `dosCode` goes to the pass record.
[[noreturn]] void stopRun(std::string_view line, int exitStatus = 255, int dosCode = 0);

// While on, fatalStop keeps its line in the RunStop instead of printing it, for a caller that
// finishes other work before it stops. Returns whether the lines were held before.
bool holdStopLines(bool on);

// Holds stop lines for as long as it lives, however its scope ends; then puts back the hold
// that was there before.
class StopLineHold {
 public:
  StopLineHold() : before_(holdStopLines(true)) {}
  ~StopLineHold() { holdStopLines(before_); }
  StopLineHold(const StopLineHold&) = delete;
  StopLineHold& operator=(const StopLineHold&) = delete;

 private:
  bool before_;
};

// Plain words for a DOS error code ("File not found", "Access denied", ...).
std::string errorWords(int dosCode);

// A failure as a console line names it: its plain words and its code ("Access denied (error 5)").
std::string errorText(int dosCode);

// Maps an errno value onto the DOS code. `onDirectory` marks a failure on a path's directory.
// The errno is kept beside the code as the failure's cause, for failureText.
int dosCodeFromErrno(int err, bool onDirectory = false);
// The same mapping, keeping nothing.
int dosCodeOf(int err, bool onDirectory = false);

// errorText with the system's reason when the failure came from the system: the words of the
// errno behind the last code made from one, when that code is `dosCode` ("Disk is
// write-protected (error 19: Read-only file system)"); under a systemd unit (INVOCATION_ID
// set) a read-only file system adds that the unit lets the pass write only where
// ReadWritePaths= allows. Every stop line and --check problem that names a failure uses it.
std::string failureText(int dosCode);

// Turns a DOS-form path ("dir\name") into the Linux path the OS gets: every "\" becomes "/",
// and trailing blanks, or a dot followed only by blanks, are dropped from the name. A path
// holding a NUL character names no file: it gives "", which every operation refuses.
std::string osPath(std::string_view dosPath);

// Text as a person reads it, on a terminal or in a report, so that no byte of a name or a list
// sends the terminal a control: bytes 0x00-0x1F and 0x7F become "?"; a valid UTF-8 sequence
// is kept whole, except that one for U+0080-U+009F (C2 80 to C2 9F) becomes one "?"; any
// other byte 0x80-0x9F (a C1 control to a terminal in an 8-bit character set: 0x9B starts an
// escape sequence) becomes "?"; other bytes stay as they are. The text never grows.
std::string shownText(std::string_view text);
// Appends `text` to `out` as shownText shows it, without a copy on the way.
void appendShown(std::string& out, std::string_view text);
// A path as the console shows it: the path the system gets (osPath), shown (shownText).
std::string displayPath(std::string_view dosPath);

// True when `name` is a name DOS could hold: 1-8 characters, optionally "." and 1-3 more,
// no second dot, no blank, no control character, none of " * + , / : ; < = > ? [ \ ] |.
bool isDosFileName(std::string_view name);

// ---- Directory search, and what is at a name ----

// What tells one version of a file from another: device, inode, size, modification time, and
// the status-change time, which also moves when a rewrite sets the old date back.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeSec = 0;
  long mtimeNsec = 0;
  std::int64_t ctimeSec = 0;
  long ctimeNsec = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FoundFile {
  std::string name;  // as stored, at most 12 characters
  std::int64_t size = 0;
  std::uint16_t date = 0;  // packed DOS date
  std::uint16_t time = 0;  // packed DOS time
  FileIdentity identity;
  bool described = false;  // size, date, time and identity filled in, not the name alone
};

struct FindState;  // opaque search state

// A directory search; its directory is closed when the handle goes.
struct FindHandle {
  std::unique_ptr<FindState> state;
  // The regular files the search passed over for their names, in the order met; the caller
  // takes them out as it likes.
  std::vector<std::string> skipped;
  FindHandle();
  FindHandle(FindHandle&&) noexcept;
  FindHandle& operator=(FindHandle&&) noexcept;
  ~FindHandle();
};

// What a search fills in: every field, or the name alone (`described` false), which on most
// file systems spares a look at each file; where the directory entry gives no type the file is
// looked at all the same, and described.
enum class FindDetail { full, namesOnly };

// Starts a search for plain files. `pattern` is "dir\*.*" or an exact path. Only regular files
// that are not hidden and carry a DOS name are returned; the names of other regular files go to
// `handle.skipped`. `detail` says what to fill in. Returns 0 or the DOS code (2, 3, 18 for an
// empty search, ...).
int findFirstFile(std::string_view pattern, FindHandle& handle, FoundFile& found,
                  FindDetail detail = FindDetail::full);
// The next match of the search; 18 when there is none.
int findNextFile(FindHandle& handle, FoundFile& found);

// True when `path` names a plain (regular) file.
bool fileExists(std::string_view path);
// What holds the name `path`: nothing (also when it cannot be looked at), a plain file (also
// through a symlink), or something else: a directory, a FIFO, a device, a dangling symlink or
// one to such a thing.
enum class NameHolder { nothing, plainFile, nonFile };
NameHolder whatHoldsName(std::string_view path);
// The modification time of the plain file at `path` in seconds since the epoch; -1 when there
// is none.
std::int64_t modifiedAt(std::string_view path);
// The spelling of the entry in the directory of `path` that its last component names: that
// name when an entry is spelt exactly so, else the first entry equal to it but for the case of
// its ASCII letters (as a file system that folds case finds it); "" when there is none or the
// directory cannot be read.
std::string entrySpelling(std::string_view path);
// True when the plain file at `path` is no longer the version `seen` describes (another inode,
// size or time). False when nothing is there: deleting it then reports that.
bool fileChangedSince(std::string_view path, const FileIdentity& seen);
// True when `path` itself (not followed if a symlink) is a plain file with the device, inode,
// size and modification time of `seen`: the file the scan saw, wherever it was renamed to.
bool holdsFileSeen(std::string_view path, const FileIdentity& seen);
// True when `path` holds the file seen (as holdsFileSeen says) but its change time moved: it was
// written again in place, at the same size and with its old modification time set back.
bool rewrittenInPlace(std::string_view path, const FileIdentity& seen);

// Packs seconds since the epoch into DOS date and time words (local time, seconds halved,
// clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58).
void packDosDateTime(std::int64_t epochSeconds, std::uint16_t& date, std::uint16_t& time);

// ---- Handles: the descriptor, the temporary and the byte file a holder closes or removes when
// it goes ----

// An open descriptor, owned by one holder at a time: closed when it goes, and left at -1 behind
// a move. Reads as the descriptor number itself.
struct Descriptor {
  int fd = -1;

  Descriptor() = default;
  explicit Descriptor(int open) : fd(open) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd, -1));
    return *this;
  }
  ~Descriptor() { reset(); }

  operator int() const noexcept { return fd; }
  // Gives up the descriptor unclosed.
  int release() noexcept { return std::exchange(fd, -1); }
  // Closes the one held, if any, and holds `next`. Returns 0, or the errno of a failed close.
  int reset(int next = -1) noexcept;
};

// A temporary file a handle owns (the system's path): removed when it goes, unless it was
// released on being renamed into place. Empty behind a move.
struct OwnedTemporary {
  std::string path;

  OwnedTemporary() = default;
  OwnedTemporary(const OwnedTemporary&) = delete;
  OwnedTemporary& operator=(const OwnedTemporary&) = delete;
  OwnedTemporary(OwnedTemporary&& other) noexcept : path(std::exchange(other.path, {})) {}
  OwnedTemporary& operator=(OwnedTemporary&& other) noexcept {
    if (this != &other) {
      reset();
      path = std::exchange(other.path, {});
    }
    return *this;
  }
  ~OwnedTemporary() { reset(); }

  bool empty() const noexcept { return path.empty(); }
  // Lets the file be: it has been renamed into place.
  void release() noexcept;
  // Removes the file, if one is held.
  void reset() noexcept;
};

// An open file for byte access, owned by one holder at a time; closed when it goes, unless
// closeByteFile closed it first to learn how the close went.
struct ByteFile {
  Descriptor fd;
  std::uint64_t device = 0;  // the file system's, 0 when unknown
  std::int64_t size = 0;     // at the time of opening
  std::int64_t mtimeSec = 0;
  long mtimeNsec = 0;
  unsigned mode = 0;  // permission bits
  unsigned owner = 0, group = 0;
  std::uint64_t inode = 0;  // of an input, as opened
  std::int64_t ctimeSec = 0;
  long ctimeNsec = 0;

  ByteFile() = default;
  ByteFile(ByteFile&&) noexcept = default;
  ByteFile& operator=(ByteFile&&) noexcept = default;
};

// ---- Committing a new file: temporaries, flushes, and the commit that puts a file in place
// (these return DOS codes) ----
//
// A file the pass puts in place of another is written under a temporary name beside its target
// and committed (prepareFile, then commitFile, or commitFiles for many at once): its data
// flushed as its promise asks, renamed into place, its directory flushed for durability; a
// failure before the rename removes the temporary and leaves the target as it was. Who gets
// which promise:
//   - the history (DWARD.PRC): durable. It records a move only once the move is on disk, and a
//     crash leaves the old history or the new one; a commit whose last flush fails stops the run.
//   - the metrics file: atomic. A scraper, or a crash, finds the old figures or the new ones.
//   - a copy routing makes: durable, before its source is deleted (the copy batch commits a
//     batch at once, the data flushed per file system where that flush reports every error).
//   - copyFile: what its caller asks.
// Routing's renames are made durable by the commit's last step alone (flushDirectories). The
// files written in place are not committed and promise nothing across a crash: the run log,
// the pass report and the trace are rewritten in place, unflushed, and DWARD.CSV gets each pass
// record by one unflushed write (appendWhole): a killed pass leaves whole records, a crash may
// lose the last ones.

// What a committed file promises.
enum class Promise {
  whole,    // renamed into place only once written: no reader finds part of it; nothing flushed
  atomic,   // its data flushed before the rename: a crash leaves the old file or the new one
  durable,  // atomic, and its directory flushed after the rename: once committed, it stays
};
// Whether the rename replaces what is at the target, or never goes over a file (kFileExists).
enum class Placing { replace, noReplace };

// Creates a new, empty temporary file in the directory of `targetPath`, exclusively, named by
// passTemporaryName; its path (the system's form) in `tempPath`. Every one is remembered for
// removeOwnTemporaries. `ownerOnly` creates it readable by its creator alone (a copy of a file
// whose bits are not yet set); `asUmask` as any new file; `readByAll` 0644 whatever the umask
// (a file another user's service reads), where the file system holds the bits.
enum class TempAccess { asUmask, ownerOnly, readByAll };
int createTempBeside(std::string_view targetPath, ByteFile& file, std::string& tempPath,
                     TempAccess access = TempAccess::asUmask);
// Removes every temporary file this process created that is still under its temporary name
// (for a run that stops).
void removeOwnTemporaries();
// Removes from directory `dir` (DOS form) the temporary files interrupted passes left: plain
// files with a pass's temporary name (isPassTemporaryName), only while no live pass holds the
// directory (any pass, in any process-id namespace: each holds a shared lock on every directory
// it swept, as this call then does, until it ends; not under a descriptor limit too small to
// spare it). Returns the names removed, sorted; failures remove nothing. A dry run names what it
// would remove and holds nothing.
std::vector<std::string> removeStaleTemporaries(std::string_view dir);

// A new file written under its temporary name beside `target` until it is committed. One that
// goes uncommitted is closed and its temporary removed: the roll-back.
struct PendingFile {
  ByteFile file;        // the temporary, open for writing until it is placed
  OwnedTemporary temp;  // its path (the system's form); empty once placed
  std::string target;   // DOS form
  Promise promise = Promise::durable;
  bool dataDurable = false;  // its data is on disk already (flushDataTogether)
};
// Creates the temporary for a file to be committed at `target` with `promise`. Returns 0 or
// the DOS code (nothing is made then).
int prepareFile(std::string_view target, Promise promise, PendingFile& pending,
                TempAccess access = TempAccess::asUmask);

// The step of a commit that failed: the data's flush, the close, the rename (the temporary is
// removed then, the target is as it was) or the directory's flush (the new file is in place,
// but a crash may lose it).
enum class CommitStep { none, data, close, rename, directory };
struct CommitResult {
  int code = 0;  // 0, or the DOS code of the failed step
  CommitStep failed = CommitStep::none;
};
// Commits a pending file: its data flushed unless the promise is whole (or it is already
// durable), the file closed, renamed to its target as `placing` says, and for a durable
// promise its directory flushed. A dry run takes the rename as done and flushes nothing.
CommitResult commitFile(PendingFile& pending, Placing placing);
// Commits each of `files` as commitFile does, in order, each directory flushed once after the
// last rename into it; results[i] is for files[i].
void commitFiles(std::span<PendingFile* const> files, Placing placing,
                 std::vector<CommitResult>& results);
// Makes the data of pending files on one file system durable with one flush: each file's
// write-back waited for, then the file system flushed through `hold` (openDirectoryHold, opened
// before any of them was written). codes[i] is the code of files[i]'s wait (that one is not
// durable then). Returns the code of the file system flush: when it fails, none is durable, and
// commitFiles flushes each on its own.
int flushDataTogether(const ByteFile& hold, std::span<PendingFile* const> files,
                      std::vector<int>& codes);
// The last step of a durable commit, for names given by renames: flushes each of `dirs` (DOS
// form; "" is the root) once; the codes, one for each of `dirs`.
std::vector<int> flushDirectories(const std::vector<std::string>& dirs);

// Flushing to disk: the commit's steps, and routing's.

// Flushes the whole file system that holds `path` to disk. Some file systems (FUSE) report
// success without flushing anything: what must be durable is made so by each file's own flush
// (syncOpenFile) and syncDirectory, which every file system honours.
int syncFileSystemOf(std::string_view path);
// Flushes the entries of directory `dir` (DOS form; "" is the root) to disk, so the renames
// into and deletions from it are durable.
int syncDirectory(std::string_view dir);
// Starts writing the data written so far to `file` to disk without waiting for it, so that a
// later flush has less left to wait for. Failure is ignored: the flush still covers the file.
void startWriteBack(const ByteFile& file);
// Writes the data of an open file to disk and waits for it, without asking the device to flush
// its cache: a file system flush (syncFileSystem) must follow. Returns the code of a write error
// of that file.
int waitForWriteBack(const ByteFile& file);
// Flushes the data of an open file to disk (fsync).
int syncOpenFile(const ByteFile& file);
// Opens directory `dir` (DOS form) into `hold`, for syncFileSystem: a flush through it reports
// every write error on its file system since it was opened.
int openDirectoryHold(std::string_view dir, ByteFile& hold);
// Flushes the whole file system of `hold` (syncfs); 0 in a dry run or when `hold` is not open.
int syncFileSystem(const ByteFile& hold);
// True when the file system holding directory `dir` is one whose file system flush (syncFileSystem)
// makes every completed write durable and reports the write errors it met (ext4, xfs, btrfs);
// false for any other (FUSE, network, unknown), where only each file's own flush is trusted.
bool fileSystemSyncReportsAll(std::string_view dir);

// ---- Text files (failures end the run through fatalStop) ----

// An open text file, owned by one holder at a time. One that goes without closeFile is closed
// unwritten: what is still buffered is dropped, and an atomic output's temporary is removed,
// leaving the old file as it was. Its descriptor and temporary own themselves, so a move hands
// both on and leaves nothing behind; one moved over an open file closes that file and removes
// its temporary, but only the destructor gives a reserved file kept in place back its shape, so
// a file kept in place is handed only to an empty holder.
struct TextFile {
  Descriptor fd;
  std::string path;         // DOS form, for messages
  OwnedTemporary tempPath;  // set for atomic output: the file committed over `path` on close
  Promise promise = Promise::durable;  // what that commit promises
  std::string buffer;
  std::size_t pos = 0;
  bool eof = false;
  bool writing = false;
  bool cutAtClose = false;  // closeFile cuts the file where the writing ended
  // A file kept in place whose room was reserved: unless closeFile writes it, it goes back to
  // this size and these times (the reservation changes none of its bytes).
  bool restoreWhenUnwritten = false;
  std::int64_t keptSize = 0;
  std::int64_t keptTimes[4] = {};  // access and modification: seconds, nanoseconds
  std::int64_t stampSeconds = -1;  // when set, closeFile gives the file this modification time

  TextFile() = default;
  TextFile(TextFile&&) noexcept = default;
  TextFile& operator=(TextFile&&) noexcept = default;
  ~TextFile();
};

// Every open below refuses, through fatalStop, anything but a plain file (an input never blocks
// on a FIFO); an output is never opened through a symlink at its name.

// Reads a file; a UTF-8 byte-order mark at its start is skipped.
TextFile openInput(std::string_view path);
// Creates the file or cuts it to zero length.
TextFile openOutput(std::string_view path);
// Creates a missing file; writes go to its end.
TextFile openAppend(std::string_view path);
// Creates a missing file, keeps an existing one as it is: writes go over it from the start, and
// closeFile cuts it where they end.
TextFile openRewrite(std::string_view path);
// Writes to a temporary file beside `path` (prepareFile); closeFile commits it over `path` with
// `promise` (commitFile), so a crash leaves either the old file or the new one whole. A failed
// step stops the run: "writing", "closing", "replacing" or "flushing" the file.
TextFile openOutputAtomic(std::string_view path, Promise promise);
// Sets aside `bytes` of disk space for what will be written, where the file system allows, so
// the writing cannot find the disk full; no room stops the run. closeFile gives back the rest.
// A file kept in place keeps its modification time, and one never written its size too.
void reserveSpace(TextFile& file, std::int64_t bytes);
void closeFile(TextFile& file);

// The next line without its line end (CR LF, CR or LF); stops at Ctrl-Z. Reading past the end
// ends the run ("Input past end of file").
std::string readLine(TextFile& file);
// readLine into `line`, reusing its storage.
void readLineInto(TextFile& file, std::string& line);
// True when no character is left, or the next one is Ctrl-Z.
bool atEnd(TextFile& file);
// The next line of a file the program keeps itself, where a Ctrl-Z is damage, not the end: a
// Ctrl-Z ends the line's text and the rest of that line is passed over, a line that begins with
// one is passed over whole, and reading goes on. At most `limit` characters are kept; the rest
// of a longer line is passed over without being held. False when no line is left.
bool readOwnLine(TextFile& file, std::string& line, std::size_t limit);
void writeText(TextFile& file, std::string_view text);
// Text followed by CR LF.
void writeLine(TextFile& file, std::string_view text);
// A line written through to the system at once (one write), so that it outlives the process.
void writeLineNow(TextFile& file, std::string_view text);
// Flushes what was written to `file` to disk. Returns 0 or the DOS code; 0 in a dry run.
int syncTextFile(TextFile& file);
// Cuts an output to zero length and closes it (a file kept in place, emptied). Returns 0 or the
// DOS code of the cut; the file is closed either way.
int emptyAndClose(TextFile& file);
// Text written at once, after what is buffered, with one write where the system takes it whole:
// an appended record a kill leaves whole.
void writeRecord(TextFile& file, std::string_view text);

// ---- Whole-file operations (failures end the run through fatalStop) ----

void deleteFile(std::string_view path);
// The same deletion without the stop: returns 0 or the DOS code deleteFile would stop with
// (kFileNotFound when nothing is at the name).
int tryDeleteFile(std::string_view path);
// Moves a file within one file system; fails when the target exists.
void renameFile(std::string_view from, std::string_view to);
// The same move without the stop: returns 0, kFileExists when the target exists (nothing is
// changed then), or the DOS code renameFile would stop with.
int tryRenameFile(std::string_view from, std::string_view to);
// Undoes a rename that moved something other than the file meant from `original` to `moved`:
// renames it back without replacing anything there. Where that fails (another object has taken
// the name meanwhile), a symlink, FIFO, socket or device is removed (the name only), and a file
// or directory is renamed beside `original` under a claim name (claimNameOf); only what neither
// can move stays at `moved`. Says which, and where what was moved was left (DOS form) when it
// is not back.
struct PutBack {
  enum Outcome { back, removed, setAside, left };
  Outcome outcome = back;
  std::string leftAt;  // setAside: the claim name's path; left: `moved`
};
PutBack putBack(std::string_view moved, std::string_view original);
// The stop renameFile makes when tryRenameFile refused the move with `code`.
[[noreturn]] void renameStop(int code, std::string_view from, std::string_view to);

// While on, what the checks before a rename, a creation or a deletion learn of a directory (its
// mount, that the running user may change it) is asked once per directory, not before every
// act: nothing done to files changes it. An answer gone stale meanwhile is met by the act
// itself, which the system refuses with the code the check would have given; a refusal is
// never kept. Returns whether the answers were kept before; both turns forget them.
bool keepDirectoryAnswers(bool on);

// Keeps directory answers for as long as it lives (a routing stage, one batch of acts).
class SteadyDirectories {
 public:
  SteadyDirectories() : before_(keepDirectoryAnswers(true)) {}
  ~SteadyDirectories() { keepDirectoryAnswers(before_); }
  SteadyDirectories(const SteadyDirectories&) = delete;
  SteadyDirectories& operator=(const SteadyDirectories&) = delete;

 private:
  bool before_;
};

// ---- Byte files: reading, copying and renaming, for the CRC and copy routines (these return
// DOS codes) ----

// Opens for reading without following a symlink, taking the file's modification time.
int openByteInput(std::string_view path, ByteFile& file);
// The identity of an input as openByteInput found it.
FileIdentity identityOf(const ByteFile& input);
// True when the open input is no longer the version it was at opening: its size, modification
// or change time moved (a rewrite in place that set the old date back moves the change time).
// False when it cannot be asked.
bool changedSinceOpened(const ByteFile& input);
// The identity of the plain file at `path` (a symlink not followed); false when there is none.
bool plainFileIdentity(std::string_view path, FileIdentity& identity);
// Asks the kernel to start reading the first `bytes` of an open file in the background, so
// that its reads later find the data in memory; returns at once. Failure is ignored.
void readAhead(const ByteFile& file, std::int64_t bytes);
// Reads up to `capacity` bytes; `got` 0 means the end of the file.
int readBytes(ByteFile& file, void* buffer, std::size_t capacity, std::size_t& got);
// readBytes that takes only what the page cache already holds and never waits for the disk: a
// read short of the end means the rest is not in memory; `waited` is set when nothing was (`got`
// 0), and where the system cannot tell, after a read as readBytes does it.
int readCachedBytes(ByteFile& file, void* buffer, std::size_t capacity, std::size_t& got,
                    bool& waited);
// Whether the page cache holds the first `bytes` of the open file, found without reading it or
// starting any read; `known` false where the system cannot tell.
bool holdsInMemory(const ByteFile& file, std::int64_t bytes, bool& known);
// Whether the page cache holds the `size` bytes at `offset` of the open file, learnt by a read
// into `buffer` that never waits for the disk (where not, the kernel may start reading them);
// false where the system cannot tell. The file's position stays where it was.
bool holdsBytesAt(const ByteFile& file, std::int64_t offset, void* buffer, std::size_t size);
// Copies every remaining byte of `from` into `to` (in-kernel where possible).
int copyBytes(ByteFile& from, ByteFile& to);
// Gives `to` the modification time of `from`.
int copyFileTime(const ByteFile& from, ByteFile& to);
// Gives `to` the owner and group of `from`, then its permission bits (without set-id bits when
// the owner could not be kept). A refusal of either is ignored, as mv does; other failures
// return their code.
int copyOwnerAndMode(const ByteFile& from, ByteFile& to);
// Closes the file; returns the code of a failed close (0 when it was not open).
int closeByteFile(ByteFile& file);
// Renames `from` over `to`, replacing it.
int replaceFile(std::string_view from, std::string_view to);
// Removes a file, ignoring failure (cleanup of a temporary).
void removeQuietly(std::string_view path);
// True when both paths name the same existing file (device and inode).
bool sameFile(std::string_view a, std::string_view b);
// Identity of the file system that holds `path` (its device number), or -1.
std::int64_t fileSystemOf(std::string_view path);

// ---- Deleting a catalogued file: set aside under a claim name, then deleted or put back ----

// A file set aside under a claim name (".dwclaim-<pid>-<n>-<name>", in its own directory) for
// deleting.
struct ClaimedFile {
  ByteFile file;          // the object claimed, open for reading when the user may read it
  std::string path;       // its own name (DOS form)
  std::string claimPath;  // DOS form
  bool claimed = false;   // under the claim name now
};
// A new claim name (claimName) of this process for file `name`, its number 64 random bits.
std::string claimNameOf(std::string_view name);
// Sets the file at `path` aside for deleting when it is still the version `seen` describes:
// opens it, checks it against `seen`, renames it (never over a file) to its claim name, and
// checks that the object there is the one it holds; a different one is put back. Returns taken
// (claimed), changed (the file at the name is not the version seen; it stays) or gone (nothing
// at the name). A directory that refuses the rename stops the run as deleteFile does. A dry
// run checks the version and takes the rename as done.
enum class Claim { taken, changed, gone };
Claim claimForDeletion(std::string_view path, const FileIdentity& seen, ClaimedFile& claim);
// Puts a claimed file back under its own name (never over a file that took it); true when it
// is back, false when it stays under its claim name (restoreClaimedFiles reports it).
bool putBackClaimed(ClaimedFile& claim);
// Deletes a claimed file; a failure stops the run as deleteFile does.
void deleteClaimed(ClaimedFile& claim);
// Puts back under their own names the plain files in directory `dir` (DOS form) that a killed
// pass left under claim names. Returns the names put back, sorted; `left` gets the claim names
// of those whose name another file holds (they stay as they are). A dry run takes the renames
// as done.
std::vector<std::string> restoreClaimedFiles(std::string_view dir, std::vector<std::string>& left);
// False when the file system of directory `dir` does not keep a file's change time apart from
// its modification time (FUSE, FAT, exFAT), so a rewrite that sets the old time back cannot be
// told by its identity.
bool changeTimeKept(std::string_view dir);

// ---- The process: standard descriptors, working directory, descriptor budget, locks ----

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file opened later
// takes its place. False when one cannot be opened.
bool openMissingStandardDescriptors();

// Makes `dir` the working directory, so that the station's relative names are found there.
// Returns 0 or the DOS code (3 for a directory that is not there).
int changeDirectory(std::string_view dir);

// True when `count` more descriptors can be opened now (each is opened, then closed again).
bool haveFreeDescriptors(int count);

// Raises the soft limit on open descriptors to the hard limit, as daemons do, so that the pass
// may hold as many files open as the system allows it. Failure is ignored (the limit stays).
void raiseDescriptorLimit();

// Descriptors reserved for what a pass keeps open besides its optional holders: the standard
// descriptors, the lock, the outputs, directory descriptors, the file being read, a copy's
// source and target.
inline constexpr int kDescriptorReserve = 48;

// How many descriptors a phase may hold open at once for its own use (the catalogue's
// read-ahead window, routing's batch of open copies): the soft limit on open descriptors, less
// those already open, less kDescriptorReserve; 0 when that leaves none. The phases that use it
// run one after the other, so each may take it whole.
int descriptorBudget();

// Takes an exclusive lock on the file `path` (created when missing, never through a symlink)
// that the process holds until it ends, and writes this process's id in it: an fcntl lock and
// a flock, so that a holder of either kind keeps the pass out. Returns true; false when another
// process holds it, with `holder` its process id as the kernel reports it (0 when unknown),
// never the text of the file. The file is kept 0600, the user's own (root gives it to the owner
// of its directory), with one name; one that is not is made again, so that no other user can
// hold it, unless its file system fixes the bits (exFAT, FAT), where they protect nothing. A
// lock file that cannot be opened or locked stops the run (fatalStop). A dry run takes no lock
// but is refused, as the pass would be, by a holder it finds.
bool lockForProcess(std::string_view path, long& holder);
// The same lock for the incoming directory `dir`, in a file named by the directory's device and
// inode, so that every station naming that directory meets the same lock: in /run/dishward
// (made by root, or by systemd for the station's user), else in the user's own
// ~/.dishward-locks once it is there, else in /run/lock/dishward-<uid> (/tmp when there is no
// /run/lock), or in ~/.dishward-locks, made, when another user holds that name. A directory
// that is not there needs no lock (true). A lock directory none of these stops the run.
bool lockIncomingDirectory(std::string_view dir, long& holder);
// What lockIncomingDirectory would stop with for the place of the locks ("Access denied (error
// 5) locking in ..."), "" when it would take them; nothing is made.
std::string incomingLockRefusal();
// Removes and lets go of the incoming directories' lock files this process holds (the end of a
// pass); the program directory's lock stays held until the process ends.
void releaseIncomingLocks();
// The name of a file system type (statfs magic) whose locks do not reach its other clients
// ("NFS", "FUSE", "CIFS" ...), "" for any other.
std::string_view lockBlindFileSystemName(std::uint64_t magic);
// The same for the file system that holds `path`; "" when it cannot be told.
std::string_view lockBlindFileSystem(std::string_view path);

// ---- Station checks: what the running user may do, and how a directory stores names ----

enum class PathKind { missing, unreachable, directory, file, other };

// What `path` names, following symlinks; `unreachable` when a directory on the way is closed.
PathKind pathKind(std::string_view path);

inline constexpr int kMayRead = 1, kMayWrite = 2, kMaySearch = 4;
// True when the running user may do every one of `needs` (kMay... bits) at `path`.
bool mayAccess(std::string_view path, int needs);
// The same question answered with 0 or the DOS code of the refusal, its cause kept for
// failureText.
int accessCode(std::string_view path, int needs);

// The room left on the file system that holds `path`, for the running user.
struct SpaceLeft {
  std::uint64_t bytesFree = 0, bytesTotal = 0;
  std::uint64_t inodesFree = 0, inodesTotal = 0;  // 0 total: the file system counts none
};
// Returns 0 or the DOS code.
int spaceLeft(std::string_view path, SpaceLeft& left);

// Creates a probe file in `directory`, then exclusively one under its name in the other case,
// and removes what it made. `folds` is set when the second create finds the first name taken.
// Judged by name, not by inode numbers, which some file systems (FUSE) give per spelling.
// Returns 0 or the DOS code of the first create.
int probeFoldsCase(std::string_view directory, bool& folds);
// Creates a probe file 0600 in `directory` and removes it again; `keeps` is cleared when the
// file system showed other permission bits (exFAT, FAT: bits fixed by the mount). Returns 0 or
// the DOS code of the create.
int probeKeepsBits(std::string_view directory, bool& keeps);

// True when a rename from directory `a` to directory `b` stays on one mount, as rename needs
// (two bind mounts of one file system are two mounts); false when either cannot be looked at.
bool onOneMount(std::string_view a, std::string_view b);

// How the pass writes a file: in place (the trace, logs and reports), by a new file put in its
// place (the history), or as a lock file (in place, or made again when others could hold it).
enum class WriteKind { inPlace, replaced, lock };
// What is at the name `path` stops the pass's writing of it: 0 when nothing is there (the
// directory's own checks cover the create) or when the write is allowed, else the DOS code.
// `why` gets the words of a refusal for something other than a plain file of one name, "" for
// another refusal. The same preflight the pass makes.
int refusalAtName(std::string_view path, WriteKind kind, std::string& why);

// The user that owns `path` (-1 when it cannot be looked at), the user the program runs as,
// and a user's name ("" when it has none).
long ownerOf(std::string_view path);
long runningUser();
std::string userName(long uid);

// ---- Whole records: appended by one write, or a file replaced through a commit ----

// Appends `text` to the file at `path` with one write (created when missing, never through a
// symlink); a new or empty file gets `header` first, in the same write. A short write is cut
// back off. Returns 0 or the DOS code.
int appendWhole(std::string_view path, std::string_view header, std::string_view text);
// Writes `text` to a temporary beside `path` (created with `access`) and commits it over `path`
// with `promise` (commitFile). Returns 0 or the DOS code; a failure before the rename leaves
// `path` as it was.
int replaceWhole(std::string_view path, std::string_view text, Promise promise,
                 TempAccess access = TempAccess::asUmask);
// Reads the whole file at `path` (at most `limit` bytes) into `text`. Returns 0 or the DOS code.
int readWhole(std::string_view path, std::string& text, std::size_t limit);

// ---- Clock: the date, the time of day, seconds ----

std::string currentDate();  // "MM-DD-YYYY"
std::string currentTime();  // "HH:MM:SS"
float secondsSinceMidnight();
// Seconds since the epoch.
std::int64_t epochSeconds();

// ---- Console (stdout; lines end in LF) ----

void clearScreen();
// Text as it is, for the program's own words.
void consoleWrite(std::string_view text);
// How much a line matters. Where the line's stream is the journal (JOURNAL_STREAM names the
// device and inode of standard output or error), a warning starts with "<4>" and an error with
// "<3>", sd-daemon's prefixes, which journald takes as the line's priority and strips; on a
// terminal, a pipe or a file the line is as it is.
enum class Priority { info, warning, error };
// A line as shownText shows it: names and history lines never send the terminal a control
// sequence. consoleWarnLine and errorWriteLine show theirs the same way.
void consoleWriteLine(std::string_view text, Priority priority = Priority::info);
// A line that shows in quiet mode too: warnings, kept files, the stop line (an error).
void consoleWarnLine(std::string_view text, Priority priority = Priority::warning);
// Quiet mode: only consoleWarnLine lines (and the bell) reach the console.
void setConsoleQuiet(bool quiet);
// One line on standard error (usage errors), an error.
void errorWriteLine(std::string_view text);
// Whether JOURNAL_STREAM's `value` ("DEVICE:INODE", both decimal) names the stream with
// `device` and `inode`.
bool journalStreamNames(std::string_view value, std::uint64_t device, std::uint64_t inode);
void beep();
// Waits up to `seconds` for one key on the terminal at stdin; a key ends the wait early. No wait
// when stdin is not a terminal.
void waitSecondsOrKey(int seconds);
void consoleFlush();
// Tests: collect console output into `sink` instead of stdout (nullptr restores stdout).
void captureConsole(std::string* sink);

// ---- The command line: the C library's getopt_long over the arguments ----

// A long option: its name without the dashes, whether it takes a value, and the key its reading
// answers: 256 and up, so that it is told from a short option, whose key is its letter.
struct LongOption {
  std::string_view name;
  bool takesValue;
  int key;
};

// What reading the arguments found, in the order getopt_long found it; the first fault ends it.
struct OptionRead {
  enum class Kind { option, operand, unknown, missingValue, unwantedValue };
  Kind kind = Kind::option;
  int key = 0;  // option, missingValue, unwantedValue: the option's key; unknown: a short letter
  std::string value;        // option: its value; operand: the argument
  std::string written;      // the argument it came from, as written
  bool valueApart = false;  // option: the value was the argument after it
};

// Reads `args` (those after the program name) with getopt_long, GNU style: options and operands
// in any order, "--" ends the options, a long option may be any unique prefix of its name. The
// library prints nothing; the caller words the faults. `shortOptions` as getopt takes them
// ("C:nq").
std::vector<OptionRead> readCommandLine(const std::vector<std::string>& args,
                                        std::string_view shortOptions,
                                        const std::vector<LongOption>& longOptions);

// ---- Dry run: the pass is worked out and shown, and nothing in the station changes ----

// Turns the dry run on or off (off at start). Every operation above that would change a file
// first makes the same checks in a pass and in a dry run, and is refused (or stops) the same
// way; while the dry run is on, what it would then do is only taken as done: later answers see
// the station as the pass would have left it so far, text outputs discard their writes, copies
// copy no bytes, flushes answer 0, the station lock is not taken, the bell and the wait are
// skipped.
void setDryRun(bool on);
bool isDryRun();

}  // namespace dw
