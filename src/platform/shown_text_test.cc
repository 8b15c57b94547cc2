#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/terminal_text.h"
#include "platform/platform.h"

namespace dw {
namespace {

// A UTF-8 name reads as it was written; no byte, alone or in a sequence, reaches the reader
// as a control.
TEST(ShownText, KeepsValidSequencesAndShowsEveryControlAsAQuestionMark) {
  static const struct {
    const char* why;
    std::string text, shown;
  } cases[] = {
      {"plain", "README.TXT", "README.TXT"},
      {"2 bytes", "CAF\xC3\x89.TXT", "CAF\xC3\x89.TXT"},
      {"2 bytes, the first after C1", "\xC2\xA0\xDF\xBF", "\xC2\xA0\xDF\xBF"},
      {"3 bytes", "\xE2\x82\xAC\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBF",
       "\xE2\x82\xAC\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBF"},
      {"3 bytes, continuations of 0x80-0x9F", "\xE2\x80\x9B\xE2\x80\x9C",
       "\xE2\x80\x9B\xE2\x80\x9C"},
      {"4 bytes", "\xF0\x9F\x98\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\xF0\x9F\x98\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"C1 as UTF-8", "\xC2\x80|\xC2\x85|\xC2\x9Bm|\xC2\x9F", "?|?|?m|?"},
      {"overlong 2 bytes", "\xC0\x80\xC1\x9B\xC1\xBF", "\xC0?\xC1?\xC1\xBF"},
      {"overlong 3 bytes", "\xE0\x82\x9B|\xE0\x9F\xBF", "\xE0??|\xE0?\xBF"},
      {"overlong 4 bytes", "\xF0\x8F\xBF\xBF", "\xF0?\xBF\xBF"},
      {"surrogates", "\xED\xA0\x80|\xED\xB2\x9B|\xED\xBF\xBF", "\xED\xA0?|\xED\xB2?|\xED\xBF\xBF"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80|\xF5\x80\x80\x80", "\xF4???|\xF5???"},
      {"cut short at the end, 2 bytes", "A\xC3", "A\xC3"},
      {"cut short at the end, 3 bytes", "A\xE2\x82", "A\xE2?"},
      {"cut short at the end, 4 bytes", "A\xF0\x9F\x98", "A\xF0??"},
      {"cut short by a plain byte", "\xE2\x82X\xC3 ", "\xE2?X\xC3 "},
      {"cut short by a control", "\xC3\x1B[2J\xE2\x82\x07", "\xC3?[2J\xE2??"},
      {"lone 0x80-0x9F", "A\x9BJ|\x80\x9F|\x8E\x99.TXT", "A?J|??|??.TXT"},
      {"lone 0xA0-0xFF", "\xA0\xFF|CAF\xC9|\xE1\xFF|\xBF", "\xA0\xFF|CAF\xC9|\xE1\xFF|\xBF"},
      {"C0 controls", "\x1B[31mRED|tab\there|\r\n", "?[31mRED|tab?here|??"},
      {"NUL", std::string("A\0B", 3), "A?B"},
      {"DEL", "A\x7F.", "A?."},
      {"a title sequence", "\x1B]0;PWNED\x07", "?]0;PWNED?"},
      {"8-bit title sequence", "\x9D\x30;PWNED\x9C", "?0;PWNED?"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, shownText(c.text)) << c.why;
    std::string out = "kept ";
    appendShown(out, c.text);
    EXPECT_EQ("kept " + c.shown, out) << c.why;
  }
}

// Every pair of bytes, alone, after a lead byte and before a continuation, held against the C
// library's decoder: the shown text holds no control and never grows, and a text is shown as
// it is exactly when it holds none.
TEST(ShownText, NoByteSequenceLetsAControlThrough) {
  for (const std::string& before : {std::string(), std::string("\xE2"), std::string("\xF0\x9F")})
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        std::string text = before + static_cast<char>(a) + static_cast<char>(b) + "\x80";
        std::string shown = shownText(text);
        SCOPED_TRACE(testing::Message() << a << " " << b << " after " << before.size());
        ASSERT_FALSE(dwtest::holdsTerminalControl(shown));
        ASSERT_LE(shown.size(), text.size());
        ASSERT_EQ(shown == text, !dwtest::holdsTerminalControl(text));
        text.pop_back();
        shown = shownText(text);
        ASSERT_FALSE(dwtest::holdsTerminalControl(shown));
        ASSERT_EQ(shown == text, !dwtest::holdsTerminalControl(text));
      }
}

// A byte at each place of a line longer than a word is shown as it would be alone.
TEST(ShownText, EachByteOfALongLineIsShownWherePlainBytesSurroundIt) {
  for (int c = 0; c < 256; ++c)
    for (std::size_t at = 0; at < 24; ++at) {
      std::string text(24, 'A'), shown(24, 'A');
      text[at] = static_cast<char>(c);
      bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
      shown[at] = control ? '?' : static_cast<char>(c);
      ASSERT_EQ(shown, shownText(text)) << c << " at " << at;
    }
}

}  // namespace
}  // namespace dw
