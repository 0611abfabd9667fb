// Arbitrary bytes as an OpenDocument package and as a flat file, opened as a document in memory and through an
// index: opening fails only with the invalid-data, I/O, XML and not-supported errors of the readers; every window,
// the search and a picture read answer (placeholders for unreadable blocks) and never read outside the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/errors.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/odt/odt_windowed_document.h"

namespace {

using orv::viewer::OdtWindowedDocument;
using orv::viewer::WordIndexMode;
using orv::viewer::WordIndexPolicy;

const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/orv-odt-document-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

void Exercise(const std::string& path, bool flat, const WordIndexPolicy& policy) {
  try {
    auto document = OdtWindowedDocument::Open(path, flat, &policy, nullptr, {});
    const std::int32_t count = document->BlockCount();
    for (std::int32_t start = 0; start < count && start < 400; start += 40) (void)document->RenderBlocks(start, 40);
    (void)document->Search("a", {}, 0, 200);
    (void)document->Search("a b", {.MatchCase = true, .IncludeNotes = true}, 3, 2000);
    (void)document->RenderNotes(0, 20);
    (void)document->ScanAhead(50);
    (void)document->Headings();
    (void)document->Sections();
    (void)document->FindBookmark("a");
    (void)document->ReadPicture("p:Pictures/a.png");
    (void)document->ReadPicture("b:0:0");
    (void)document->ReadPicture("f:a");
  } catch (const orv::base::InvalidDataError&) {
  } catch (const orv::base::IoError&) {
  } catch (const orv::base::XmlError&) {
  } catch (const orv::base::NotSupportedError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool limits = [] {
    orv::viewer::WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
    return true;
  }();
  (void)limits;
  const std::string path = Folder() + "/input";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  WordIndexPolicy in_memory;
  in_memory.IndexFolder = Folder() + "/cache";
  WordIndexPolicy indexed = in_memory;
  indexed.ForcedMode = WordIndexMode::Sidecar;
  WordIndexPolicy on_demand = indexed;
  on_demand.IndexOnDemand = true;
  for (const bool flat : {false, true}) {
    Exercise(path, flat, in_memory);
    Exercise(path, flat, indexed);
    Exercise(path, flat, indexed);  // from the index just saved
    std::filesystem::remove_all(Folder() + "/cache");
    Exercise(path, flat, on_demand);
  }
  return 0;
}
