// The feed's upload and secure lists: the files expected this pass, and the received count.
#pragma once

#include "run/run_state.h"

namespace dw {

// Reads UPLD.LST into the expected list and counts fidoMail; a missing file ends the run.
void loadUploadList(RunState& state);

// Reads SECURE.LST, counts its categories, appends the selected names, sets filesSent.
void loadSecureList(RunState& state);

// Sets filesReceived and extraFiles.
void countReceivedFiles(RunState& state);

}  // namespace dw
