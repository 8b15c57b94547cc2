#include "lists/expected_lists.h"

namespace dw {

void loadUploadList(RunState&) {}
void loadSecureList(RunState&) {}
void countReceivedFiles(RunState&) {}

}  // namespace dw
