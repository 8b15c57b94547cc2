// A scratch station built in-process, the one every test that needs a station uses: the program
// directory, lists, incoming, the destinations, log and report directories, and DWARD.CFG
// naming them relative to the program directory. The end-to-end Station runs the built program
// in one; unit tests drive phases in one from its program directory.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/scratch_dir.h"

namespace dwtest {

// 20 April 1995 21:30:04 UTC, the default modification time of files the tests create.
constexpr std::time_t kDefaultMtime = 798413404;

// The directories a received file can be in: incoming, then every destination.
inline const char* const kFileDirectories[] = {"in",   "fido",   "other",  "usenet",
                                               "rime", "secure", "exclude"};

// Each directory of a station but the program directory, with its configuration line.
inline const std::map<std::string, int> kDirectoryLines = {
    {"lists", 5}, {"in", 6},      {"fido", 7}, {"other", 8},   {"usenet", 9},
    {"rime", 10}, {"secure", 11}, {"log", 12}, {"report", 13}, {"exclude", 14}};

// Lines joined with CR LF after each: the text of a file the program writes.
inline std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}
inline std::string crlf(std::initializer_list<std::string> lines) {
  return crlf(std::vector<std::string>(lines));
}

// One of a row of file names: stem, number, extension ("F", 1000, ".DAT": F1000.DAT).
inline std::string numberedName(std::string_view stem, long number, std::string_view extension) {
  std::string name(stem);
  name += std::to_string(number);
  return name += extension;
}

struct StationFiles {
  // Directories below the station root. The program runs in "prog"; configuration lines name
  // the others relative to it ("../in"), so console text does not depend on the scratch path.
  ScratchDir scratch;
  std::string root;
  std::vector<std::string> config;  // lines 1..21 at indexes 1..21

  // A station in a fresh directory below `base` (default TMPDIR, else /tmp); removed
  // afterwards unless DW_KEEP_STATIONS is set.
  explicit StationFiles(const std::string& base = "")
      : scratch("dw-station", base), root(scratch.dir) {
    scratch.keep = std::getenv("DW_KEEP_STATIONS") != nullptr;
    std::filesystem::create_directories(root + "/prog");
    for (const auto& [dir, line] : kDirectoryLines)
      std::filesystem::create_directories(root + "/" + dir);
    config = {"",
              "ASUS P5A",
              "MS-DOS 6.22",
              "Primestar 36 inch",
              "Springfield, IL",
              "../lists",
              "../in",
              "../fido",
              "../other",
              "../usenet",
              "../rime",
              "../secure",
              "../log",
              "../report",
              "../exclude",
              "Y",
              "",
              "Y",
              "Y",
              "Y",
              "Y",
              "Y"};
    writeConfig();
  }
  ~StationFiles() {
    if (scratch.keep) return;
    std::error_code ignored;
    for (const auto& [dir, where] : elsewhere_) std::filesystem::remove_all(where, ignored);
  }
  StationFiles(const StationFiles&) = delete;
  StationFiles& operator=(const StationFiles&) = delete;

  // Moves the directory `dir` ("in", "other" ...) to `where`, an absolute path that does not
  // exist yet (another file system, say); its configuration line names it by that path.
  void placeElsewhere(const std::string& dir, const std::string& where) {
    std::filesystem::remove_all(path(dir));
    std::filesystem::create_directories(where);
    elsewhere_[dir] = where;
    config[static_cast<std::size_t>(kDirectoryLines.at(dir))] = where;
    writeConfig();
  }

  std::string path(const std::string& relative) const {
    std::string dir = relative.substr(0, relative.find('/'));
    auto moved = elsewhere_.find(dir);
    if (moved == elsewhere_.end()) return root + "/" + relative;
    return moved->second + relative.substr(dir.size());
  }
  // Writes DWARD.CFG from `config` (CR LF line ends).
  void writeConfig() {
    write("prog/DWARD.CFG", crlf(std::vector<std::string>(config.begin() + 1, config.end())));
  }
  // Sets configuration lines (number, text) and writes DWARD.CFG.
  void setConfig(std::initializer_list<std::pair<int, std::string>> lines) {
    for (const auto& [number, text] : lines) config[static_cast<std::size_t>(number)] = text;
    writeConfig();
  }
  // Writes a file below the root, creating its directory, with the given modification time.
  void write(const std::string& relative, const std::string& content,
             std::time_t mtime = kDefaultMtime) {
    std::string p = path(relative);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    {
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      out << content;
      if (!out) throw std::runtime_error("cannot write " + p);
    }
    setMtime(p, mtime);
  }
  void addIncoming(const std::string& name, const std::string& content,
                   std::time_t mtime = kDefaultMtime) {
    write("in/" + name, content, mtime);
  }
  // Incoming files (name, content) in this order, with the default modification time.
  void addIncoming(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [name, content] : files) addIncoming(name, content);
  }
  // An upload list naming the given files, so later phases find what they expect.
  void writeUploadList(const std::vector<std::string>& names) {
    write("lists/UPLD.LST", crlf(names));
  }
  std::string read(const std::string& relative) const {
    return readFile(path(relative), "<missing " + relative + ">");
  }
  bool exists(const std::string& relative) const {
    struct stat st;
    return ::lstat(path(relative).c_str(), &st) == 0;
  }
  void remove(const std::string& relative) { std::filesystem::remove(path(relative)); }
  // Sorted names in a directory below the root (dotfiles included).
  std::vector<std::string> list(const std::string& relative) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(path(relative), ignored))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::time_t mtime(const std::string& relative) const {
    struct stat st;
    if (::stat(path(relative).c_str(), &st) != 0) return -1;
    return st.st_mtime;
  }
  // Name -> (directory, bytes) of every plain file in incoming and the destinations; dot names
  // (the program's temporaries) do not count.
  std::multimap<std::string, std::pair<std::string, std::string>> receivedFiles() const {
    std::multimap<std::string, std::pair<std::string, std::string>> found;
    for (const char* dir : kFileDirectories) {
      std::error_code ignored;
      for (const auto& e : std::filesystem::directory_iterator(path(dir), ignored)) {
        std::string name = e.path().filename().string();
        if (name[0] == '.' || !e.is_regular_file(ignored)) continue;
        found.emplace(name, std::make_pair(std::string(dir), read(std::string(dir) + "/" + name)));
      }
    }
    return found;
  }

  // Opens the station to every user: each directory rwx, each file rw, so a run as another
  // user meets only the permissions a test takes away afterwards.
  void openToAll() const {
    ::chmod(root.c_str(), 0777);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_symlink()) continue;
      ::chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
    }
  }
  // Sets the permission bits of a file or directory below the root.
  void chmod(const std::string& relative, unsigned mode) const {
    if (::chmod(path(relative).c_str(), static_cast<mode_t>(mode)) != 0)
      throw std::runtime_error("cannot chmod " + relative);
  }

 private:
  std::map<std::string, std::string> elsewhere_;  // directory -> absolute path
};

}  // namespace dwtest
