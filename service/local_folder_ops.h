#pragma once
// The folder browser's operations: "listLocalFolder" (visible sub-folders and openable files with their Torat
// Emet titles), and the desktop dialogs "pickLocalFile" (titled "פתח קובץ", opening in the given folder, with the
// documents filter and "all files") and "pickFolder" (titled by Value, or "בחר תיקייה" when it is blank). A
// cancelled dialog answers Cancelled; with no dialog program the answer is an error envelope.
#include <memory>

#include "core/localfiles/torat_emet_names.h"
#include "platform/file_picker.h"
#include "service/operation_table.h"

namespace orv::service {

struct LocalFolderOpsCollaborators {
  std::shared_ptr<const platform::NativeFilePicker> file_picker;
  std::shared_ptr<const platform::NativeFolderPicker> folder_picker;
  std::shared_ptr<const localfiles::ToratEmetNames> names;  // the built-in table when empty
};

void RegisterLocalFolderOps(OperationTable& ops, LocalFolderOpsCollaborators collaborators);

}  // namespace orv::service
