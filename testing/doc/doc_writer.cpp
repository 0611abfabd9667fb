/*
 * Collects text, notes, boxes and bookmarks as UTF-16, then lays them out as the two main streams
 * of a .doc file in a compound file. The add calls append to the main text or to lists, so a
 * position taken from MainLength stays valid. BuildStreams joins the stories, cuts the text into
 * pieces, fills the table stream and writes the file information block last, once the offsets are
 * known. Build wraps the streams in the container, and WriteFile saves the result.
 */
#include "testing/doc/doc_writer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace orv::testing {
namespace {

// Characters of the bytes 0x80 to 0x9F, by index: entry 18 is U+2019, so its byte is 0x92. Entries
// such as 0x0081 stand for themselves.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The FIB has to fit below this offset: with 93 pairs it takes 154 + 744 + 2 = 900 of the 1024
// bytes, and 108 pairs still fit.
constexpr std::uint32_t kTextStart = 0x400;

// The reference CPs ascend without sorting, because each was taken from a main text that only
// grows.
std::vector<std::uint8_t> NotePlcRef(const std::vector<DocWriter::Note>& notes, std::int32_t end_cp) {
  std::vector<std::int32_t> cps;
  std::vector<std::vector<std::uint8_t>> frds;
  for (const auto& n : notes) {
    cps.push_back(n.reference_cp);
    frds.push_back(Le16(n.automatic ? 1 : 0));
  }
  cps.push_back(end_cp);
  return BuildPlc(cps, frds);
}

}  // namespace

// U+0080 gives −1, as its byte belongs to U+20AC.
int DocCompressedByteOf(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == c) return 0x80 + i;
  }
  return -1;
}

void DocWriter::AddParagraph(std::u16string_view text) {
  main_.append(text);
  main_.push_back(u'\r');
}

void DocWriter::AddFootnote(std::u16string_view text, std::u16string_view custom_mark) {
  // The position is taken before the mark is appended, so it is the CP of the mark itself. Of a
  // custom mark the first character alone is used.
  footnotes_.push_back({MainLength(), std::u16string(text), custom_mark.empty()});
  main_.append(custom_mark.empty() ? std::u16string_view(u"\u0002") : custom_mark.substr(0, 1));
}

void DocWriter::AddEndnote(std::u16string_view text, std::u16string_view custom_mark) {
  endnotes_.push_back({MainLength(), std::u16string(text), custom_mark.empty()});
  main_.append(custom_mark.empty() ? std::u16string_view(u"\u0002") : custom_mark.substr(0, 1));
}

void DocWriter::AddBookmark(std::u16string_view name, std::int32_t start, std::int32_t end) {
  bookmarks_.push_back({std::u16string(name), start, end});
}

void DocWriter::AddTextBox(std::u16string_view text) { text_boxes_.emplace_back(text); }

DocWriter::Streams DocWriter::BuildStreams() const {
  // The stories one after another: main text, footnotes, endnotes, text boxes; each note or box ends with a
  // paragraph mark, and a final mark follows the last story when there is any besides the main text.
  std::u16string all = main_;
  // Appends one story and returns its length; n notes give n + 2 starts, counted from the story's
  // own beginning. One automatic note "ab" adds five characters, with starts 0, 4 and 5. Without
  // notes the starts stay empty and the length is 0.
  auto story = [&](const std::vector<Note>& notes, std::vector<std::int32_t>& starts) {
    const std::size_t begin = all.size();
    for (const Note& n : notes) {
      starts.push_back(static_cast<std::int32_t>(all.size() - begin));
      // Note does not keep a custom mark, so it is read back from the main text at the reference.
      all.push_back(n.automatic ? u'\u0002' : main_[static_cast<std::size_t>(n.reference_cp)]);
      all.append(n.text);
      all.push_back(u'\r');
    }
    if (!notes.empty()) {
      starts.push_back(static_cast<std::int32_t>(all.size() - begin));
      all.push_back(u'\r');  // the story's guard mark
      starts.push_back(static_cast<std::int32_t>(all.size() - begin));
    }
    return static_cast<std::int32_t>(all.size() - begin);
  };
  std::vector<std::int32_t> ftn_starts, edn_starts, box_starts;
  const std::int32_t ccp_ftn = story(footnotes_, ftn_starts);
  const std::int32_t ccp_edn = story(endnotes_, edn_starts);
  // Boxes have no leading mark and no guard mark, so n boxes give n + 1 starts: "ab" and "c" give
  // 0, 3 and 5.
  const std::size_t boxes_begin = all.size();
  for (const auto& t : text_boxes_) {
    box_starts.push_back(static_cast<std::int32_t>(all.size() - boxes_begin));
    all.append(t);
    all.push_back(u'\r');
  }
  if (!text_boxes_.empty()) box_starts.push_back(static_cast<std::int32_t>(all.size() - boxes_begin));
  const std::int32_t ccp_txbx = static_cast<std::int32_t>(all.size() - boxes_begin);
  // This mark is counted in none of the ccp lengths.
  if (all.size() > main_.size()) all.push_back(u'\r');

  Streams out;
  DocFib& fib = out.fib;
  fib.flags = static_cast<std::uint16_t>(0x1000 | (table_is_1table ? 0x0200 : 0) | (complex ? 0x0004 : 0));
  fib.ccp_text = MainLength();
  fib.ccp_ftn = ccp_ftn;
  fib.ccp_edn = ccp_edn;
  fib.ccp_txbx = ccp_txbx;

  // WordDocument: the FIB, then the text from 0x400 in pieces.
  std::vector<std::uint8_t>& wd = out.word_document;
  wd.assign(kTextStart, 0);
  std::vector<std::int32_t> cps{0};
  std::vector<DocPcd> pcds;
  std::size_t i = 0;
  while (i < all.size()) {
    // The first character fixes the kind of the piece, which runs until the kind changes or
    // piece_chars is reached. The characters a, U+05D0, b give pieces at bytes 0x400, 0x401 and
    // 0x403 with CPs 0, 1, 2, 3. The loop advances only if piece_chars is at least 1.
    const bool compressed = piece_mode == PieceMode::Auto && DocCompressedByteOf(all[i]) >= 0;
    std::size_t j = i;
    while (j < all.size() && j - i < piece_chars && (DocCompressedByteOf(all[j]) >= 0) == compressed) ++j;
    // The scan above stops at a character that has an 8-bit form, so here the end is set again by
    // length alone.
    if (piece_mode == PieceMode::AllUnicode) {
      j = std::min(all.size(), i + piece_chars);
    }
    const std::uint32_t fc = static_cast<std::uint32_t>(wd.size());
    if (compressed) {
      for (std::size_t k = i; k < j; ++k) wd.push_back(static_cast<std::uint8_t>(DocCompressedByteOf(all[k])));
      pcds.push_back(DocPcd::Compressed(fc));
    } else {
      for (std::size_t k = i; k < j; ++k) Append(wd, Le16(all[k]));
      pcds.push_back(DocPcd::Unicode(fc));
    }
    cps.push_back(static_cast<std::int32_t>(j));
    i = j;
  }
  // An empty document still gets one piece, with the CPs 0 and 0.
  if (pcds.empty()) {
    pcds.push_back(DocPcd::Compressed(kTextStart));
    cps.push_back(0);
  }
  fib.fc_min = kTextStart;
  fib.fc_mac = static_cast<std::uint32_t>(wd.size());

  // Table stream.
  std::vector<std::uint8_t>& table = out.table;
  // The offset must be read before the bytes are appended. Placing an index again points its pair
  // at the new bytes, which lets table_extras replace a structure built here.
  auto place = [&](int index, const std::vector<std::uint8_t>& bytes) {
    fib.pairs[index] = {static_cast<std::uint32_t>(table.size()), static_cast<std::uint32_t>(bytes.size())};
    Append(table, bytes);
  };
  place(kFibClx, BuildClx({}, cps, pcds));
  if (!footnotes_.empty()) {
    place(kFibPlcffndRef, NotePlcRef(footnotes_, fib.ccp_text));
    place(kFibPlcffndTxt, BuildPlc(ftn_starts));
  }
  if (!endnotes_.empty()) {
    place(kFibPlcfendRef, NotePlcRef(endnotes_, fib.ccp_text));
    place(kFibPlcfendTxt, BuildPlc(edn_starts));
  }
  if (!text_boxes_.empty()) {
    std::vector<std::vector<std::uint8_t>> entries;
    for (std::size_t k = 0; k < text_boxes_.size(); ++k) entries.push_back(BuildFtxbxs(false, 1 + static_cast<std::int32_t>(k)));
    place(kFibPlcftxbxTxt, BuildPlc(box_starts, entries));
    std::vector<std::vector<std::uint8_t>> breaks;
    for (std::size_t k = 0; k + 1 < box_starts.size(); ++k) breaks.push_back(std::vector<std::uint8_t>(6, 0));
    place(kFibPlcfTxbxBkd, BuildPlc(box_starts, breaks));
  }
  if (!bookmarks_.empty()) {
    // BKFs are ordered by start and BKLs by end, with ibkl linking the two. Bookmark A at 0–10 and
    // B at 2–5 give the ends 5 and 10, so ibkl is 1 for A and 0 for B.
    std::vector<Bookmark> sorted = bookmarks_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Bookmark& a, const Bookmark& b) { return a.start < b.start; });
    std::vector<std::size_t> by_end(sorted.size());
    for (std::size_t k = 0; k < by_end.size(); ++k) by_end[k] = k;
    std::stable_sort(by_end.begin(), by_end.end(), [&](std::size_t a, std::size_t b) { return sorted[a].end < sorted[b].end; });
    std::vector<std::uint16_t> ibkl(sorted.size());
    // by_end leads from end rank to bookmark; this inverts it.
    for (std::size_t k = 0; k < by_end.size(); ++k) ibkl[by_end[k]] = static_cast<std::uint16_t>(k);
    std::vector<std::u16string> names;
    std::vector<std::int32_t> starts, ends;
    std::vector<std::vector<std::uint8_t>> bkfs;
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      names.push_back(sorted[k].name);
      starts.push_back(sorted[k].start);
      bkfs.push_back(BuildBkf(ibkl[k]));
    }
    for (std::size_t k : by_end) ends.push_back(sorted[k].end);
    starts.push_back(fib.ccp_text + 1);
    ends.push_back(fib.ccp_text + 1);
    place(kFibSttbfBkmk, BuildSttb(names, true));
    place(kFibPlcfBkf, BuildPlc(starts, bkfs));
    place(kFibPlcfBkl, BuildPlc(ends));
  }
  for (const auto& [index, bytes] : table_extras) place(index, bytes);
  if (extend) extend(out);

  // Set after extend has run, so that it covers bytes appended there.
  fib.cb_mac = static_cast<std::uint32_t>(wd.size());
  const std::vector<std::uint8_t> fib_bytes = fib.Build();
  // A FIB with more pairs than fit would overwrite the start of the text.
  if (fib_bytes.size() > kTextStart) throw std::length_error("FIB larger than its room");
  std::copy(fib_bytes.begin(), fib_bytes.end(), wd.begin());
  return out;
}

std::vector<std::uint8_t> DocWriter::Build() const {
  Streams s = BuildStreams();
  CompoundFileWriter cf;
  cf.AddStream("WordDocument", std::move(s.word_document));
  // The stream name and flag 0x0200 of the FIB must agree, so both follow table_is_1table.
  cf.AddStream(table_is_1table ? "1Table" : "0Table", std::move(s.table));
  for (const auto& [name, bytes] : extra_streams) cf.AddStream(name, bytes);
  return cf.Build(container).bytes;
}

void DocWriter::WriteFile(const std::filesystem::path& path) const {
  const std::vector<std::uint8_t> bytes = Build();
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so this one check covers it too.
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace orv::testing
