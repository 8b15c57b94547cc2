#include "run/config.h"

#include <limits>
#include <string>

#include "platform/platform.h"
#include "run/station_names.h"

namespace dw {

namespace {

void fitTo(std::string& line, std::size_t width) { line.resize(width, ' '); }

// The one reader of DWARD.CFG: the next lines of the open file, at most `most`, read as every
// text file is (readLine); lines 1 to 21 go into `config`, later ones are only counted.
// Returns how many lines it read (fewer than `most` at the end of the file).
int readConfigFrom(TextFile& file, ConfigLines& config, int most) {
  int n = 0;
  std::string later;
  for (; n < most && !atEnd(file); ++n)
    readLineInto(file, n < kConfigLineCount ? config[n + 1] : later);
  return n;
}

// The first `most` lines of DWARD.CFG, read by readConfigFrom without a message or a stop.
std::optional<ConfigFile> readQuietly(int most) {
  ConfigFile read;
  try {
    StopLineHold hold;
    TextFile file = openInput(kConfigFile);
    read.lineCount = readConfigFrom(file, read.lines, most);
    closeFile(file);
  } catch (const RunStop&) {
    return std::nullopt;
  }
  return read;
}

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
  if (readConfigFrom(file, state.config, kConfigLineCount) < kConfigLineCount)
    fatalStop(kHandleEof, "reading " + displayPath(kConfigFile));
  closeFile(file);
}

std::optional<ConfigFile> readConfigFile() { return readQuietly(std::numeric_limits<int>::max()); }

std::string incomingDirectoryOf(const std::string& line) { return line.empty() ? "\\" : line; }

std::optional<std::string> incomingDirectoryNamed() {
  std::optional<ConfigFile> read = readQuietly(kIncomingLine);
  if (!read || read->lineCount < kIncomingLine) return std::nullopt;
  std::string line = read->lines[kIncomingLine];
  line.resize(line.find_last_not_of(' ') + 1);
  return incomingDirectoryOf(line);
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
