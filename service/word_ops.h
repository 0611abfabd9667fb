#pragma once
// "exportToWord", "pasteIntoWord" and "cancelWordExport" over the Word document exporter, and the Word automation
// objects that the composition root makes once: the platform bindings, the Word operations, the gate and the
// exporter (released in reverse order).
#include <memory>

#include "platform/com/com_platform.h"
#include "service/operation_table.h"
#include "word/aot_word_converter.h"
#include "word/aot_word_paste.h"
#include "word/word_document_exporter.h"

namespace orv::service {

struct WordAutomation {
  // export_root: where export pages go (a private folder of the user's when not given).
  explicit WordAutomation(std::optional<std::filesystem::path> export_root = std::nullopt);
  platform::com::LinuxComPlatform com;
  platform::com::LinuxProcesses processes;
  word::AotWordConverter converter;
  word::AotWordPaste paste{converter};
  word::WordDocumentExporter exporter{paste};
};

void RegisterWordOps(OperationTable& ops, std::shared_ptr<word::WordDocumentExporter> exporter);

}  // namespace orv::service
