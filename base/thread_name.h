#pragma once
// Names the calling thread (the kernel keeps the first 15 bytes).
#include <string_view>

namespace orv::base {
void SetThreadName(std::string_view name);
}
