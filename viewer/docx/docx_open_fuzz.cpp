// Arbitrary bytes as a .docx file, opened in memory and on demand: an open either fails with a content error or
// gives a document whose every window of blocks and of notes renders (a window may stop on a content error of the
// body scan); each block that fails to render is the placeholder, and only such blocks are; the file is never left
// open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_document_index_policy.h"
#include "viewer/docx/docx_windowed_document.h"

namespace {

using namespace orv::viewer;

void Require(bool ok) {
  if (!ok) std::abort();
}

// A folder of this process's own, made for each input and removed after it (the fuzzer may end without running
// exit handlers).
const std::filesystem::path& Folder() {
  static const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("docx_open_fuzz." + std::to_string(::getpid()));
  return folder;
}

int HandlesOn(const std::filesystem::path& path) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path && !error) ++n;
  }
  return n;
}

std::set<std::int32_t>& Failed() {
  static std::set<std::int32_t> failed;
  return failed;
}

template <class Operation>
bool ContentErrorOr(Operation&& operation) {
  try {
    operation();
    return true;
  } catch (const std::exception& e) {
    Require(WordDocumentBlockRenderGuard::IsContentError(e));
    return false;
  }
}

void ReadEverything(DocxWindowedDocument& d) {
  for (std::int32_t start = 0;; start += 7) {
    std::vector<WordDocumentBlockHtml> window;
    if (!ContentErrorOr([&] { window = d.RenderBlocks(start, 7); }) || window.empty()) break;
    for (std::size_t i = 0; i < window.size(); ++i) {
      const WordDocumentBlockHtml& block = window[i];
      Require(block.BlockIndex == start + static_cast<std::int32_t>(i));
      const bool placeholder = block.Html == WordDocumentBlockRenderGuard::kPlaceholderHtml;
      Require(placeholder == Failed().contains(block.BlockIndex));
    }
  }
  for (std::int32_t start = 0;; start += 5) {
    std::vector<WordDocumentNoteHtml> notes;
    if (!ContentErrorOr([&] { notes = d.RenderNotes(start, 5); }) || notes.empty()) break;
  }
  ContentErrorOr([&] { (void)d.FindBookmark("_Toc1"); });
  (void)d.Headings();
  (void)d.Sections();
  (void)d.NoteCounts();
}

void OpenAndRead(const std::filesystem::path& file, bool on_demand) {
  WordIndexPolicy policy;
  policy.IndexFolder = (Folder() / "index").string();
  if (on_demand) {
    policy.ForcedMode = WordIndexMode::Sidecar;
    policy.IndexOnDemand = true;
  }
  std::error_code error;
  std::filesystem::remove_all(Folder() / "index", error);
  Failed().clear();
  std::unique_ptr<DocxWindowedDocument> d;
  if (ContentErrorOr([&] { d = DocxWindowedDocument::Open(file.string(), &policy, nullptr, {}); })) {
    Require(HandlesOn(file) == 0);
    ReadEverything(*d);
  }
  Require(HandlesOn(file) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const auto subscription = WordDocumentBlockRenderGuard::SubscribeBlockRenderFailed(
      [](const std::string&, std::int32_t block, const std::exception_ptr&) { Failed().insert(block); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::filesystem::create_directories(Folder());
  const std::filesystem::path file = Folder() / "input.docx";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  for (const bool on_demand : {false, true}) OpenAndRead(std::filesystem::canonical(file), on_demand);
  std::filesystem::remove_all(Folder());
  return 0;
}
