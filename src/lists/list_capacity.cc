/*
 * Builds the console sentence about ignored list lines; a count of exactly 1 selects the singular
 * wording in both places.
 */
#include "lists/list_capacity.h"

namespace dw {

std::string composeIgnoredLinesLine(int ignored, std::string_view fileName,
                                    std::string_view holds) {
  std::string line = std::to_string(ignored);
  line += ignored == 1 ? " line of " : " lines of ";
  line += fileName;
  line += ignored == 1 ? " was ignored: " : " were ignored: ";
  line += holds;
  return line;
}

}  // namespace dw
