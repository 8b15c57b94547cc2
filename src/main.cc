// Dishward: sorts the broadcast feed's incoming files after each reception pass.
#include <string>
#include <vector>

#include "run/options.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  if (!dw::openMissingStandardDescriptors()) return 255;
  return dw::runDishward(dw::parseOptions(std::vector<std::string>(argv + 1, argv + argc)));
}
