// Fuzzes how text is shown, held against the C library's UTF-8 decoder: no control gets
// through, the text never grows, a text without a control is shown as it is, and a line shown
// onto the console's buffer is the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/terminal_text.h"
#include "platform/platform.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string shown = dw::shownText(text);
  check(!dwtest::holdsTerminalControl(shown));
  check(shown.size() <= text.size());
  check((shown == text) == !dwtest::holdsTerminalControl(text));
  std::string out = "\xE2\x82";  // a sequence cut short before the text
  dw::appendShown(out, text);
  check(out == "\xE2\x82" + shown);
  return 0;
}
