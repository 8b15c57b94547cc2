// Fuzzes the DOS name filter: an accepted name never reaches outside its directory.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  if (!dw::isDosFileName(name)) return 0;
  if (name.size() > 12 || name.find_first_of(std::string("/\\\0 ", 4)) != std::string::npos ||
      name.find("..") != std::string::npos || name[0] == '.')
    std::abort();
  // The name reaches the system unchanged, inside its directory.
  if (dw::osPath("in\\" + name) != "in/" + name) std::abort();
  return 0;
}
