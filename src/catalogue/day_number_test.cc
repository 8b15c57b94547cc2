/*
 * Takes dates through key, day number, text and 3-character field, then tests the steps apart with
 * keys and texts of their own. The last test checks that stamping a run state fills all four
 * derived fields from its start texts.
 */
#include "catalogue/day_number.h"

#include <gtest/gtest.h>

namespace dw {
namespace {

TEST(DayNumber, StartDatesGiveTheirDayNumberTextAndField) {
  static const struct {
    const char* date;
    std::int32_t day;
    const char* text;
    const char* field;
  } cases[] = {
      {"01-01-1995", 1, "1", "1  "},
      {"01-07-1995", 7, "7", "7  "},
      {"04-20-1995", 110, "110", "110"},
      {"12-31-1995", 365, "365", "365"},
      {"01-01-1996", 366, "366", "366"},
      {"02-29-1996", 425, "425", "425"},
      {"03-01-1996", 426, "426", "426"},
      {"09-25-1997", 999, "999", "999"},
      {"09-26-1997", 1000, "1000", "000"},
      {"12-31-1999", 1826, "1826", "826"},
      {"12-31-1994", 0, "0", "0  "},
      // Two-digit years 00 to 78 are 2000 to 2078.
      {"01-01-2000", 1827, "1827", "827"},
      {"03-21-2024", 10673, "10673", "673"},
      {"12-22-2026", 11679, "11679", "679"},
      {"12-31-2078", 30681, "30681", "681"},
      // 79 to 99 stay 1979 to 1999, so 2079 reads as 1979; those years count below day 1 and
      // their text drops the sign.
      {"12-30-1994", -1, "1", "1  "},
      {"01-01-1980", -5478, "5478", "478"},
      {"01-01-1979", -5843, "5843", "843"},
      {"01-01-2079", -5843, "5843", "843"},
  };
  for (const auto& c : cases) {
    // 04-20-1995 becomes key 42095, then 31 + 28 + 31 + 20 = day 110. 12-31-1994 gives 0, the same
    // number as a key out of range, so 0 alone does not mark a bad key.
    std::int32_t day = computeDayNumber(makeDateKey(c.date));
    EXPECT_EQ(c.day, day) << c.date;
    EXPECT_EQ(c.text, dayNumberText(day)) << c.date;
    EXPECT_EQ(c.field, dayField(dayNumberText(day))) << c.date;
  }
}

// Keys lose the leading zero of the month: 195 is month 0, day 1, year 95. The day is checked
// against 31 whatever the month, so 31 February counts on as 31 + 31 = 62.
TEST(DayNumber, KeysOutsideTheCalendar) {
  static const struct {
    std::int32_t key;
    std::int32_t day;
  } cases[] = {
      {42095, 110},                         // 04-20-95
      {23195, 62},                          // 31 February 1995 passes and equals 3 March 1995
      {30395, 62},  {10195, 1},  {195, 0},  // month 0
      {130195, 0},                          // month 13
      {10095, 0},                           // day 0
      {13295, 0},                           // day 32
      {0, 0},       {-42095, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.day, computeDayNumber(c.key)) << c.key;
}

// Zeros inside the last three digits stay, so 11001 gives "001"; padding with spaces is for
// shorter texts only.
TEST(DayNumber, ShortDayFieldsAndLastThreeDigits) {
  static const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"7", "7  "}, {"42", "42 "}, {"110", "110"}, {"1000", "000"}, {"11001", "001"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.field, dayField(c.text)) << c.text;
}

TEST(DayNumber, StampRunDayTakesTheStartDateAndMinute) {
  RunState state;
  state.start.dateText = "04-20-1995";
  // The 59 seconds are cut off, not rounded up to 09:06.
  state.start.timeText = "09:05:59";
  stampRunDay(state);
  EXPECT_EQ(42095, state.dateKey);
  EXPECT_EQ(110, state.dayNumber);
  EXPECT_EQ("110", state.dayNumberText);
  EXPECT_EQ("09:05", state.clockStamp);
}

}  // namespace
}  // namespace dw
