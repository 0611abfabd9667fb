/*
 * Creates a uniquely named folder with mkdtemp, which fills in the X's in place, and deletes its
 * tree later, ignoring errors.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace orv::testing {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "orv-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("TempDir: mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace orv::testing
