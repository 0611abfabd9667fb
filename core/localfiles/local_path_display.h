#pragma once
// Display forms of local paths for the front ends: a path inside a Torat Emet copy is shown under the copy's
// label ("תורת אמת" for its Books, "תורת אמת - ספרים אישיים" for the user's MyBooks), with the Hebrew titles of
// the install's folders and books; any other path has two empty texts. Pure and safe from any thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/user_space_records.h"

namespace orv::localfiles {

class ToratEmetNames;

class LocalPathDisplay {
 public:
  LocalPathDisplay() = delete;

  // (title, display path): the display path is the label, "/" and the parts below the root joined with "/";
  // the title is the install folder's or book's title ("" for personal books and unknown names).
  static std::pair<std::string, std::string> One(std::string_view path, bool is_folder, const ToratEmetNames& names);
  // One per path, in order; a missing flag counts as false.
  static schema::LocalPathDisplayResult Resolve(const std::vector<std::string>& paths,
                                                const std::vector<bool>& is_folder, const ToratEmetNames& names);
};

}  // namespace orv::localfiles
