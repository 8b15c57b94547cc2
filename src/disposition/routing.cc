#include "disposition/routing.h"

namespace dw {

void routeIncomingFiles(RunState&) {}

}  // namespace dw
