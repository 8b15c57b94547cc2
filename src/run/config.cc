#include "run/config.h"

#include <string>

#include "platform/platform.h"

namespace dw {

namespace {

void fitTo(std::string& line, std::size_t width) { line.resize(width, ' '); }

}  // namespace

void readConfigLines(RunState& state) {
  if (!fileExists(kConfigFile)) {
    consoleWarnLine("You have to have the " + std::string(kConfigFile) +
                    " file in the same directory with DWARD.EXE.");
    consoleWarnLine("It is best to run all of the Dishward files from the same directory.");
    consoleWarnLine("I recommend something like C:\\DWARD or similar.");
    endRun("no-config");
  }
  TextFile file = openInput(kConfigFile);
  for (int n = 1; n <= kConfigLineCount; ++n) state.config[n] = readLine(file);
  closeFile(file);
}

void normaliseConfigLines(ConfigLines& config) {
  // A directory line is one path everywhere: trailing blanks are not part of it.
  for (int n = kFirstDirectoryLine; n <= kLastDirectoryLine; ++n) {
    std::size_t end = config[n].find_last_not_of(' ');
    config[n].resize(end == std::string::npos ? 0 : end + 1);
  }
  fitTo(config[kMotherboardLine], 12);
  fitTo(config[kEnvironmentLine], 12);
  fitTo(config[kDishTypeLine], 24);
  fitTo(config[kCityLine], 24);
  config[kLogLine] += '\\';
  config[kReportLine] += '\\';
}

void normaliseConfigLines(RunState& state) {
  normaliseConfigLines(state.config);
  state.configReady = true;
  // Routing would carry the program's own files away.
  if (sameFile(state.config[kIncomingLine], ".")) stopRun(kIncomingIsProgramDirectory);
}

bool isSwitchOn(std::string_view line) { return line == "Y"; }

}  // namespace dw
