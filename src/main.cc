// Dishward: sorts the broadcast feed's incoming files after each reception pass.
#include "run/run_sequence.h"

int main() {
  if (!dw::openMissingStandardDescriptors()) return 255;
  return dw::runDishward();
}
