#pragma once
// Writes real Word 97–2003 (.doc) files for tests and benchmarks: main text split into 8-bit and 16-bit pieces,
// footnotes, endnotes, text boxes and bookmarks, in a compound file. Later layers add their structures through
// table_extras (FIB pair index → bytes placed in the table stream) and extra_streams.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/doc/compound_file_writer.h"
#include "testing/doc/doc_structures.h"

namespace orv::testing {

class DocWriter {
 public:
  struct Note {
    std::int32_t reference_cp = 0;
    std::u16string text;
    bool automatic = true;
  };
  struct Bookmark {
    std::u16string name;
    std::int32_t start = 0;
    std::int32_t end = 0;
  };
  enum class PieceMode { Auto, AllUnicode };
  struct Streams {
    std::vector<std::uint8_t> word_document;
    std::vector<std::uint8_t> table;
    DocFib fib;
  };

  // Appends a paragraph (its mark is added).
  void AddParagraph(std::u16string_view text);
  // Appends text to the main story as it is.
  void AddText(std::u16string_view text) { main_.append(text); }
  // A note whose reference mark (U+0002 for automatic numbering, else the mark given) is appended to the main text
  // here.
  void AddFootnote(std::u16string_view text, std::u16string_view custom_mark = {});
  void AddEndnote(std::u16string_view text, std::u16string_view custom_mark = {});
  void AddBookmark(std::u16string_view name, std::int32_t start, std::int32_t end);
  // A text-box story (its final paragraph mark is added); story numbers count from 1 in this order.
  void AddTextBox(std::u16string_view text);

  std::int32_t MainLength() const { return static_cast<std::int32_t>(main_.size()); }
  const std::u16string& MainText() const { return main_; }

  // Pieces of at most this many characters (Auto: 8-bit where every character has a byte, else 16-bit).
  std::size_t piece_chars = 1 << 20;
  PieceMode piece_mode = PieceMode::Auto;
  bool table_is_1table = true;
  // fComplex: readers that otherwise take the text as one run from fcMin go through the piece table.
  bool complex = true;
  CompoundFileOptions container;
  std::map<int, std::vector<std::uint8_t>> table_extras;
  std::map<std::string, std::vector<std::uint8_t>> extra_streams;
  // Called with the built streams before the FIB is written into the WordDocument stream: may append to either
  // stream (formatted disk pages, pictures) and set FIB values and pairs.
  std::function<void(Streams&)> extend;

  Streams BuildStreams() const;
  std::vector<std::uint8_t> Build() const;
  void WriteFile(const std::filesystem::path& path) const;

 private:
  std::u16string main_;
  std::vector<Note> footnotes_;
  std::vector<Note> endnotes_;
  std::vector<std::u16string> text_boxes_;
  std::vector<Bookmark> bookmarks_;
};

// The byte that 8-bit .doc text uses for the character, or −1 when there is none.
int DocCompressedByteOf(char16_t c);

}  // namespace orv::testing
