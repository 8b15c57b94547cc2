#include "lists/pass_report.h"

namespace dw {

void composePassTitle(RunState&) {}
bool detectFirstPass(RunState&) { return false; }
void writePassReport(RunState&) {}

}  // namespace dw
