// DOS-form paths and names, and their Linux form.
#include <sys/stat.h>

#include <cerrno>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw {

std::string osPath(std::string_view dosPath) {
  // The OS would cut a path at a NUL and act on another file than the one named: such a
  // path names no file at all.
  if (dosPath.find('\0') != std::string_view::npos) return {};
  std::string path(dosPath);
  std::size_t end = path.find_last_not_of(' ');
  path.resize(end == std::string::npos ? 0 : end + 1);
  // "NAME." names NAME: drop a dot that ends the name (not "." or ".." themselves).
  if (path.size() >= 2 && path.back() == '.') {
    char before = path[path.size() - 2];
    if (before != '.' && before != '\\' && before != '/') path.pop_back();
  }
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string displayPath(std::string_view dosPath) { return osPath(shownText(dosPath)); }

bool isDosFileName(std::string_view name) {
  static constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]|";
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 3 || ext.find('.') != std::string_view::npos) return false;
  }
  for (unsigned char c : name) {
    if (c < 32 || c == 127 || c == ' ') return false;
    if (c != '.' && kForbidden.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

namespace internal {

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int codeForPath(int err, const std::string& path) {
  if (err == ENOENT) {
    struct stat st;
    std::string dir = directoryOf(path);
    bool dirMissing = ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    return dosCodeFromErrno(err, dirMissing);
  }
  return dosCodeFromErrno(err);
}

}  // namespace internal
}  // namespace dw
