#include "run/config.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "run/station_names.h"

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

std::string incomingDirectoryOf(const std::string& line) { return line.empty() ? "\\" : line; }

std::optional<std::string> incomingDirectoryNamed() {
  std::string text;
  if (readWhole(kConfigFile, text, 64 * 1024) != 0) return std::nullopt;
  std::size_t pos = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  // The lines end as readLine ends them: CR LF, CR or LF; Ctrl-Z ends the file.
  for (int n = 1; pos < text.size() && text[pos] != '\x1a'; ++n) {
    std::size_t end = std::min(text.find_first_of("\r\n\x1a", pos), text.size());
    if (n == kIncomingLine) {
      std::string line = text.substr(pos, end - pos);
      line.resize(line.find_last_not_of(' ') + 1);
      return incomingDirectoryOf(line);
    }
    pos = end;
    if (pos == text.size() || text[pos] == '\x1a') break;
    if (text[pos++] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  return std::nullopt;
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
