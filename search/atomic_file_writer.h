#pragma once
// The atomic file writer moved to base/; this name stays for the search code.
#include "base/atomic_file_writer.h"

namespace orv::search {
using AtomicFileWriter = base::AtomicFileWriter;
}  // namespace orv::search
