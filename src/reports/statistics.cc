#include "reports/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/platform.h"

namespace dw {

namespace {

constexpr std::string_view kPercentageWords = "Your receiving of files on this dish is: ";
constexpr std::string_view kElapsedWords = "Elapsed time to process this pass was  :";
constexpr std::string_view kElapsedUnit = " seconds";
constexpr float kSecondsPerDay = 86400.0f;

// Blanks in front of `text` until it is `width` characters long; a longer text stays whole.
std::string padLeft(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// Appends `lines` to the text file at `path`, creating it when missing.
void appendLines(const std::string& path, const std::vector<std::string>& lines) {
  TextFile file = openAppend(path);
  for (const std::string& line : lines) writeLine(file, line);
  closeFile(file);
}

// The files that receive the block and the elapsed line: the pass report, and on a first
// pass the day pass file.
std::vector<std::string> reportTargets(const RunState& state) {
  std::vector<std::string> targets{state.passReportPath};
  if (state.firstPassToday) targets.push_back(state.dayPassFile);
  return targets;
}

}  // namespace

std::string counterField(int value) {
  if (value >= 1000) return std::to_string(value);  // every digit: the line grows
  std::string text(value < 0 ? 0 : 1, ' ');
  text += std::to_string(value);
  if (text.size() > 3) text.erase(0, text.size() - 3);
  return padLeft(std::move(text), 3);
}

std::string statisticLine(std::string_view label1, int value1, std::string_view label2, int value2,
                          std::string_view label3, int value3) {
  std::string line;
  line.reserve(63);
  line.append(label1).append(counterField(value1)).append("   ");
  line.append(label2).append(counterField(value2)).append("   ");
  line.append(label3).append(counterField(value3));
  return line;
}

std::vector<std::string> statisticLines(const RunCounters& c) {
  return {
      statisticLine("Files Sent    : ", c.filesSent, "FidoNet Mail  : ", c.fidoMail,
                    "FidoNet Found : ", c.fidoFound),
      statisticLine("Files Received: ", c.filesReceived, "Secure List   : ", c.secureList,
                    "Secure Found  : ", c.secureFound),
      statisticLine("Files Missed  : ", c.filesMissed, "Weather Files : ", c.weatherFiles,
                    "Weather Found : ", c.weatherFound),
      statisticLine("Files Excluded: ", c.filesExcluded, "USA Today List: ", c.usaTodayList,
                    "USA Today Fnd : ", c.usaTodayFound),
      statisticLine("Exclude List  : ", c.excludeCount, "Sport Files   : ", c.sportFiles,
                    "Sports Found  : ", c.sportsFound),
      statisticLine("Flag Files    : ", c.flagFiles, "Usenet Bags   : ", c.usenetBags,
                    "Usenet Found  : ", c.usenetFound),
      statisticLine("Extra Files   : ", c.extraFiles, "Rime Bundles  : ", c.rimeBundles,
                    "Rime Found    : ", c.rimeFound),
  };
}

int receptionPercentage(int filesReceived, int missedExcluded, int filesSent) {
  if (filesSent == 0) return 100;  // nothing announced, so nothing was missed
  // Each step is taken to the nearest long double (x87 extended), then to the nearest whole
  // number with a half going to the even one (the default rounding mode).
  long double quotient = static_cast<long double>(missedExcluded + filesReceived) /
                         static_cast<long double>(filesSent);
  long double product = quotient * 100.0L;
  return static_cast<int>(std::nearbyint(product));
}

std::string percentageText(int percent) {
  if (percent == 100) return "100%";
  std::string text(percent < 0 ? 0 : 1, ' ');
  text += std::to_string(percent);
  return text += '%';
}

std::string percentageLine(std::string_view percentText) {
  return std::string(kPercentageWords) + std::string(percentText);
}

std::vector<std::string> statisticsBlock(const RunCounters& counters,
                                         std::string_view percentText) {
  std::vector<std::string> block{""};
  for (std::string& line : statisticLines(counters)) block.push_back(std::move(line));
  block.push_back("");
  block.push_back(percentageLine(percentText));
  return block;
}

float elapsedSeconds(float startTimer, float endTimer) {
  float elapsed = endTimer - startTimer;
  if (elapsed < 0) elapsed += kSecondsPerDay;
  return elapsed;
}

std::string elapsedSecondsText(float seconds) {
  std::string sign = seconds < 0 ? "-" : " ";
  float size = std::fabs(seconds);
  std::string whole;
  if (size >= 1e7f) {
    // Beyond 7 digits a real would be written with an exponent; write the whole seconds.
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", std::trunc(static_cast<double>(size)));
    whole = text;
  } else if (size >= 1e-4f) {
    // Seven significant digits, as a real is written, then cut before the point.
    char text[64];
    std::snprintf(text, sizeof text, "%.7g", static_cast<double>(size));
    whole = text;
    whole.erase(std::min(whole.find('.'), whole.size()));
    if (whole == "0") whole.clear();  // no "0" before the point below 1
  } else if (size == 0) {
    whole = "0";
  }
  return padLeft(sign + whole, 5);
}

std::string elapsedTimeLine(std::string_view secondsText) {
  return std::string(kElapsedWords) + std::string(secondsText) + std::string(kElapsedUnit);
}

void computeReceptionPercentage(RunState& state) {
  const RunCounters& c = state.counters;
  state.percentText =
      percentageText(receptionPercentage(c.filesReceived, c.missedExcluded, c.filesSent));
}

void buildStatisticLines(RunState& state) {
  state.counters.filesExcluded = state.counters.missedExcluded;
  state.statisticLines = statisticsBlock(state.counters, state.percentText);
}

void writeStatisticsBlock(RunState& state) {
  for (const std::string& line : state.statisticLines) consoleWriteLine(line);
  for (const std::string& path : reportTargets(state)) appendLines(path, state.statisticLines);
}

void composeElapsedLine(RunState& state) {
  float seconds = elapsedSeconds(state.start.timerValue, secondsSinceMidnight());
  state.elapsedLine = elapsedTimeLine(elapsedSecondsText(seconds));
}

void writeElapsedLine(RunState& state) {
  for (const std::string& path : reportTargets(state)) appendLines(path, {state.elapsedLine});
  consoleWriteLine(state.elapsedLine);
}

}  // namespace dw
