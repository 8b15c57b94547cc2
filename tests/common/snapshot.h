// A full listing of a directory tree: every entry below the root with its kind and mode, and
// for all but directories their size and modification time to the nanosecond, a file's bytes
// and a link's target. Directory times only when asked for (a probe file changes them).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/scratch_dir.h"

namespace dwtest {

inline std::map<std::string, std::string> snapshot(const std::string& root,
                                                   bool directoryTimes = false) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    std::string rel = fs::relative(it->path(), root).string();
    struct stat s;
    if (::lstat(it->path().c_str(), &s) != 0) {
      entries[rel] = "<gone>";
      continue;
    }
    std::string text = S_ISDIR(s.st_mode)    ? "dir"
                       : S_ISLNK(s.st_mode)  ? "link"
                       : S_ISREG(s.st_mode)  ? "file"
                       : S_ISFIFO(s.st_mode) ? "fifo"
                                             : "other " + std::to_string(s.st_mode & S_IFMT);
    text += " mode " + std::to_string(s.st_mode & 07777);
    if (!S_ISDIR(s.st_mode) || directoryTimes)
      text += " size " + std::to_string(s.st_size) + " mtime " + std::to_string(s.st_mtim.tv_sec) +
              "." + std::to_string(s.st_mtim.tv_nsec);
    if (S_ISLNK(s.st_mode)) text += " to " + fs::read_symlink(it->path(), ignored).string();
    if (S_ISREG(s.st_mode)) text += " bytes " + readFile(it->path().string());
    entries[rel] = text;
  }
  return entries;
}

}  // namespace dwtest
