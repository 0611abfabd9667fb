#pragma once
// Failures of the full-text engine's own files: damaged data (the caller rebuilds or falls back) and inputs the
// file formats cannot hold. They are the project's categories of base/errors.h.
#include "base/errors.h"

namespace orv::search {

// A file or record that does not hold what its format says (bad magic, counts or offsets out of range).
using InvalidDataError = base::InvalidDataError;

// An input the format cannot represent (too long a text, a row id outside its range).
using NotSupportedError = base::NotSupportedError;

}  // namespace orv::search
