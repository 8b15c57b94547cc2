#include "reports/statistics.h"

namespace dw {

void computeReceptionPercentage(RunState&) {}
void buildStatisticLines(RunState&) {}
void writeStatisticsBlock(RunState&) {}
void composeElapsedLine(RunState&) {}
void writeElapsedLine(RunState&) {}

}  // namespace dw
