/*
 * Finds the formatting run for a file position in two steps: the bin table names a page, then the
 * boundaries at the head of that page name a run and its property block. Both bin tables are
 * loaded at construction, while pages pass through one LRU cache shared by paragraph and character
 * lookups. Paragraph lookups first try the page and run found last; character lookups go through
 * the bin table each time. ExpandHugePapx stands apart, working on a block the caller has already
 * located.
 */
#include "viewer/doc/doc_binary_formatted_disk_pages.h"

#include <algorithm>
#include <tuple>

#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_binary_property_modifiers.h"
#include "viewer/doc/doc_binary_structure_reader.h"

namespace orv::viewer {

using doc_bytes::U16;
using doc_bytes::U32;

DocBinaryFormattedDiskPages::DocBinaryFormattedDiskPages(ISeekableReadStream& word_document,
                                                         ISeekableReadStream& table_stream,
                                                         const DocBinaryFileInformationBlock& fib,
                                                         ISeekableReadStream* data_stream)
    : word_document_(word_document),
      data_stream_(data_stream),
      paragraphs_(ReadBinTable(table_stream, fib.PlcfBtePapx())),
      characters_(ReadBinTable(table_stream, fib.PlcfBteChpx())) {}

DocBinaryFormattedDiskPages::BinTable DocBinaryFormattedDiskPages::ReadBinTable(ISeekableReadStream& table_stream,
                                                                                DocBinarySpan span) {
  BinTable table;
  if (span.Lcb < 8) return table;
  const auto bytes = DocBinaryStructureReader::TryRead(table_stream, span);
  if (!bytes) return table;
  // There are n + 1 FCs followed by n page numbers, 4 bytes each. With Lcb = 28, n is 3 and the
  // page numbers start at byte 16.
  const std::size_t n = (span.Lcb - 4) / 8;
  const std::uint8_t* data = bytes->data();
  // PageIndexFor bisects the FCs, so entries outside the usable leading part are dropped.
  const int usable = DocBinaryStructureReader::SortedEntryCount(
      static_cast<int>(n), [&](int i) { return U32(data + 4 * static_cast<std::size_t>(i)); });
  table.Fcs.reserve(static_cast<std::size_t>(usable) + 1);
  table.PageNumbers.reserve(static_cast<std::size_t>(usable));
  for (int i = 0; i <= usable; ++i) table.Fcs.push_back(U32(data + 4 * static_cast<std::size_t>(i)));
  // The offset uses n rather than usable, because the page numbers follow all the stored FCs even
  // when some are dropped.
  for (int i = 0; i < usable; ++i) table.PageNumbers.push_back(U32(data + 4 * (n + 1) + 4 * static_cast<std::size_t>(i)));
  return table;
}

// The table must have at least one page, or size() - 1 wraps; callers check this first.
std::size_t DocBinaryFormattedDiskPages::PageIndexFor(const BinTable& table, std::uint32_t fc) {
  std::size_t lo = 0, hi = table.PageNumbers.size() - 1;
  while (lo < hi) {
    // Rounding up makes lo = mid advance when hi is lo + 1; rounding down would loop forever.
    // Fcs[0] is never compared, so an fc below the table lands on entry 0.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (table.Fcs[mid] > fc) hi = mid - 1;
    else lo = mid;
  }
  return lo;
}

DocBinaryFormattedDiskPages::Page DocBinaryFormattedDiskPages::PageFor(const BinTable& table, std::uint32_t fc) {
  if (table.PageNumbers.empty()) return nullptr;
  return PageAt(table, PageIndexFor(table, fc));
}

DocBinaryFormattedDiskPages::Page DocBinaryFormattedDiskPages::PageAt(const BinTable& table, std::size_t entry) {
  const std::uint32_t number = table.PageNumbers[entry] & 0x3FFFFF;
  if (auto hit = index_.find(number); hit != index_.end()) {
    // Splicing moves the node without invalidating iterators, so the one stored in index_ stays
    // good.
    cache_.splice(cache_.begin(), cache_, hit->second);
    return hit->second->first;
  }
  if (cache_.size() >= kCachedPages) {
    // The index entry goes first, as its key is read from the node about to be popped. A Run still
    // holding the evicted page keeps its bytes alive.
    index_.erase(cache_.back().second);
    cache_.pop_back();
  }
  // Zero filling makes a short read harmless to the parsing: if the last byte was not read, the
  // run count is 0 and no run is found.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(kPageSize, 0);
  DocReadFully(word_document_, static_cast<std::int64_t>(number) * kPageSize, bytes->data(), kPageSize);
  cache_.emplace_front(std::move(bytes), number);
  index_[number] = cache_.begin();
  return cache_.front().first;
}

std::pair<std::uint32_t, std::uint32_t> DocBinaryFormattedDiskPages::EntryRange(const BinTable& table,
                                                                                std::size_t entry) {
  return {entry == 0 ? 0 : table.Fcs[entry],
          entry + 1 < table.PageNumbers.size() ? table.Fcs[entry + 1] : 0xFFFFFFFF};
}

int DocBinaryFormattedDiskPages::UsableRunCount(const std::vector<std::uint8_t>& page, int entry_size) {
  // The page's last byte is its run count, capped at what fits beside the n + 1 boundaries: 507 /
  // 17 = 29 paragraph runs or 507 / 5 = 101 character runs.
  return std::min<int>(page[kPageSize - 1], 507 / (4 + entry_size));
}

int DocBinaryFormattedDiskPages::RunIndex(const std::vector<std::uint8_t>& page, int run_count, std::uint32_t fc) {
  if (run_count <= 0) return -1;
  const auto fc_at = [&](int i) { return U32(page.data() + 4 * static_cast<std::size_t>(i)); };
  // The scan is linear because boundaries in a page need not ascend; the first run containing fc
  // wins. With boundaries 100, 200, 300, an fc of 350 gives run 1 and an fc of 50 gives -1.
  for (int i = 0; i < run_count; ++i) {
    if (fc_at(i) <= fc && fc < fc_at(i + 1)) return i;
  }
  return fc_at(run_count) <= fc ? run_count - 1 : -1;
}

std::optional<DocBinaryFormattedDiskPages::Run> DocBinaryFormattedDiskPages::RunOnPage(Page page, bool paragraph,
                                                                                       int runs, int i) {
  if (i < 0) return std::nullopt;
  const std::vector<std::uint8_t>& p = *page;
  const int entry = paragraph ? kPapxEntrySize : kChpxEntrySize;
  Run run;
  run.FcStart = U32(p.data() + 4 * static_cast<std::size_t>(i));
  run.FcEnd = U32(p.data() + 4 * static_cast<std::size_t>(i + 1));
  // Entries follow the runs + 1 boundaries, and the first byte of each is the block's offset in
  // 2-byte words. For two paragraph runs they begin at bytes 12 and 25. A zero offset still
  // returns a run, with an empty block.
  const std::size_t b = p[4 * static_cast<std::size_t>(runs + 1) + static_cast<std::size_t>(entry * i)];
  if (b != 0) {
    const std::size_t at = 2 * b;  // at most 510
    std::size_t start = at + 1, length = p[at];
    if (paragraph) {
      if (p[at] != 0) {
        // A nonzero count of 5 means 9 bytes after it. A zero count defers to the next byte, where
        // 6 means 12 bytes starting one byte later.
        length = 2 * static_cast<std::size_t>(p[at]) - 1;
      } else {
        start = at + 2;
        length = 2 * static_cast<std::size_t>(p[at + 1]);
      }
    }
    // The block is cut before the run count byte. start can reach 512, past the page, which leaves
    // no room.
    const std::size_t room = start < kPageSize - 1 ? kPageSize - 1 - start : 0;
    run.Offset = start;
    run.Length = std::min(length, room);
  }
  run.Bytes = std::move(page);
  return run;
}

std::optional<DocBinaryFormattedDiskPages::Run> DocBinaryFormattedDiskPages::RunAt(const BinTable& table,
                                                                                   std::uint32_t fc, bool paragraph) {
  Page page = PageFor(table, fc);
  if (!page) return std::nullopt;
  const int runs = UsableRunCount(*page, paragraph ? kPapxEntrySize : kChpxEntrySize);
  const int i = RunIndex(*page, runs, fc);
  return RunOnPage(std::move(page), paragraph, runs, i);
}

std::optional<DocBinaryFormattedDiskPages::Run> DocBinaryFormattedDiskPages::ParagraphRunAt(std::uint32_t fc) {
  if (!paragraph_page_ || fc < paragraph_page_->From || fc >= paragraph_page_->To) {
    if (paragraphs_.PageNumbers.empty()) return std::nullopt;
    const std::size_t entry = PageIndexFor(paragraphs_, fc);
    ParagraphPage page;
    std::tie(page.From, page.To) = EntryRange(paragraphs_, entry);
    page.Bytes = PageAt(paragraphs_, entry);
    page.Runs = UsableRunCount(*page.Bytes, kPapxEntrySize);
    // One pair of equal or falling boundaries is enough to turn off both the bisection and the
    // reuse of Last for this page.
    page.Ascending = true;
    for (int i = 0; i < page.Runs && page.Ascending; ++i) {
      page.Ascending = U32(page.Bytes->data() + 4 * static_cast<std::size_t>(i)) <
                       U32(page.Bytes->data() + 4 * static_cast<std::size_t>(i + 1));
    }
    paragraph_page_ = std::move(page);
  }
  ParagraphPage& page = *paragraph_page_;
  // On a page that does not ascend, an earlier run could also contain fc and RunIndex would choose
  // it, so Last is trusted only on ascending pages.
  if (page.Last && page.Ascending && fc >= page.Last->FcStart && fc < page.Last->FcEnd) return page.Last;
  int i = -1;
  if (page.Ascending && page.Runs > 0) {
    // The boundaries ascend: as RunIndex finds, the run whose start is the last boundary at most fc (the last
    // run past the end, none before the start), by bisection.
    const std::uint8_t* fcs = page.Bytes->data();
    int lo = 0, hi = page.Runs + 1;  // the first boundary above fc
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (U32(fcs + 4 * static_cast<std::size_t>(mid)) <= fc) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    // With boundaries 100, 200, 300 and two runs, fc = 250 ends at lo = 2 and gives run 1; fc =
    // 350 ends at lo = 3, which the min brings back to run 1.
    i = lo == 0 ? -1 : std::min(lo, page.Runs) - 1;
  } else {
    i = RunIndex(*page.Bytes, page.Runs, fc);
  }
  // The page pointer is copied, not moved, since paragraph_page_ needs it for the next lookup.
  // When no run is found, Last is emptied.
  page.Last = RunOnPage(page.Bytes, true, page.Runs, i);
  return page.Last;
}

std::optional<DocBinaryFormattedDiskPages::Run> DocBinaryFormattedDiskPages::CharacterRunAt(std::uint32_t fc) {
  return RunAt(characters_, fc, false);
}

DocBinaryFormattedDiskPages::Group DocBinaryFormattedDiskPages::ExpandHugePapx(Group group) {
  if (data_stream_ == nullptr || !group.Bytes) return group;
  DocBinaryPropertyModifiers::Sprms sprms(group.Bytes->data(), group.Bytes->size(), group.Offset, group.Length);
  DocBinarySprm sprm;
  while (sprms.Next(sprm)) {
    // The first matching sprm decides the result, and the group read from the stream is not itself
    // expanded again.
    if (sprm.Opcode != DocBinaryPropertyModifiers::kSprmPHugePapx) continue;
    // The offset is a file value: compared in 64 bits, so that fc + 2 cannot wrap.
    const std::int64_t fc = U32(group.Bytes->data() + sprm.OperandOffset);
    if (data_stream_->Length() < fc + 2) return group;
    std::uint8_t count[2];
    if (DocReadFully(*data_stream_, fc, count, 2) < 2) return group;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(U16(count));
    // The buffer shrinks to the bytes actually read, so a group cut off by the end of the stream
    // is returned shortened.
    bytes->resize(DocReadFully(*data_stream_, fc + 2, bytes->data(), bytes->size()));
    const std::size_t read = bytes->size();
    return {std::move(bytes), 0, read};
  }
  return group;
}

}  // namespace orv::viewer
