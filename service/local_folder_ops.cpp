/*
 * Puts the folder listing and the two native dialogs behind named operations.
 * RegisterLocalFolderOps stores one lambda per operation in the table, and each lambda holds its
 * own shared_ptr to the collaborator it uses, so the collaborators struct need not outlive
 * registration. A dialog that returns no path becomes a Cancelled result, while a missing dialog
 * program becomes an exception that names the operation.
 */
#include "service/local_folder_ops.h"

#include <algorithm>

#include "core/localfiles/local_folder_listing.h"
#include "schema/local_file_records.h"
#include "schema/user_data_records.h"

namespace orv::service {
namespace {

constexpr const char* kPickFileTitle = "פתח קובץ";
constexpr const char* kPickFolderTitle = "בחר תיקייה";

// The open-file dialog's filters in the system's form (display NUL patterns ... NUL NUL).
const std::string& DocumentsFilter() {
  // Each NUL is appended as a char, because a literal with a NUL inside would be cut at it when
  // appended through const char*. The initializer runs once, on first use.
  static const std::string filter = [] {
    const std::string patterns = "*.pdf;*.doc;*.docx;*.docm;*.dot;*.dotx;*.dotm;*.htm;*.html;*.odt;*.rtf;*.txt";
    return "מסמכים (" + patterns + ")" + '\0' + patterns + '\0' + "כל הקבצים (*.*)" + '\0' + "*.*" + '\0' + '\0';
  }();
  return filter;
}

// Empty text counts as blank, since all_of over no characters is true. Besides the space, the
// range covers tab, line feed, vertical tab, form feed and carriage return.
bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

void RegisterLocalFolderOps(OperationTable& ops, LocalFolderOpsCollaborators c) {
  auto names = c.names ? c.names : localfiles::ToratEmetNames::BuiltIn();
  ops.Unary<schema::StringArg>("listLocalFolder", [names](const schema::StringArg& a, std::stop_token) {
    auto listing = localfiles::LocalFolderListing::List(a.Value, *names);
    return schema::ListLocalFolderResult{std::move(listing.Folders), std::move(listing.Files),
                                         std::move(listing.FolderTitles), std::move(listing.FileTitles),
                                         std::move(listing.Error)};
  });

  ops.Unary<schema::StringArg>("pickLocalFile", [picker = c.file_picker](const schema::StringArg& a,
                                                                         std::stop_token cancel) {
    std::optional<std::string> picked;
    try {
      picked = picker->PickAsync(DocumentsFilter(), kPickFileTitle, a.Value, std::move(cancel));
    } catch (const platform::NoFilePickerAvailable&) {
      throw std::runtime_error("pickLocalFile: no file picker available");
    }
    schema::PickLocalFileResult result;
    if (!picked) {
      result.Cancelled = true;
      return result;
    }
    result.Path = *picked;
    // In "/home/me/a.pdf" the last slash is at index 8, so the name is "a.pdf"; a path without a
    // slash is its own name.
    const auto slash = picked->find_last_of('/');
    result.FileName = slash == std::string::npos ? *picked : picked->substr(slash + 1);
    return result;
  });

  ops.Unary<schema::StringArg>("pickFolder", [picker = c.folder_picker](const schema::StringArg& a,
                                                                        std::stop_token cancel) {
    std::optional<std::string> picked;
    try {
      picked = picker->PickAsync(IsBlank(a.Value) ? std::string(kPickFolderTitle) : a.Value, std::move(cancel));
    } catch (const platform::NoFolderPickerAvailable&) {
      throw std::runtime_error("pickFolder: no folder picker available");
    }
    schema::PickFolderResult result;
    result.Cancelled = !picked;
    result.Path = picked.value_or("");
    return result;
  });
}

}  // namespace orv::service
