/*
 * Pairs the names of a string table with start and end CPs from two position tables, then answers
 * lookups on the result. Read joins the three by index, drops unusable entries, sorts by start and
 * stores parallel arrays, so one index addresses a bookmark's name, start and end. StartOf goes
 * through a dictionary built on first use; RangeOf takes that start, finds its first index by
 * binary search and walks the bookmarks sharing it. Both the search and the walk rely on ascending
 * starts.
 */
#include "viewer/doc/doc_binary_bookmarks.h"

#include <algorithm>
#include <numeric>

#include "base/utf.h"
#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_binary_text_decoder.h"

namespace orv::viewer {
namespace {

using doc_bytes::I32;
using doc_bytes::U16;

}  // namespace

// Nothing is checked or sorted here: the three vectors must have equal lengths, and starts must
// ascend for FirstAtOrAfter to work.
DocBinaryBookmarks::DocBinaryBookmarks(std::vector<std::string> names, std::vector<std::int32_t> starts,
                                       std::vector<std::int32_t> ends)
    : names_(std::move(names)), starts_(std::move(starts)), ends_(std::move(ends)) {}

std::shared_ptr<const DocBinaryBookmarks> DocBinaryBookmarks::Empty() {
  static const std::shared_ptr<const DocBinaryBookmarks> empty =
      std::make_shared<DocBinaryBookmarks>(std::vector<std::string>{}, std::vector<std::int32_t>{},
                                           std::vector<std::int32_t>{});
  return empty;
}

// A count of 0xFFFF marks the extended form, whose real count and extra size follow and whose
// entries begin at byte 6; otherwise they begin at byte 4. For the bytes 1,0,0,0,2,65,66 the count
// is 1, extra is 0, and the one string has the two characters at bytes 5 and 6.
std::vector<std::string> DocBinaryBookmarks::ReadStringTable(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> strings;
  const std::size_t size = bytes.size();
  if (size < 4) return strings;
  const std::uint8_t* b = bytes.data();
  std::size_t count = U16(b);
  const bool extended = count == 0xFFFF;
  std::size_t extra = 0, p = 0;
  if (extended) {
    if (size < 6) return strings;
    count = U16(b + 2);
    extra = U16(b + 4);
    p = 6;
  } else {
    extra = U16(b + 2);
    p = 4;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (extended) {
      if (p + 2 > size) break;
      const std::size_t c = U16(b + p);
      if (p + 2 + 2 * c > size) break;
      std::u16string s(c, u'\0');
      for (std::size_t k = 0; k < c; ++k) s[k] = static_cast<char16_t>(U16(b + p + 2 + 2 * k));
      strings.push_back(base::Utf16ToUtf8(s));
      p += 2 + 2 * c;
    } else {
      if (p + 1 > size) break;
      const std::size_t c = b[p];
      if (p + 1 + c > size) break;
      std::u16string s(c, u'\0');
      for (std::size_t k = 0; k < c; ++k) s[k] = DocBinaryTextDecoder::DecodeCompressed(b[p + 1 + k]);
      strings.push_back(base::Utf16ToUtf8(s));
      p += 1 + c;
    }
    // Each string is followed by extra bytes of data that are skipped. If that moves p past the
    // end, the next bounds check stops the loop.
    p += extra;
  }
  return strings;
}

std::shared_ptr<const DocBinaryBookmarks> DocBinaryBookmarks::Read(ISeekableReadStream& table_stream,
                                                                   const DocBinaryFileInformationBlock& fib) {
  const DocBinarySpan sttb_span = fib.SttbfBkmk(), bkf_span = fib.PlcfBkf(), bkl_span = fib.PlcfBkl();
  if (sttb_span.Lcb < 6 || bkf_span.Lcb < 12) return Empty();
  const auto sttb = DocBinaryStructureReader::TryRead(table_stream, sttb_span);
  const auto bkf = DocBinaryStructureReader::TryRead(table_stream, bkf_span);
  if (!sttb || !bkf) return Empty();
  const std::vector<std::string> all_names = ReadStringTable(*sttb);
  // With k entries the table holds k + 1 four-byte CPs and k four-byte records: 20 bytes give (20
  // - 4) / 8 = 2. Taking the smaller of k and the name count keeps both reads in bounds when they
  // disagree.
  const std::size_t k = (bkf->size() - 4) / 8;
  const std::size_t n = std::min(k, all_names.size());
  std::optional<std::vector<std::uint8_t>> bkl;
  if (bkl_span.Lcb >= 4) bkl = DocBinaryStructureReader::TryRead(table_stream, bkl_span);

  // Holds a bookmark's three values together so that sorting cannot separate them.
  struct Entry {
    std::string name;
    std::int32_t start, end;
  };
  std::vector<Entry> kept;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t start = I32(bkf->data() + 4 * i);
    if (start < 0) continue;
    const std::string& name = all_names[i];
    if (name.empty() || name.rfind("_GoBack", 0) == 0) continue;
    // Stays -1 when the end table is absent or too short for the index; the bookmark is still kept
    // for its start.
    std::int32_t end = -1;
    // Records begin after the k + 1 CPs: for k = 2 and i = 1, at 12 + 4 = 16. The record's first
    // two bytes index the end table, whose order may differ from that of the starts.
    const std::size_t bkf_at = 4 * (k + 1) + 4 * i;
    if (bkf_at + 2 <= bkf->size() && bkl) {
      const std::size_t ibkl = U16(bkf->data() + bkf_at);
      if (bkl->size() >= 4 * ibkl + 4) end = I32(bkl->data() + 4 * ibkl);
    }
    kept.push_back({name, start, end});
  }
  if (kept.empty()) return Empty();
  // Stable, so bookmarks with equal starts keep their file order, which decides the one RangeOf
  // meets first.
  std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });
  std::vector<std::string> names;
  std::vector<std::int32_t> starts, ends;
  for (Entry& e : kept) {
    names.push_back(std::move(e.name));
    starts.push_back(e.start);
    ends.push_back(e.end);
  }
  return std::make_shared<DocBinaryBookmarks>(std::move(names), std::move(starts), std::move(ends));
}

// End stays 0 in this answer, whatever the bookmark's end is; RangeOf supplies it.
DocBinaryBookmarks::Lookup DocBinaryBookmarks::StartOf(std::string_view name) const {
  std::call_once(dictionary_once_, [this] {
    dictionary_.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) {
      auto [it, inserted] = dictionary_.emplace(names_[i], starts_[i]);
      // The constructor accepts starts in whatever order, so the minimum is taken explicitly for a
      // repeated name.
      if (!inserted) it->second = std::min(it->second, starts_[i]);
    }
  });
  const auto it = dictionary_.find(std::string(name));
  if (it == dictionary_.end()) return {};
  return {true, it->second, 0};
}

DocBinaryBookmarks::Lookup DocBinaryBookmarks::RangeOf(std::string_view name) const {
  const Lookup start = StartOf(name);
  if (!start.Found) return {};
  // Matching the start as well as the name picks the end that belongs to the smallest start when a
  // name is repeated.
  for (std::size_t i = FirstAtOrAfter(start.Start); i < names_.size() && starts_[i] == start.Start; ++i) {
    if (names_[i] == name) return {true, start.Start, ends_[i]};
  }
  return {};
}

std::size_t DocBinaryBookmarks::FirstAtOrAfter(std::int32_t cp) const {
  return static_cast<std::size_t>(std::lower_bound(starts_.begin(), starts_.end(), cp) - starts_.begin());
}

}  // namespace orv::viewer
