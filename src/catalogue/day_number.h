// The run's day number and clock stamp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run/run_state.h"

namespace dw {

// MMDDYY of a "MM-DD-YYYY" text read as one number (04-20-1995 gives 42095).
std::int32_t makeDateKey(std::string_view dateText);

// Days counted so that 1 January 1995 is day 1; two-digit years 00-78 are 2000-2078.
// 0 when the month or day is out of range.
std::int32_t computeDayNumber(std::int32_t dateKey);

// The decimal digits of a day number, without sign.
std::string dayNumberText(std::int32_t dayNumber);

// The 3-character day field of a catalogue line: the text left-aligned, or its last three
// digits when it has more.
std::string dayField(std::string_view dayNumberText);

// Sets dateKey, dayNumber, dayNumberText and clockStamp from the run's start.
void stampRunDay(RunState& state);

}  // namespace dw
