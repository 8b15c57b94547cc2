// Error codes, plain words and the two ways a run ends.
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <utility>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw {

namespace {

// While true, fatalStop throws its line unprinted; stopRun and endRun don't look at it.
bool holdingStopLines = false;

// The system error behind the last DOS code made from an errno, so that the line naming the
// failure can give the system's reason too.
struct Cause {
  int code = 0;
  int err = 0;
};
Cause lastCause;

}  // namespace

void endRun(std::string_view end) {
  consoleFlush();
  throw RunStop{0, 0, end};
}

void fatalStop(int dosCode, std::string_view doing) {
  std::string line = "Run stopped: " + failureText(dosCode);
  if (!doing.empty()) line += std::string(" ") + std::string(doing);
  if (holdingStopLines) throw RunStop{.exitStatus = 255, .dosCode = dosCode, .line = line};
  stopRun(line, 255, dosCode);
}

void stopRun(std::string_view line, int exitStatus, int dosCode) {
  // A stop on a failure is an error; a refusal that touched nothing (the lock's) a warning.
  consoleWarnLine(line, exitStatus == 255 ? Priority::error : Priority::warning);
  consoleFlush();
  throw RunStop{.exitStatus = exitStatus, .dosCode = dosCode, .line = std::string(line)};
}

// Returns the previous setting, so a caller can put it back and nested holds work.
bool holdStopLines(bool on) { return std::exchange(holdingStopLines, on); }

std::string errorWords(int dosCode) {
  switch (dosCode) {
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "Access denied";
    case 17: return "Not the same device";
    case 18: return "No more files";
    case 19: return "Disk is write-protected";
    case 31: return "General failure";
    case 32: return "Sharing violation";
    case 38: return "Input past end of file";
    case 39: return "Disk full";
    case 80: return "File exists";
    default: return "Error " + std::to_string(dosCode);
  }
}

std::string errorText(int dosCode) {
  return errorWords(dosCode) + " (error " + std::to_string(dosCode) + ")";
}

std::string failureText(int dosCode) {
  std::string text = errorText(dosCode);
  if (lastCause.err == 0 || lastCause.code != dosCode) return text;
  // The C library's words (the program sets no locale: always its English ones).
  std::string reason = std::strerror(lastCause.err);
  // Words the code's own say already add nothing.
  if (reason == errorWords(dosCode)) return text;
  // A unit's sandbox makes every path read-only but those it names.
  if (lastCause.err == EROFS && std::getenv("INVOCATION_ID"))
    reason += "; the unit lets the pass write only where ReadWritePaths= allows";
  text.insert(text.size() - 1, ": " + reason);
  return text;
}

namespace internal {

int ownCode(int dosCode) {
  lastCause = {};
  return dosCode;
}

}  // namespace internal

int dosCodeFromErrno(int err, bool onDirectory) {
  int code = dosCodeOf(err, onDirectory);
  if (err != 0) lastCause = {code, err};
  return code;
}

int dosCodeOf(int err, bool onDirectory) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return onDirectory ? kPathNotFound : kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EISDIR: return kAccessDenied;
    case EBUSY:
    case ETXTBSY: return kSharingViolation;
    case EROFS: return kWriteProtected;
    case EIO: return kGeneralFailure;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EXDEV: return 17;
    case EEXIST:
    case ENOTEMPTY: return kFileExists;
    default: return kGeneralFailure;
  }
}

}  // namespace dw
