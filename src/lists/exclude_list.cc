#include "lists/exclude_list.h"

namespace dw {

void loadExcludeList(RunState&) {}

bool matchesExcludeList(const std::vector<std::string>&, std::string_view) { return false; }

}  // namespace dw
