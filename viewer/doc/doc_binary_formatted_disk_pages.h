#pragma once
// The direct formatting of a .doc's paragraphs and runs: the bin tables (PlcBtePapx, PlcBteChpx) locate 512-byte
// formatted disk pages of the WordDocument stream; a lookup by FC gives the run sharing one property block and
// where the block lies in its page. Pages are read on demand into a 512-page LRU cache; the page of the last
// paragraph run stays at hand for the next. Used under the document's lock: the caches are not synchronised.
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/doc/doc_binary_file_information_block.h"

namespace orv::viewer {

class DocBinaryFormattedDiskPages {
 public:
  using Page = std::shared_ptr<const std::vector<std::uint8_t>>;
  struct Run {
    Page Bytes;  // the whole 512-byte page; never changed, so it may be kept
    std::uint32_t FcStart = 0;
    std::uint32_t FcEnd = 0;
    std::size_t Offset = 0;  // of the property block in the page; 0 and 0 for a run without one
    std::size_t Length = 0;
  };
  struct Group {
    std::shared_ptr<const std::vector<std::uint8_t>> Bytes;
    std::size_t Offset = 0;
    std::size_t Length = 0;
  };
  struct BinTable {
    std::vector<std::uint32_t> Fcs;
    std::vector<std::uint32_t> PageNumbers;
  };

  static constexpr std::size_t kPageSize = 512;
  static constexpr std::size_t kCachedPages = 512;
  static constexpr int kPapxEntrySize = 13, kChpxEntrySize = 1;

  // data_stream may be null. The streams stay the caller's.
  DocBinaryFormattedDiskPages(ISeekableReadStream& word_document, ISeekableReadStream& table_stream,
                              const DocBinaryFileInformationBlock& fib, ISeekableReadStream* data_stream);

  std::optional<Run> ParagraphRunAt(std::uint32_t fc);
  std::optional<Run> CharacterRunAt(std::uint32_t fc);
  // The sprms of a PAPX block (after its istd) with a sprmPHugePapx reference replaced by the group stored in the
  // Data stream; the group unchanged when there is none or it lies outside the stream.
  Group ExpandHugePapx(Group group);

  static int UsableRunCount(const std::vector<std::uint8_t>& page, int entry_size);
  static int RunIndex(const std::vector<std::uint8_t>& page, int run_count, std::uint32_t fc);
  static BinTable ReadBinTable(ISeekableReadStream& table_stream, DocBinarySpan span);
  Page PageFor(const BinTable& table, std::uint32_t fc);
  Page PageAt(const BinTable& table, std::size_t entry);

  std::size_t CachedPageCount() const { return cache_.size(); }
  bool IsCached(std::uint32_t page_number) const { return index_.contains(page_number); }

 private:
  std::optional<Run> RunAt(const BinTable& table, std::uint32_t fc, bool paragraph);
  // The bin-table entry whose page holds fc (the first below the table, the last past it).
  static std::size_t PageIndexFor(const BinTable& table, std::uint32_t fc);

  static std::optional<Run> RunOnPage(Page page, bool paragraph, int runs, int index);
  // The FCs [From, To) for which the bin table names its entry (the first takes what lies before it, the last what
  // lies after).
  static std::pair<std::uint32_t, std::uint32_t> EntryRange(const BinTable& table, std::size_t entry);

  // The page of the last paragraph run found, for the FCs [From, To) that find it again: the block scanner and the
  // renderer ask for the paragraphs in order, most on the page of the one before, so neither the bin table nor the
  // page cache is searched again, and on a page whose runs ascend the run is found by bisection.
  struct ParagraphPage {
    std::uint32_t From = 0, To = 0;
    Page Bytes;
    int Runs = 0;
    bool Ascending = false;
    // The last run found on it, which every FC of its range finds again on an ascending page (the renderer and
    // the scanner ask for a paragraph's run more than once in a row).
    std::optional<Run> Last;
  };
  std::optional<ParagraphPage> paragraph_page_;

  ISeekableReadStream& word_document_;
  ISeekableReadStream* data_stream_;
  BinTable paragraphs_;
  BinTable characters_;
  std::list<std::pair<Page, std::uint32_t>> cache_;  // front: most recently used
  std::unordered_map<std::uint32_t, std::list<std::pair<Page, std::uint32_t>>::iterator> index_;
};

}  // namespace orv::viewer
