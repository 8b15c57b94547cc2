#include "reports/run_log.h"

namespace dw {

void writeRunLog(RunState&) {}

}  // namespace dw
