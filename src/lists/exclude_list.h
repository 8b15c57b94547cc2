// The site's exclude list DWARD.EXC: name prefixes that are set aside or deleted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"

namespace dw {

inline constexpr std::size_t kExcludeCapacity = 64;

// Loads DWARD.EXC (optional) into the exclude list and sets excludeCount. Blank lines are
// skipped; lines past the 64th entry are ignored with one console line saying how many.
// A file that exists but cannot be read stops the run.
void loadExcludeList(RunState& state);

// True when some entry equals the first as many characters of `text` as it has.
// An empty entry matches nothing.
bool matchesExcludeList(const std::vector<std::string>& list, std::string_view text);

}  // namespace dw
