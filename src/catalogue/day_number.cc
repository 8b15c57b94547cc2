/*
 * Turns the run's start date into an MMDDYY integer, then into a serial day number on which
 * 01/01/95 is day 1, and formats both for RunState. stampRunDay must go in that order, as each
 * date step reads the previous result.
 */
#include "catalogue/day_number.h"

#include <cmath>

namespace dw {

std::int32_t makeDateKey(std::string_view dateText) {
  std::int32_t key = 0;
  // Skips the separators and the century: "03/15/2024" gives 31524. Missing or non-digit
  // characters count as 0.
  for (std::size_t i : {0u, 1u, 3u, 4u, 8u, 9u}) {
    char c = i < dateText.size() ? dateText[i] : '0';
    key = key * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
  }
  return key;
}

std::int32_t computeDayNumber(std::int32_t key) {
  std::int32_t month = key / 10000;
  if (month < 1 || month > 12) return 0;
  std::int32_t day = (key - month * 10000) / 100;
  if (day < 1 || day > 31) return 0;
  std::int32_t yy = key - month * 10000 - day * 100;
  // Two-digit years 79..99 mean 1979..1999, and 00..78 mean 2000..2078.
  std::int32_t year = yy >= 79 ? 1900 + yy : 2000 + yy;
  std::int32_t m = month + 1;
  // January and February count as months 13 and 14 of the previous year, so a leap day falls at
  // the year's end.
  if (m <= 3) {
    year -= 1;
    m += 12;
  }
  const float kMonthFactor = 30.6001f;
  auto yearDays = static_cast<std::int32_t>(std::floor(365.25 * year));
  auto monthDays = static_cast<std::int32_t>(std::floor(static_cast<double>(kMonthFactor) * m));
  // For 31524: 739266 + 122 + 15 - 728736 = 10667.
  return yearDays + monthDays + day - 728736;
}

std::string dayNumberText(std::int32_t dayNumber) {
  std::string text = std::to_string(dayNumber);
  if (!text.empty() && text[0] == '-') text.erase(0, 1);
  return text;
}

// Keeps the last three characters or pads on the right: "10667" gives "667", "42" gives "42 ".
std::string dayField(std::string_view text) {
  if (text.size() > 3) return std::string(text.substr(text.size() - 3));
  std::string field(text);
  field.resize(3, ' ');
  return field;
}

void stampRunDay(RunState& state) {
  state.dateKey = makeDateKey(state.start.dateText);
  state.dayNumber = computeDayNumber(state.dateKey);
  state.dayNumberText = dayNumberText(state.dayNumber);
  state.clockStamp = state.start.timeText.substr(0, 5);
}

}  // namespace dw
