// Dishward: sorts the broadcast feed's incoming files after each reception pass.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/options.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  if (!dw::openMissingStandardDescriptors()) return 255;
  dw::raiseDescriptorLimit();
  return dw::runDishward(dw::parseOptions(std::vector<std::string>(argv + 1, argv + argc)));
}
