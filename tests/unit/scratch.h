// For unit tests: a scratch directory removed afterwards, and a fixture that runs the test in
// one with the console captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/platform.h"
#include "run/run_state.h"

namespace dw {

// A fresh directory under TMPDIR (or /tmp), removed with everything in it.
struct ScratchDir {
  std::filesystem::path dir;

  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dw-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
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
  std::string get(const std::string& relative) const {
    std::ifstream in(dir / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool has(const std::string& relative) const { return std::filesystem::exists(dir / relative); }
};

// Makes a scratch directory current for the test's life and captures the console.
class ScratchTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  std::filesystem::path home, dir = scratch.dir;
  std::string console;

  void SetUp() override {
    home = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    captureConsole(&console);
  }
  void TearDown() override {
    captureConsole(nullptr);
    std::filesystem::current_path(home);
  }
  void put(const std::string& relative, const std::string& content) {
    scratch.put(relative, content);
  }
  std::string get(const std::string& relative) const { return scratch.get(relative); }
  bool has(const std::string& relative) const { return scratch.has(relative); }
};

// A 12-character incoming entry, as the scan stores it.
inline DirEntry incoming(std::string name) {
  name.resize(12, ' ');
  return DirEntry{name, 1, 0, 0};
}

}  // namespace dw
