#include "disposition/history.h"

namespace dw {

bool readProcessedHistory(RunState&) { return false; }
void writeProcessedHistory(RunState&) {}

}  // namespace dw
