// For the list tests: a scratch directory the test runs in, and console capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "run/run_state.h"

namespace dw {

// Makes a scratch directory current for the test's life and captures the console.
class ScratchTest : public ::testing::Test {
 protected:
  std::filesystem::path home, dir;
  std::string console;

  void SetUp() override {
    home = std::filesystem::current_path();
    std::string tmpl = (std::filesystem::temp_directory_path() / "dw-lists-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(tmpl.data()));
    dir = tmpl;
    std::filesystem::current_path(dir);
    captureConsole(&console);
  }
  void TearDown() override {
    captureConsole(nullptr);
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
  }
  // Writes a file below the scratch directory, creating its folder.
  void put(const std::string& relative, const std::string& content) {
    std::filesystem::path p = dir / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string get(const std::string& relative) const {
    std::ifstream in(dir / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool has(const std::string& relative) const { return std::filesystem::exists(dir / relative); }
};

// A 12-character incoming entry, as the scan stores it.
inline DirEntry incoming(std::string name) {
  name.resize(12, ' ');
  return DirEntry{name, 1, 0, 0};
}

}  // namespace dw
