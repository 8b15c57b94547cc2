// Dishward: sorts the broadcast feed's incoming files after each reception pass.
#include <string_view>

#include "run/run_sequence.h"

int main(int argc, char** argv) {
  return dw::runDishward(/*dryRun=*/argc == 2 && std::string_view(argv[1]) == "--dry-run");
}
