// For unit tests: what all tests share (tests/common/), a fixture that runs the test in a
// scratch directory with the console captured, and a few unit helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/console_text.h"
#include "common/scratch_dir.h"
#include "common/test_data.h"
#include "platform/platform.h"
#include "run/run_state.h"

namespace dw {

using dwtest::crcOf;
using dwtest::crcText;
using dwtest::kSeparatorLine;
using dwtest::randomBytes;
using dwtest::ScratchDir;
using dwtest::SmallTmpfs;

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

// The exit status a call ended the run with (its RunStop); -1 when it returned.
template <typename F>
int stopStatusOf(F call) {
  try {
    call();
  } catch (const RunStop& stop) {
    return stop.exitStatus;
  }
  return -1;
}

// A 12-character incoming entry, as the scan stores it.
inline DirEntry incoming(std::string name) {
  name.resize(12, ' ');
  return DirEntry{name, 1, 0, 0};
}

}  // namespace dw
