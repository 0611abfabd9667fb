#pragma once
// For tests of the pipe's names as root: a network namespace of the test process's own (abstract socket names are
// per namespace), and runtime folders of its own for the test and the copies it starts (socket files and lock
// files, unlike abstract names, are seen from every namespace). Header-only: any test may use it.
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace orv::testing {

// False, with nothing changed, when the process is not root or the namespace cannot be made.
inline bool EnterOwnNetwork() {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
  static const TempDir cache;
  unsetenv("XDG_RUNTIME_DIR");
  setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  return true;
}

}  // namespace orv::testing
