// Arbitrary bytes as a .doc opened as a windowed document, in memory and through its index file (written, then read
// back by a second open): opening fails only with the invalid-data, I/O and not-supported errors of the readers;
// every window, every note, every picture of the rendered HTML, the headings, sections, a bookmark and a search
// answer (placeholders for unreadable blocks) and never read outside the input.
//   byte 0 even: the rest is the file itself;
//   byte 0 odd: bytes 1–4 the WordDocument stream's length (little-endian), then the WordDocument stream and the
//   table stream (the rest), written into a valid container whose Data stream is the table stream again.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "testing/doc/compound_file_writer.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/doc/doc_binary_windowed_document.h"

namespace {

using orv::viewer::DocBinaryWindowedDocument;
using orv::viewer::WordIndexMode;
using orv::viewer::WordIndexPolicy;

constexpr std::int32_t kMostBlocks = 400;
constexpr std::int32_t kWindow = 40;
constexpr std::int32_t kMostNotes = 64;
constexpr int kMostPictures = 32;

const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/orv-doc-document-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

void ReadPictures(DocBinaryWindowedDocument& document, const std::string& html, int& pictures) {
  static constexpr std::string_view kAttribute = "data-word-picture=\"";
  for (std::size_t at = html.find(kAttribute); at != std::string::npos && pictures < kMostPictures;
       at = html.find(kAttribute, at + 1)) {
    const std::size_t start = at + kAttribute.size();
    const std::size_t end = html.find('"', start);
    if (end == std::string::npos) break;
    (void)document.ReadPicture(html.substr(start, end - start));
    ++pictures;
  }
}

void Exercise(const std::string& path, const WordIndexPolicy& policy) {
  try {
    auto document = DocBinaryWindowedDocument::Open(path, &policy, nullptr, {});
    const std::int32_t count = std::min(document->BlockCount(), kMostBlocks);
    int pictures = 0;
    for (std::int32_t start = 0; start < count; start += kWindow) {
      for (const auto& block : document->RenderBlocks(start, kWindow)) ReadPictures(*document, block.Html, pictures);
    }
    const auto [footnotes, endnotes] = document->NoteCounts();
    const std::int32_t notes = std::min(footnotes + endnotes, kMostNotes);
    for (const auto& note : document->RenderNotes(0, notes)) ReadPictures(*document, note.Html, pictures);
    (void)document->NoteReferences();
    (void)document->Search("a", {}, 0, kMostBlocks);
    (void)document->Headings();
    (void)document->Sections();
    (void)document->FindBookmark("a");
    (void)document->ReadPicture("0");
    (void)document->ReadPicture("s1025");
    (void)document->ReadPicture("sf0");
  } catch (const orv::base::InvalidDataError&) {
  } catch (const orv::base::IoError&) {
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
  if (size < 1) return 0;
  std::vector<std::uint8_t> file;
  if (data[0] % 2 == 0) {
    file.assign(data + 1, data + size);
  } else {
    if (size < 5) return 0;
    const std::size_t split = std::min<std::size_t>(
        size - 5, data[1] | (data[2] << 8) | (data[3] << 16) | (static_cast<std::size_t>(data[4]) << 24));
    std::vector<std::uint8_t> word_document(data + 5, data + 5 + split), table(data + 5 + split, data + size);
    orv::testing::CompoundFileWriter writer;
    writer.AddStream("WordDocument", std::move(word_document));
    writer.AddStream("1Table", table);
    writer.AddStream("0Table", table);
    writer.AddStream("Data", std::move(table));
    file = writer.Build().bytes;
  }
  const std::string path = Folder() + "/input.doc";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  WordIndexPolicy in_memory;
  in_memory.IndexFolder = Folder() + "/cache";
  in_memory.ForcedMode = WordIndexMode::InMemory;
  WordIndexPolicy indexed = in_memory;
  indexed.ForcedMode = WordIndexMode::Sidecar;
  Exercise(path, in_memory);
  Exercise(path, indexed);  // builds and writes the index file
  Exercise(path, indexed);  // loads it
  return 0;
}
