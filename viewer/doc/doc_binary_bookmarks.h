#pragma once
// The bookmarks of a .doc (SttbfBkmk, PlcfBkf, PlcfBkl): names with their start and end CPs, sorted by start.
// Word's hidden "_GoBack" bookmarks are left out. Immutable but for the name dictionary, which the first lookup
// builds once (safe from any thread).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/doc/doc_binary_file_information_block.h"

namespace orv::viewer {

class DocBinaryBookmarks {
 public:
  struct Lookup {
    bool Found = false;
    std::int32_t Start = 0;
    std::int32_t End = 0;
    bool operator==(const Lookup&) const = default;
  };

  DocBinaryBookmarks(std::vector<std::string> names, std::vector<std::int32_t> starts,
                     std::vector<std::int32_t> ends);
  DocBinaryBookmarks(const DocBinaryBookmarks&) = delete;
  DocBinaryBookmarks& operator=(const DocBinaryBookmarks&) = delete;

  // The document's bookmarks, or the shared empty instance when it has none that can be read.
  static std::shared_ptr<const DocBinaryBookmarks> Read(ISeekableReadStream& table_stream,
                                                        const DocBinaryFileInformationBlock& fib);
  static std::shared_ptr<const DocBinaryBookmarks> Empty();
  // The strings of an STTB (plain 8-bit or extended UTF-16), as UTF-8; stops at the first that runs past the end.
  static std::vector<std::string> ReadStringTable(const std::vector<std::uint8_t>& bytes);

  // Ordinal lookup; a name that occurs twice answers with its smallest start. End is −1 when unknown.
  Lookup StartOf(std::string_view name) const;
  Lookup RangeOf(std::string_view name) const;
  // The index of the first bookmark whose start ≥ cp (the count when none).
  std::size_t FirstAtOrAfter(std::int32_t cp) const;

  const std::vector<std::string>& Names() const { return names_; }
  const std::vector<std::int32_t>& Starts() const { return starts_; }
  const std::vector<std::int32_t>& Ends() const { return ends_; }

 private:
  std::vector<std::string> names_;
  std::vector<std::int32_t> starts_;
  std::vector<std::int32_t> ends_;
  mutable std::once_flag dictionary_once_;
  mutable std::unordered_map<std::string, std::int32_t> dictionary_;
};

}  // namespace orv::viewer
