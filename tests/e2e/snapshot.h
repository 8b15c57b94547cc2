// A full listing of a station: every entry below the root with its kind, and for files their
// size, modification time and bytes. Directory times are left out (a probe file changes them).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "station.h"

namespace dwtest {

inline std::map<std::string, std::string> snapshot(const Station& st) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(st.root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    std::string rel = fs::relative(it->path(), st.root).string();
    struct stat s;
    if (::lstat(it->path().c_str(), &s) != 0) continue;
    std::string mode = " mode " + std::to_string(s.st_mode & 07777);
    if (S_ISDIR(s.st_mode)) {
      entries[rel] = "dir" + mode;
    } else if (S_ISLNK(s.st_mode)) {
      entries[rel] = "link to " + fs::read_symlink(it->path(), ignored).string();
    } else {
      entries[rel] = "file" + mode + " size " + std::to_string(s.st_size) + " mtime " +
                     std::to_string(s.st_mtim.tv_sec) + "." + std::to_string(s.st_mtim.tv_nsec) +
                     " bytes " + st.read(rel);
    }
  }
  return entries;
}

}  // namespace dwtest
