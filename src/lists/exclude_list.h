// The site's exclude list DWARD.EXC: name prefixes that are set aside or deleted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"

namespace dw {

// Loads DWARD.EXC (optional) into the exclude list and sets excludeCount.
void loadExcludeList(RunState& state);

// True when some entry equals the first as many characters of `text` as it has.
bool matchesExcludeList(const std::vector<std::string>& list, std::string_view text);

}  // namespace dw
