// The console line for list-file lines that did not fit their list and were ignored.
#pragma once

#include <string>
#include <string_view>

namespace dw {

// "3 lines of DWARD.EXC were ignored: the exclude list holds at most 64 entries."
// `holds` is the part after the colon. `ignored` is 1 or more.
std::string composeIgnoredLinesLine(int ignored, std::string_view fileName, std::string_view holds);

}  // namespace dw
