#pragma once
// The background priority scope moved to base/; this name stays for the search code.
#include "base/background_priority_scope.h"

namespace orv::search {
using BackgroundPriorityScope = base::BackgroundPriorityScope;
}  // namespace orv::search
