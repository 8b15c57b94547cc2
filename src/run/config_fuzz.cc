// Fuzzes the text reader with the configuration normalisation: any bytes as DWARD.CFG.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/scratch_dir.h"
#include "platform/platform.h"
#include "run/config.h"

// A broken rule is reported by abort(), which the fuzzer records as a crash; returning 0 means the
// input was handled.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dwtest::enterScratchDirectory("dw-fuzz-config");
  const std::string path = "DWARD.CFG";
  // Static, so the pointer handed to captureConsole stays valid between inputs.
  static std::string console;
  dw::captureConsole(&console);
  console.clear();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  dw::ConfigLines lines;
  dw::TextFile file = dw::openInput(path);
  try {
    for (int n = 1; n <= dw::kConfigLineCount; ++n) lines[n] = dw::readLine(file);
  } catch (const dw::RunStop& stop) {
    // An input with fewer than 21 lines may stop the read, but only with status 255.
    if (stop.exitStatus != 255) std::abort();
    dw::closeFile(file);
    return 0;
  }
  dw::closeFile(file);
  // Line ends and Ctrl-Z are the reader's to consume; none may be left inside a line.
  for (int n = 1; n <= dw::kConfigLineCount; ++n)
    if (lines[n].find_first_of(std::string("\r\n\x1A", 3)) != std::string::npos) std::abort();
  dw::normaliseConfigLines(lines);
  if (lines[1].size() != 12 || lines[2].size() != 12 || lines[3].size() != 24 ||
      lines[4].size() != 24 || lines[12].back() != '\\' || lines[13].back() != '\\')
    std::abort();
  return 0;
}
