// What a reader's terminal makes of a text, decoded by the C library's own UTF-8 decoder (not
// the program's): the reference the tests hold the shown form of names and lines against.
#pragma once

#include <clocale>
#include <cwchar>
#include <stdexcept>
#include <string_view>

namespace dwtest {

// True when a terminal reading `text` as UTF-8 would meet a control: a C0 control or DEL, a
// code point U+0080-U+009F, or a byte 0x80-0x9F that is part of no sequence (a C1 control to a
// terminal in an 8-bit character set). A sequence beyond U+10FFFF, which the C library still
// decodes, is no valid UTF-8: its bytes count one by one.
inline bool holdsTerminalControl(std::string_view text) {
  static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) throw std::runtime_error("no C.UTF-8 locale");
  locale_t before = ::uselocale(utf8);
  bool control = false;
  for (std::size_t i = 0; i < text.size() && !control;) {
    std::mbstate_t state{};
    wchar_t c = 0;
    std::size_t length = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
    if (length == 0) length = 1;  // NUL
    auto code = static_cast<unsigned long>(c);
    if (length > text.size() - i || code > 0x10FFFF) {  // no valid sequence starts here
      length = 1;
      code = static_cast<unsigned char>(text[i]);
    }
    control = code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
    i += length;
  }
  ::uselocale(before);
  return control;
}

}  // namespace dwtest
