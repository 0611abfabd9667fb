/*
 * Computes the values of one index document from a path, a volume key and an optional add-in name.
 * Words are made from the lower-cased path, so PathLower has to be set before the tokenizing and
 * before PathKey. The date is read as text first, and DateValue is parsed from that text.
 */
#include "core/localfiles/local_file_document.h"

#include <algorithm>
#include <set>

#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_name_words.h"
#include "core/localfiles/local_file_path_text.h"
#include "core/localfiles/torat_emet_names.h"

namespace orv::localfiles {

LocalFileDocument LocalFileDocument::Make(std::string_view path, std::string_view volume_key,
                                          std::string_view addin_name, const ToratEmetNames& names) {
  LocalFileDocument d;
  d.Path = std::string(path);
  d.PathLower = LowerInvariant(path);
  d.VolumeKey = std::string(volume_key);
  d.Date = LocalFileIndex::GetLastWriteUnixMs(d.Path);
  try {
    d.DateValue = std::stoll(d.Date);
  } catch (...) {
    d.DateValue = 0;
  }

  const std::vector<std::u16string> words = LocalFileNameWords::NameTokens(d.PathLower);
  const std::set<std::u16string> distinct(words.begin(), words.end());
  d.NameWords.assign(distinct.begin(), distinct.end());
  const auto slash = d.PathLower.rfind('/');
  // For "/a.txt" the last slash is at 0, so a file at the root gets no folder words. Past this
  // test the folder text is not empty, so it differs from the initial last_folder and a thread's
  // first call fills the cache.
  if (slash != std::string::npos && slash >= 1) {
    // A walk hands over a folder's files one after another: its words are made once.
    thread_local std::string last_folder;
    thread_local std::vector<std::u16string> last_words;
    const std::string_view folder_text = std::string_view(d.PathLower).substr(0, slash);
    if (folder_text != last_folder) {
      const std::vector<std::u16string> folder = LocalFileNameWords::FolderTokens(folder_text);
      const std::set<std::u16string> folder_distinct(folder.begin(), folder.end());
      last_words.assign(folder_distinct.begin(), folder_distinct.end());
      last_folder = std::string(folder_text);
    }
    d.FolderWords = last_words;
  }
  d.AliasTerms = names.SearchTerms(path);

  d.PathKey = UpperInvariant(d.PathLower);
  const bool flag = !addin_name.empty() || d.Path != d.PathLower || LowerInvariant(d.PathKey) != d.PathLower;
  // For the name words a, b, a this is 3 + 2 * 65536 = 131075, plus 4294967296 with the flag. The
  // caps keep each count inside its 16 bits.
  d.NameShape = std::min<std::int64_t>(static_cast<std::int64_t>(words.size()), 65535) +
                std::min<std::int64_t>(static_cast<std::int64_t>(distinct.size()), 65535) * 65536 +
                (flag ? kPathKeyFlag : 0);
  if (!addin_name.empty()) {
    d.AddinName = LowerInvariant(addin_name);
    d.AddinNameDisplay = std::string(addin_name);
  }
  return d;
}

}  // namespace orv::localfiles
