/*
 * Implements a windowed document over a plain text file in which each line after the leading
 * directives is one block. Scanning records only each line's offset, length and kind, plus its
 * headings, notes, bookmarks and picture ids; the text is read again and parsed anew when blocks
 * are rendered or searched. The index grows on demand through ScanTo, from the few blocks taken at
 * opening to the end of the file. Public methods that touch this state hold the mutex, and those
 * that read the file check first that the source is unchanged and release it when they end.
 */
#include "testing/line_document.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/request_cancellation.h"
#include "viewer/core/block_window.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_search_matcher.h"
#include "viewer/html/word_html_color.h"

namespace orv::testing {

using viewer::WordDocumentBlockKind;
using viewer::WordDocumentNoteKind;

namespace {

// Covers text and double-quoted attribute values alike. Other bytes pass unchanged, so UTF-8
// sequences stay whole.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

struct Note {
  WordDocumentNoteKind Kind;
  std::string Text;
};

// The bytes stay in hexadecimal and unchecked until ReadPicture decodes them, so a damaged picture
// does not hinder opening or rendering.
struct Picture {
  std::string Id;
  std::string ContentType;
  std::string Hex;
};

// What one line holds. Html needs the numbers of the line's notes; without them it is left empty.
struct ParsedLine {
  WordDocumentBlockKind Kind = WordDocumentBlockKind::Paragraph;
  bool Fails = false;
  bool Spins = false;
  bool RawHtml = false;
  // Zero means that the line is no heading.
  int HeadingLevel = 0;
  std::string Text;  // the plain text searched (table cells separated by U+0007)
  std::string Html;
  std::vector<Note> Notes;
  std::vector<std::string> Bookmarks;
  std::optional<Picture> Image;
};

// Walks the line byte by byte, taking out note and bookmark markers and adding the rest to Text
// and Html. Markers leave nothing in Text, so "wo{#m}rd" is searched as "word". A marker without
// its closing bracket is kept as ordinary text.
void ParseInline(std::string_view line, ParsedLine& parsed, const std::vector<std::int32_t>* numbers) {
  std::string html;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::string_view rest = line.substr(i);
    // The endnote marker has to be tested first, because "[^" is also the start of "[^^".
    const bool endnote = rest.starts_with("[^^");
    if (endnote || rest.starts_with("[^")) {
      const std::size_t open = endnote ? 3 : 2;
      const std::size_t close = rest.find(']', open);
      if (close != std::string_view::npos) {
        const std::size_t ordinal = parsed.Notes.size();
        parsed.Notes.push_back({endnote ? WordDocumentNoteKind::Endnote : WordDocumentNoteKind::Footnote,
                                std::string(rest.substr(open, close - open))});
        // `numbers` must hold one entry for each note of the line, in order, as the access is
        // unchecked. Without numbers only this reference is left out; the rest of the Html is
        // still built.
        if (numbers) html += "<sup class=\"note-ref\">" + std::to_string((*numbers)[ordinal]) + "</sup>";
        i += close + 1;
        continue;
      }
    }
    if (rest.starts_with("{#")) {
      const std::size_t close = rest.find('}', 2);
      if (close != std::string_view::npos) {
        parsed.Bookmarks.emplace_back(rest.substr(2, close - 2));
        html += "<a id=\"" + Escape(parsed.Bookmarks.back()) + "\"></a>";
        i += close + 1;
        continue;
      }
    }
    parsed.Text += line[i];
    // Escaping single bytes is enough, since the escaped characters are ASCII and cannot occur
    // inside a multi-byte UTF-8 sequence.
    html += Escape(line.substr(i, 1));
    ++i;
  }
  parsed.Html = html;
}

// Depends on its arguments alone, so a line parsed again at rendering yields the same notes and
// pictures as when it was indexed. The first matching form wins: the two commands, raw HTML,
// picture, table row, heading, and at last paragraph.
ParsedLine Parse(std::string_view line, const std::vector<std::int32_t>* numbers) {
  ParsedLine p;
  if (line == "%FAIL") {
    p.Fails = true;
    return p;
  }
  if (line == "%SPIN") {
    p.Spins = true;
    return p;
  }
  // Raw HTML is taken whole: no notes or bookmarks are looked for, and Text stays empty, so Search
  // has to use Html for such a line.
  if (line.starts_with("<")) {
    p.RawHtml = true;
    p.Html = std::string(line);
    return p;
  }
  if (line.starts_with("![") && line.ends_with("]")) {
    // Cuts two characters in front and one at the end. "![p1 image/png 00ff]" leaves "p1 image/png
    // 00ff", split at its first two spaces into id, content type and hexadecimal bytes. With fewer
    // than two spaces the line falls through and becomes a paragraph.
    const std::string_view body = line.substr(2, line.size() - 3);
    const std::size_t a = body.find(' ');
    const std::size_t b = a == std::string_view::npos ? a : body.find(' ', a + 1);
    if (b != std::string_view::npos) {
      p.Image = Picture{std::string(body.substr(0, a)), std::string(body.substr(a + 1, b - a - 1)),
                        std::string(body.substr(b + 1))};
      p.Html = "<p><img class=\"word-picture\" data-word-picture=\"" + Escape(p.Image->Id) + "\" alt=\"\"></p>";
      return p;
    }
  }
  // The size test keeps a lone "|" out, which would be both the first and the last bar; it becomes
  // a paragraph. "| a | b |" gives the cells "a" and "b", while notes and bookmarks inside cells
  // are not parsed.
  if (line.starts_with("|") && line.size() > 1 && line.ends_with("|")) {
    p.Kind = WordDocumentBlockKind::TableRow;
    std::string cells;
    std::string_view body = line.substr(1, line.size() - 2);
    while (true) {
      const std::size_t bar = body.find('|');
      const std::string_view cell = Trim(body.substr(0, bar));
      if (!p.Text.empty()) p.Text += '\a';
      p.Text += cell;
      cells += "<td>" + Escape(cell) + "</td>";
      if (bar == std::string_view::npos) break;
      body.remove_prefix(bar + 1);
    }
    p.Html = "<table class=\"row\"><tr>" + cells + "</tr></table>";
    return p;
  }
  std::size_t level = 0;
  while (level < line.size() && line[level] == '#') ++level;
  // Needs one to six hashes and a space: "## Title" is level 2 with the text "Title", but
  // "##Title" and seven hashes are paragraphs.
  if (level >= 1 && level <= 6 && level < line.size() && line[level] == ' ') {
    p.HeadingLevel = static_cast<int>(level);
    ParseInline(line.substr(level + 1), p, numbers);
    const std::string tag = "h" + std::to_string(level);
    p.Html = "<" + tag + ">" + p.Html + "</" + tag + ">";
    return p;
  }
  ParseInline(line, p, numbers);
  p.Html = "<p>" + p.Html + "</p>";
  return p;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw base::InvalidDataError("Line document: a picture's bytes are not hexadecimal");
}

}  // namespace

// Releases the document's file when an operation ends, whichever way it ends.
class LineWindowedDocument::Release {
 public:
  // Declared after the lock in the methods that have one, so it is destroyed first and the file is
  // released while the mutex is still held.
  explicit Release(viewer::WordDocumentFileStream& stream) : stream_(stream) {}
  ~Release() { stream_.Release(); }

 private:
  viewer::WordDocumentFileStream& stream_;
};

// The stream and the guard are built from path_, not from the parameter, which has been moved
// from; path_ must therefore stay declared before them.
LineWindowedDocument::LineWindowedDocument(std::string path, LineDocumentOptions options)
    : path_(std::move(path)), options_(std::move(options)), stream_(path_), guard_(path_) {}

std::unique_ptr<LineWindowedDocument> LineWindowedDocument::Open(
    const std::string& path, LineDocumentOptions options, const viewer::WordDocumentIndexProgressReceiver& progress,
    std::stop_token cancel) {
  std::unique_ptr<LineWindowedDocument> document(new LineWindowedDocument(path, std::move(options)));
  // Refers to the stream inside the heap object, which stays in place when the pointer is
  // returned. On a throw this goes before the document does.
  const Release release(document->stream_);
  document->ReadDirectives();
  if (document->encrypted_) {
    throw viewer::WordDocumentEncryptedException("Line document: " + path + " is encrypted.");
  }
  // Only here does a scan get a stop token; the later ones pass none.
  document->ScanTo(kBlocksScannedAtOpen, &cancel);
  if (progress) progress({document->scan_position_, document->stream_.Length(), document->Known()});
  return document;
}

// Reads the directives from the first 4096 bytes and ends at the first line that is none, or has
// no newline within them. That line becomes block 0: with "!rtl\n!title Foo\nText" the scan
// position is 16, the offset of "Text".
void LineWindowedDocument::ReadDirectives() {
  std::string head(4096, '\0');
  stream_.SetPosition(0);
  head.resize(stream_.Read(std::span(reinterpret_cast<std::uint8_t*>(head.data()), head.size())));
  std::size_t at = 0;
  while (at < head.size()) {
    const std::size_t end = head.find('\n', at);
    if (end == std::string::npos) break;
    const std::string_view line = std::string_view(head).substr(at, end - at);
    if (line == "!rtl") {
      right_to_left_ = true;
    } else if (line == "!encrypted") {
      encrypted_ = true;
    } else if (line.starts_with("!title ")) {
      title_ = std::string(line.substr(7));
    } else {
      break;
    }
    at = end + 1;
  }
  scan_position_ = static_cast<std::int64_t>(at);
  using viewer::WordHtmlColor;
  stylesheet_ = std::string(right_to_left_ ? ".line-document{direction:rtl}" : "") +
                "p{margin:0 0 .6em}h1,h2,h3{margin:.8em 0 .4em;color:" + WordHtmlColor::Css("#1f3864") +
                "}table.row{border-collapse:collapse}table.row td{border:1px solid " + WordHtmlColor::Css("#808080") +
                ";padding:2px 8px}sup.note-ref{color:" + WordHtmlColor::Css("#2e74b5") + "}";
}

void LineWindowedDocument::CheckSource() const {
  if (stream_.HasSourceChanged()) throw viewer::WordDocumentSourceChangedException(path_);
}

// Indexes lines until `target` blocks are known or the file ends. Between calls scan_position_ is
// the offset of the first line not yet indexed. Bytes read beyond the target are dropped and read
// again by the next scan.
void LineWindowedDocument::ScanTo(std::int32_t target, const std::stop_token* cancel) {
  if (complete_ || Known() >= target) return;
  std::string carry;
  std::int64_t carry_start = scan_position_;
  stream_.SetPosition(scan_position_);
  std::vector<std::uint8_t> chunk(64 * 1024);
  while (Known() < target && !complete_) {
    const std::size_t n = stream_.Read(chunk);
    carry.append(reinterpret_cast<const char*>(chunk.data()), n);
    std::size_t start = 0;
    while (Known() < target) {
      const std::size_t newline = carry.find('\n', start);
      if (newline == std::string::npos) break;
      // carry_start is the file offset of the first byte in `carry`, so adding `start` gives the
      // line's own offset.
      AddBlock(carry_start + static_cast<std::int64_t>(start), carry.substr(start, newline - start));
      start = newline + 1;
      // A throw here leaves scan_position_ behind the blocks already added. Open discards its
      // document in that case, so a caller that keeps the document must not pass a token.
      if (cancel) base::ThrowIfCancelled(*cancel);
    }
    // Keeps the unfinished line for the next chunk and moves carry_start by the same amount, so
    // that a line across two chunks keeps its true offset.
    carry.erase(0, start);
    carry_start += static_cast<std::int64_t>(start);
    // Only an empty read marks the end. A last line without a newline still becomes a block, but a
    // newline at the very end adds no empty one. When the target is met by the last line,
    // complete_ stays false until a later scan.
    if (n == 0 && Known() < target) {
      if (!carry.empty()) AddBlock(carry_start, carry);
      carry_start += static_cast<std::int64_t>(carry.size());
      complete_ = true;
    }
  }
  scan_position_ = carry_start;
}

void LineWindowedDocument::AddBlock(std::int64_t offset, std::string line) {
  const std::int32_t index = Known();
  const ParsedLine p = Parse(std::string_view(line).substr(0, line.size() - (line.ends_with('\r') ? 1 : 0)), nullptr);
  // FirstNote is taken before this line's notes are added, so it points at the first of them.
  // Length still counts a trailing '\r', which ReadLine removes itself.
  Block block{offset, static_cast<std::int64_t>(line.size()), p.Kind, notes_.size()};
  if (p.HeadingLevel > 0) headings_.push_back({index, p.HeadingLevel, p.Text});
  for (const Note& note : p.Notes) {
    const bool endnote = note.Kind == WordDocumentNoteKind::Endnote;
    // Footnotes and endnotes are counted apart, through the whole document: after two footnotes
    // and no endnote, a line with one of each gets footnote 3 and endnote 1.
    notes_.push_back({note.Kind, endnote ? ++endnotes_ : ++footnotes_, index});
  }
  for (const std::string& name : p.Bookmarks) {
    // Names and block numbers are kept in parallel lists, so both must grow together.
    bookmark_names_.push_back(name);
    bookmark_blocks_.push_back(index);
  }
  if (p.Image) pictures_.emplace(p.Image->Id, index);
  scanned_bytes_ += block.Length;
  blocks_.push_back(block);
}

// Expects an indexed block number, as the access is unchecked. It moves the shared stream
// position, which ScanTo therefore sets anew at its start.
std::string LineWindowedDocument::ReadLine(std::int32_t block) {
  const Block& b = blocks_[static_cast<std::size_t>(block)];
  std::string line(static_cast<std::size_t>(b.Length), '\0');
  stream_.SetPosition(b.Offset);
  const std::size_t n = stream_.Read(std::span(reinterpret_cast<std::uint8_t*>(line.data()), line.size()));
  if (n != line.size()) throw base::EndOfDataError("Line document: block " + std::to_string(block) + " is cut short");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

viewer::WordDocumentBlockHtml LineWindowedDocument::Render(std::int32_t block) {
  const Block& b = blocks_[static_cast<std::size_t>(block)];
  std::vector<std::int32_t> numbers;
  // Notes lie in block order, so those of one block are a single run from FirstNote. The numbers
  // come from this index because a line alone does not tell how many notes precede it.
  for (std::size_t i = b.FirstNote; i < notes_.size() && notes_[i].BlockIndex == block; ++i) {
    numbers.push_back(notes_[i].Number);
  }
  const ParsedLine p = Parse(ReadLine(block), &numbers);
  // %FAIL and %SPIN take effect only at rendering; scanning and searching treat them as empty
  // paragraphs.
  if (p.Fails) throw base::InvalidDataError("Line document: block " + std::to_string(block) + " is damaged");
  // The parsed line never changes, so only the exception thrown on cancellation ends this loop.
  while (p.Spins) {
    // A render without end, polling its request's cancellation as the formats' scans do.
    base::RequestCancellation::ThrowIfCancelled();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  viewer::WordDocumentBlockHtml html{block, p.Kind, p.Html, {}, false};
  for (std::size_t i = 0; i < p.Notes.size(); ++i) {
    const std::string label = std::to_string(numbers[i]);
    html.Notes.push_back({p.Notes[i].Kind, numbers[i], label, "<p>" + Escape(p.Notes[i].Text) + "</p>"});
  }
  return html;
}

// Gives the blocks indexed so far, which is the final count only once IsIndexComplete is true.
std::int32_t LineWindowedDocument::BlockCount() { return KnownBlockCount(); }

std::int32_t LineWindowedDocument::KnownBlockCount() {
  std::lock_guard lock(Mutex());
  return Known();
}

bool LineWindowedDocument::IsIndexComplete() {
  std::lock_guard lock(Mutex());
  return complete_;
}

std::int32_t LineWindowedDocument::ScanAhead(std::int32_t count) {
  std::lock_guard lock(Mutex());
  if (complete_) return Known();
  // The hook runs with the mutex held and before the source check, so it must not wait for another
  // thread that uses this document. Once the index is complete it is no longer called.
  if (options_.on_scan_step) options_.on_scan_step();
  CheckSource();
  const Release release(stream_);
  ScanTo(viewer::CappedBlockSum(Known(), std::max(count, 1)), nullptr);
  return Known();
}

// Uses the line's length in bytes, markup included. A block not yet indexed gets the average so
// far: after lines of 10, 20 and 30 bytes that is 20.
std::int32_t LineWindowedDocument::EstimatedTextLength(std::int32_t block) {
  std::lock_guard lock(Mutex());
  if (block >= 0 && block < Known()) return static_cast<std::int32_t>(blocks_[static_cast<std::size_t>(block)].Length);
  return blocks_.empty() ? 0 : static_cast<std::int32_t>(scanned_bytes_ / Known());
}

std::vector<viewer::WordDocumentBlockHtml> LineWindowedDocument::RenderBlocks(std::int32_t start, std::int32_t count) {
  std::lock_guard lock(Mutex());
  CheckSource();
  const Release release(stream_);
  ScanTo(viewer::CappedBlockSum(start, count), nullptr);
  // Clamps its own range: a negative start becomes 0 and the end stops at the indexed blocks, so a
  // request beyond the file yields an empty list.
  const auto render = [this](std::int32_t first, std::int32_t n) {
    std::vector<viewer::WordDocumentBlockHtml> out;
    const std::int32_t end = std::min(Known(), viewer::CappedBlockSum(first, n));
    for (std::int32_t b = std::max(first, 0); b < end; ++b) out.push_back(Render(b));
    return out;
  };
  const auto kind = [this](std::int32_t block) { return blocks_.at(static_cast<std::size_t>(block)).Kind; };
  return guard_.Render(start, count, Known(), render, kind);
}

std::vector<viewer::WordDocumentHeading> LineWindowedDocument::Headings() {
  std::lock_guard lock(Mutex());
  return headings_;
}

std::pair<std::int32_t, std::int32_t> LineWindowedDocument::NoteCounts() {
  std::lock_guard lock(Mutex());
  return {footnotes_, endnotes_};
}

std::vector<viewer::WordDocumentSection> LineWindowedDocument::Sections() { return {viewer::WordDocumentSection{}}; }

std::optional<std::int32_t> LineWindowedDocument::FindBookmark(std::string_view name) {
  std::lock_guard lock(Mutex());
  const Release release(stream_);
  // Looks in the index before testing complete_, so the last batch scanned is searched too. Each
  // round adds blocks or completes the index, so the loop ends. A name already indexed is found
  // without the source check.
  while (true) {
    if (const auto block = bookmarks_.Find(name, Known())) return block;
    if (complete_) return std::nullopt;
    CheckSource();
    ScanTo(viewer::CappedBlockSum(Known(), 256), nullptr);
  }
}

std::vector<viewer::WordDocumentNoteReference> LineWindowedDocument::NoteReferences() {
  std::lock_guard lock(Mutex());
  return notes_;
}

// Here start and count refer to notes, not blocks. Only notes indexed so far are served, since
// nothing is scanned, and an empty range returns before the file is touched.
std::vector<viewer::WordDocumentNoteHtml> LineWindowedDocument::RenderNotes(std::int32_t start, std::int32_t count) {
  std::lock_guard lock(Mutex());
  const auto end = std::min<std::int64_t>(static_cast<std::int64_t>(notes_.size()), viewer::CappedBlockSum(start, count));
  std::vector<viewer::WordDocumentNoteHtml> out;
  if (std::max(start, 0) >= end) return out;
  CheckSource();
  const Release release(stream_);
  for (std::int32_t i = std::max(start, 0); i < end; ++i) {
    const viewer::WordDocumentNoteReference& ref = notes_[static_cast<std::size_t>(i)];
    // Turns the document-wide index into the place within the line: for note 5 in a block whose
    // FirstNote is 4 it is 1, the line's second note.
    const std::size_t ordinal = static_cast<std::size_t>(i) - blocks_[static_cast<std::size_t>(ref.BlockIndex)].FirstNote;
    const ParsedLine p = Parse(ReadLine(ref.BlockIndex), nullptr);
    out.push_back({ref.Kind, ref.Number, std::to_string(ref.Number), "<p>" + Escape(p.Notes.at(ordinal).Text) + "</p>"});
  }
  return out;
}

viewer::WordDocumentSearchBatch LineWindowedDocument::Search(std::string_view query,
                                                             const viewer::WordDocumentSearchOptions& options,
                                                             std::int32_t startBlock, std::int32_t blockBudget) {
  viewer::WordDocumentSearchMatcher matcher(query, options);
  if (matcher.NeedleLength() == 0) return viewer::WordDocumentSearchBatch::Empty();
  std::lock_guard lock(Mutex());
  const std::int32_t first = std::max(startBlock, 0);
  // A budget below 1 counts as 1, so that repeated calls make progress.
  std::int32_t end = viewer::CappedBlockSum(first, std::max(blockBudget, 1));
  CheckSource();
  const Release release(stream_);
  ScanTo(end, nullptr);
  end = std::min(end, Known());
  std::vector<std::int32_t> hits, counts;
  for (std::int32_t b = first; b < end; ++b) {
    const ParsedLine p = Parse(ReadLine(b), nullptr);
    // Both are reset for each block, so a match cannot run over from one block into the next and
    // the hits are counted per block.
    matcher.State = 0;
    matcher.HitCount = 0;
    if (p.RawHtml) {
      matcher.FeedHtml(p.Html);
    } else {
      matcher.Feed(std::string_view(p.Text));
    }
    for (const Note& note : p.Notes) {
      if (!options.IncludeNotes) break;
      // Separates the note from the text fed before it, be that the block's own or the previous
      // note's.
      matcher.Break();
      matcher.Feed(std::string_view(note.Text));
    }
    if (matcher.HitCount > 0) {
      hits.push_back(b);
      counts.push_back(matcher.HitCount);
    }
  }
  // A start beyond the end of the file leaves `end` below `first`; the larger of the two keeps the
  // reported position from moving backwards.
  return viewer::WordDocumentSearchBatch::Finish(std::move(hits), std::move(counts), std::max(end, first), complete_,
                                                 Known());
}

// Knows only pictures in blocks indexed so far. An unknown id gives nothing without reading the
// file, while an odd number of digits or a wrong digit throws.
std::optional<viewer::WordDocumentPicture> LineWindowedDocument::ReadPicture(std::string_view pictureId) {
  std::lock_guard lock(Mutex());
  const auto it = pictures_.find(pictureId);
  if (it == pictures_.end()) return std::nullopt;
  CheckSource();
  const Release release(stream_);
  const ParsedLine p = Parse(ReadLine(it->second), nullptr);
  if (!p.Image || p.Image->Hex.size() % 2 != 0) {
    throw base::InvalidDataError("Line document: picture " + std::string(pictureId) + " is damaged");
  }
  viewer::WordDocumentPicture picture{p.Image->ContentType, {}};
  for (std::size_t i = 0; i < p.Image->Hex.size(); i += 2) {
    // Two digits make one byte, the high one first: "1f" is 1 * 16 + 15 = 31.
    picture.Bytes.push_back(static_cast<std::uint8_t>(HexValue(p.Image->Hex[i]) * 16 + HexValue(p.Image->Hex[i + 1])));
  }
  return picture;
}

viewer::WordDocumentFormats LineDocumentFormats(LineDocumentOptions options) {
  viewer::WordDocumentFormats formats;
  // The lambda keeps its own copy of the options and hands a fresh one to each document, so the
  // formats can open several.
  formats.OpenText = [options](const std::string& path, bool webArchive, const viewer::WordIndexPolicy*,
                               viewer::WordDocumentIndexProgressReceiver progress,
                               std::stop_token cancel) -> std::unique_ptr<viewer::IWordWindowedDocument> {
    if (webArchive) throw base::NotSupportedError("Web archive documents cannot be opened yet.");
    return LineWindowedDocument::Open(path, options, progress, std::move(cancel));
  };
  formats.DocumentTitle = [](const viewer::IWordWindowedDocument& document) -> std::optional<std::string> {
    // A document of another type has no title here, rather than causing an error.
    const auto* line = dynamic_cast<const LineWindowedDocument*>(&document);
    return line ? line->Title() : std::nullopt;
  };
  return formats;
}

}  // namespace orv::testing
