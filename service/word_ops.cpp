#include "service/word_ops.h"


#include "schema/word_records.h"
#include "word/word_file_names.h"

namespace orv::service {

namespace {

// The exporter's text as the reply: none → Ok, exactly "cancelled" → Cancelled, any other text → Error.
template <class Result>
Result FromText(const std::optional<std::string>& text) {
  Result result;
  if (!text) {
    result.Ok = true;
  } else if (*text == "cancelled") {
    result.Cancelled = true;
  } else {
    result.Error = *text;
  }
  return result;
}

std::filesystem::path DefaultExportRoot() {
  try {
    return word::PrivateUserFolder("word-export");
  } catch (...) {
    // Reported when an export tries to write there: a name nobody can make, never one in a shared folder.
    return "/nonexistent/orvanel-word-export";
  }
}

}  // namespace

WordAutomation::WordAutomation(std::optional<std::filesystem::path> export_root)
    : converter(com, processes, export_root ? *export_root : DefaultExportRoot()) {}

void RegisterWordOps(OperationTable& ops, std::shared_ptr<word::WordDocumentExporter> exporter) {
  ops.Unary<schema::ExportToWordArgs>("exportToWord", [exporter](const schema::ExportToWordArgs& a, std::stop_token) {
    return FromText<schema::ExportToWordResult>(exporter->ExportHtmlAsNewDocumentAsync(a.Html, a.Title, a.RequestId));
  });
  ops.Unary<schema::PasteIntoWordArgs>("pasteIntoWord", [exporter](const schema::PasteIntoWordArgs& a, std::stop_token) {
    return FromText<schema::PasteIntoWordResult>(exporter->PasteClipboardAtCursorAsync(a.RequestId));
  });
  ops.Unary<schema::CancelWordExportArgs>("cancelWordExport",
                                          [exporter](const schema::CancelWordExportArgs& a, std::stop_token) {
                                            return schema::CancelWordExportResult{exporter->CancelExport(a.RequestId)};
                                          });
}

}  // namespace orv::service
