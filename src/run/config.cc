#include "run/config.h"

#include <string>

#include "platform/platform.h"

namespace dw {

namespace {

void fitTo(std::string& line, std::size_t width) { line.resize(width, ' '); }

}  // namespace

void readConfigLines(RunState& state) {
  if (!fileExists("DWARD.CFG")) {
    consoleWarnLine("You have to have the DWARD.CFG file in the same directory with DWARD.EXE.");
    consoleWarnLine("It is best to run all of the Dishward files from the same directory.");
    consoleWarnLine("I recommend something like C:\\DWARD or similar.");
    endRun("no-config");
  }
  TextFile file = openInput("DWARD.CFG");
  for (int n = 1; n <= kConfigLineCount; ++n) state.config[n] = readLine(file);
  closeFile(file);
}

void normaliseConfigLines(ConfigLines& config) {
  // A directory line is one path everywhere: trailing blanks are not part of it.
  for (int n = 5; n <= 14; ++n) {
    std::size_t end = config[n].find_last_not_of(' ');
    config[n].resize(end == std::string::npos ? 0 : end + 1);
  }
  fitTo(config[1], 12);
  fitTo(config[2], 12);
  fitTo(config[3], 24);
  fitTo(config[4], 24);
  config[12] += '\\';
  config[13] += '\\';
}

void normaliseConfigLines(RunState& state) {
  normaliseConfigLines(state.config);
  state.configReady = true;
  // Routing would carry the program's own files away.
  if (sameFile(state.config[6], ".")) stopRun(kIncomingIsProgramDirectory);
}

bool isSwitchOn(std::string_view line) { return line == "Y"; }

}  // namespace dw
