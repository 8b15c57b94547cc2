// Scratch places for every kind of test (unit, end-to-end, fuzz): a fresh directory removed
// with everything in it, a small tmpfs mounted for a test's life, and the fuzzers' current
// directory. No test framework: the fuzzers include it too.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace dwtest {

// Sets the access and modification times of the file at `path`; false when it cannot.
inline bool setMtime(const std::string& path, std::int64_t seconds, long nanoseconds = 0) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                              {static_cast<time_t>(seconds), nanoseconds}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The bytes of the file at `path`, or `missing` when it cannot be opened.
inline std::string readFile(const std::string& path, const std::string& missing = "") {
  std::ifstream in(path, std::ios::binary);
  if (!in) return missing;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh directory "<prefix>-XXXXXX" in `base` (default TMPDIR, else /tmp), removed with
// everything in it, read-only directories too, unless `keep` is set. Throws when it cannot be
// made.
struct ScratchDir {
  std::filesystem::path dir;
  bool keep = false;

  explicit ScratchDir(const std::string& prefix = "dw-test", const std::string& base = "") {
    std::string tmpl =
        ((base.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(base)) /
         (prefix + "-XXXXXX"))
            .string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    dir = tmpl;
  }
  ~ScratchDir() {
    if (keep) return;
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Tests may leave closed directories behind; open them up before removing.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(dir, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path(const std::string& relative) const { return (dir / relative).string(); }
  // Writes a file below the directory, creating its folder; returns its path.
  std::string put(const std::string& relative, const std::string& content) const {
    std::filesystem::path p = dir / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p.string();
  }
  std::string get(const std::string& relative) const { return readFile(path(relative)); }
  bool has(const std::string& relative) const { return std::filesystem::exists(dir / relative); }
};

// A small tmpfs mounted over the directory `path` for the object's life (root only; `mounted`
// tells whether it is). `size` is a mount option value such as "256k".
struct SmallTmpfs {
  std::string path;
  bool mounted = false;

  SmallTmpfs(const std::string& where, const char* size) : path(where) {
    std::string options = std::string("size=") + size + ",mode=0777";
    mounted = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
};

// A directory mounted again onto itself (a bind mount, as a unit's ReadWritePaths= makes one):
// the same file system, another mount. Root only; `mounted` tells whether it worked.
struct BindMount {
  std::string path;
  bool mounted = false;

  explicit BindMount(const std::string& where) : path(where) {
    mounted =
        ::geteuid() == 0 && ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
};

// For a fuzzer: makes a scratch directory of this process the current directory, once, and
// removes it when the process ends normally. Aborts when it cannot.
inline void enterScratchDirectory(const std::string& prefix) {
  static ScratchDir* scratch = nullptr;
  if (scratch) return;
  try {
    static ScratchDir made(prefix);
    scratch = &made;
  } catch (const std::exception&) {
    std::abort();
  }
  if (::chdir(scratch->dir.c_str()) != 0) std::abort();
}

}  // namespace dwtest
