// The feed's upload and secure lists: the files expected this pass, and the received count.
#pragma once

#include <string>
#include <string_view>

#include "run/run_state.h"

namespace dw {

inline constexpr std::size_t kExpectedCapacity = 512;
inline constexpr std::size_t kExpectedNameLength = 12;

// A list line as an expected name: its first 12 characters, blank-filled to 12.
std::string toExpectedName(std::string_view line);

// True when an expected name is FidoNet mail: its first 8 characters are "0000FFFF".
bool isFidoMail(std::string_view name);

// The category counter that selects a secure-list line: the first row whose switch
// (configuration lines 17-21, on only when exactly "Y") is on and whose prefix begins the whole
// line. nullptr when no row selects it.
int RunCounters::*selectSecureCategory(const ConfigLines& config, std::string_view line);

// Reads UPLD.LST into the expected list and counts fidoMail. A missing file prints its line
// and ends the run (status 0); names past the 512th are ignored with one console line.
void loadUploadList(RunState& state);

// Reads SECURE.LST, counts its lines and categories, appends the selected names and sets
// filesSent. A missing file prints its line and the run goes on.
void loadSecureList(RunState& state);

// Sets filesReceived (incoming files named in the expected list, each once) and extraFiles.
void countReceivedFiles(RunState& state);

}  // namespace dw
