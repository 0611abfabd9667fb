/*
 * Passes a styles document on as a forward-only stream while cutting out its list-style elements,
 * which are parsed from their bytes and handed to the sink. Read empties the output buffer and
 * calls Fill for more; Fill gathers the root's start tag first, learns the namespace prefixes from
 * it and then sends each chunk through Filter and CutElement. Names and elements split between
 * chunks are held over in members. When the prefixes are unclear or an element grows too large,
 * filtering stops and the remaining bytes pass through unchanged.
 */
#include "viewer/odt/odt_styles_list_style_filter_stream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/errors.h"
#include "viewer/core/word_xml_start_tag.h"
#include "viewer/odt/odt_namespaces.h"

namespace orv::viewer {
namespace {

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The one prefix the root binds to the namespace; none when it binds none, several, or the default namespace.
std::optional<std::string> PrefixOf(const WordXmlStartTag& root, std::string_view ns, bool& ambiguous) {
  std::optional<std::string> prefix;
  for (const WordXmlStartTag::Declaration& d : root.Declarations()) {
    if (d.Uri != ns) continue;
    // The flag is only ever set, so one variable can gather the answer over several calls.
    if (prefix || d.Prefix.empty()) ambiguous = true;
    prefix = d.Prefix;
  }
  return prefix;
}

}  // namespace

// Gives the offset just past the ">" of the first tag that is not a declaration, comment or
// processing instruction, or -1 while that tag is incomplete. A ">" inside quotes does not count:
// for <?xml?><a b=">"> the result is 16.
std::int64_t OdtRootStartTagEnd(std::string_view head) {
  for (std::size_t i = head.find('<'); i != std::string_view::npos; i = head.find('<', i)) {
    if (i + 1 < head.size() && (head[i + 1] == '!' || head[i + 1] == '?')) {
      const auto close = head.find('>', i + 1);
      if (close == std::string_view::npos) return -1;
      i = close + 1;
      continue;
    }
    char quote = 0;
    for (std::size_t j = i + 1; j < head.size(); ++j) {
      const char c = head[j];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return static_cast<std::int64_t>(j + 1);
      }
    }
    return -1;
  }
  return -1;
}

OdtStylesListStyleFilterStream::OdtStylesListStyleFilterStream(std::unique_ptr<ISeekableReadStream> inner, Sink sink)
    : inner_(std::move(inner)), sink_(std::move(sink)), read_buffer_(kReadSize) {}

void OdtStylesListStyleFilterStream::SetPosition(std::int64_t) {
  throw base::NotSupportedError("OpenDocument styles filter: the stream reads forward only.");
}

std::int64_t OdtStylesListStyleFilterStream::Length() const {
  throw base::NotSupportedError("OpenDocument styles filter: the length is not known.");
}

// Fill may produce nothing when all its bytes are held back or cut, so the loop goes on until the
// buffer is full or the input has ended. A short count therefore means the end.
std::size_t OdtStylesListStyleFilterStream::Read(std::span<std::uint8_t> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    if (out_pos_ >= out_.size()) {
      // Looked at only once the output is used up, so the bytes from the last Fill still go out.
      if (end_) break;
      Fill();
      continue;
    }
    const std::size_t n = std::min(buffer.size() - total, out_.size() - out_pos_);
    std::memcpy(buffer.data() + total, out_.data() + out_pos_, n);
    out_pos_ += n;
    total += n;
  }
  given_ += static_cast<std::int64_t>(total);
  return total;
}

void OdtStylesListStyleFilterStream::Fill() {
  out_.clear();
  out_pos_ = 0;
  std::size_t n = 0;
  // The inner stream may give less than asked for. Reading until the buffer is full or nothing
  // comes makes a short chunk a sure sign of the end below.
  while (n < read_buffer_.size()) {
    const std::size_t got = inner_->Read(std::span(read_buffer_).subspan(n));
    if (got == 0) break;
    n += got;
  }
  const auto chunk = std::span<const std::uint8_t>(read_buffer_).first(n);
  if (n > 0) {
    if (head_done_) {
      Filter(chunk);
    } else {
      ReadHead(chunk);
    }
  }
  if (n < read_buffer_.size()) {
    end_ = true;
    if (!head_done_) {
      head_done_ = true;
      // The root's start tag never closed, so the bytes held for it go out unfiltered.
      Emit(head_);
      head_.clear();
    }
    // The held bytes might have begun a list style; with no more input they are ordinary text.
    Emit(carry_);
    carry_.clear();
    // An element still being cut at the end is dropped; the reader then meets the damaged XML.
  }
}

void OdtStylesListStyleFilterStream::ReadHead(std::span<const std::uint8_t> chunk) {
  head_.insert(head_.end(), chunk.begin(), chunk.end());
  const std::int64_t end = OdtRootStartTagEnd(AsText(head_));
  if (end < 0) {
    // Up to the limit the bytes wait for the next chunk. Beyond it they are given out with
    // `filtering_` still false, so everything after them passes through too.
    if (head_.size() < kHeadLimit) return;
    head_done_ = true;
    Emit(head_);
    head_ = {};
    return;
  }
  head_done_ = true;
  const std::size_t at = static_cast<std::size_t>(end);
  LearnPrefixes(AsText(std::span<const std::uint8_t>(head_).first(at)));
  std::vector<std::uint8_t> head = std::move(head_);
  head_ = {};
  Emit(std::span<const std::uint8_t>(head).first(at));
  // The chunk that completed the root tag usually holds content as well, which must go through the
  // filter at once to keep the order of the bytes.
  if (at < head.size()) Filter(std::span<const std::uint8_t>(head).subspan(at));
}

void OdtStylesListStyleFilterStream::LearnPrefixes(std::string_view head) {
  // The byte-level reader knows names by one prefix per namespace: a root that binds one of these namespaces to
  // several prefixes, or as the default, leaves the list styles to the XML reader, which knows them by namespace.
  const WordXmlStartTag root = WordXmlStartTag::Tolerant(head);
  bool ambiguous = false;
  const auto text = PrefixOf(root, odt_ns::kText, ambiguous);
  const auto style = PrefixOf(root, odt_ns::kStyle, ambiguous);
  const auto fo = PrefixOf(root, odt_ns::kFo, ambiguous);
  // Without the text and style prefixes the elements cannot be recognised, so filtering stays off.
  // The fo prefix is not needed for that and has a fallback.
  if (!text || !style || ambiguous) return;
  text_prefix_ = *text;
  style_prefix_ = *style;
  fo_prefix_ = fo.value_or("fo");
  // The opening pattern stops at the name, because attributes, "/" or ">" may follow; Filter
  // checks the next byte itself.
  open_pattern_ = "<" + text_prefix_ + ":list-style";
  close_pattern_ = "</" + text_prefix_ + ":list-style>";
  filtering_ = true;
}

void OdtStylesListStyleFilterStream::Filter(std::span<const std::uint8_t> chunk) {
  if (!filtering_) {
    Emit(chunk);
    return;
  }
  // Bytes held from the last chunk go in front of this one, so a pattern split between the two is
  // found whole.
  join_.assign(carry_.begin(), carry_.end());
  join_.insert(join_.end(), chunk.begin(), chunk.end());
  carry_.clear();
  const std::vector<std::uint8_t>& data = join_;
  const std::string_view text = AsText(data);
  std::size_t pos = 0;
  while (pos < data.size()) {
    if (!filtering_) {
      Emit(std::span<const std::uint8_t>(data).subspan(pos));
      return;
    }
    if (cutting_) {
      pos = CutElement(data, pos);
      continue;
    }
    const auto found = text.find(open_pattern_, pos);
    // A declaration below the root may rebind the prefixes: from there on the XML reader reads everything.
    if (const auto declaration = text.find("xmlns", pos);
        declaration != std::string_view::npos && (found == std::string_view::npos || declaration < found)) {
      Emit(std::span<const std::uint8_t>(data).subspan(pos));
      filtering_ = false;
      return;
    }
    if (found == std::string_view::npos) {
      // As many bytes as the pattern has are held back, enough for a start that is split by the
      // chunk's end. That also covers a split "xmlns", which is shorter.
      const std::size_t keep = std::min(data.size() - pos, open_pattern_.size());
      Emit(std::span<const std::uint8_t>(data).subspan(pos, data.size() - keep - pos));
      carry_.assign(data.end() - static_cast<std::ptrdiff_t>(keep), data.end());
      return;
    }
    const std::size_t after = found + open_pattern_.size();
    // The byte that would end the name has not arrived, so the text is held from its "<" on.
    if (after >= data.size()) {
      Emit(std::span<const std::uint8_t>(data).subspan(pos, found - pos));
      carry_.assign(data.begin() + static_cast<std::ptrdiff_t>(found), data.end());
      return;
    }
    const std::uint8_t c = data[after];
    // Only these bytes end the name. A longer name that merely begins with list-style goes out
    // like other text.
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>') {
      Emit(std::span<const std::uint8_t>(data).subspan(pos, found - pos));
      cutting_ = true;
      cut_.clear();
      start_tag_open_ = true;
      // The scan starts behind the "<" and continues over later chunks, so its state is reset for
      // each element. `pos` goes back to the "<" so that the cut holds the whole element.
      tag_scan_ = 1;
      quote_ = 0;
      scan_offset_ = 0;
      pos = found;
    } else {
      Emit(std::span<const std::uint8_t>(data).subspan(pos, after - pos));
      pos = after;
    }
  }
}

// Collects the element in `cut_` and returns where Filter goes on in `data`. All the rest of the
// chunk is copied before the end is known, so `cut_` can hold bytes from beyond the element.
std::size_t OdtStylesListStyleFilterStream::CutElement(const std::vector<std::uint8_t>& data, std::size_t pos) {
  const std::size_t held = cut_.size();
  cut_.insert(cut_.end(), data.begin() + static_cast<std::ptrdiff_t>(pos), data.end());
  const std::int64_t end = ElementEnd();
  if (end < 0) {
    if (cut_.size() > kCutLimit) {
      // Past the cap the element is not ours to hold: the reader gets the bytes as they are.
      Emit(cut_);
      cut_ = {};
      cutting_ = false;
      filtering_ = false;
    }
    return data.size();
  }
  const std::size_t element_end = static_cast<std::size_t>(end);
  if (AsText(std::span<const std::uint8_t>(cut_).first(element_end)).find("xmlns") != std::string_view::npos) {
    // The element declares namespaces of its own: it goes to the XML reader, and so does the rest.
    Emit(cut_);
    cut_ = {};
    cutting_ = false;
    filtering_ = false;
    // `cut_` reached to the end of the chunk and has been given out whole, so nothing of `data` is
    // left.
    return data.size();
  }
  std::optional<std::string> name;
  OdtListStyle style = OdtListStyle::Parse(std::span<const std::uint8_t>(cut_).first(element_end), text_prefix_,
                                           style_prefix_, fo_prefix_, levels_, name);
  // Only a style for which Parse gives a name reaches the sink; the element leaves the stream
  // either way.
  if (name) sink_(*name, std::move(style));
  cutting_ = false;
  cut_.clear();
  // Bytes held from earlier chunks are not part of `data`: with 100 held and the element ending at
  // 130, Filter goes on 30 bytes after `pos`.
  return pos + (element_end - held);
}

// Gives the end of the element within `cut_`, or -1 until it has arrived. The members remember how
// far the search got, so later calls do not scan a long element from its start again.
std::int64_t OdtStylesListStyleFilterStream::ElementEnd() {
  if (start_tag_open_) {
    for (; tag_scan_ < cut_.size(); ++tag_scan_) {
      const std::uint8_t c = cut_[tag_scan_];
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
      } else if (c == '"' || c == '\'') {
        quote_ = c;
      } else if (c == '>') {
        // A "/" before the ">" closes the element in its start tag, so there is no closing tag to
        // look for.
        if (cut_[tag_scan_ - 1] == '/') return static_cast<std::int64_t>(tag_scan_ + 1);
        start_tag_open_ = false;
        scan_offset_ = tag_scan_ + 1;
        break;
      }
    }
    if (start_tag_open_) return -1;
  }
  const std::string_view text = AsText(cut_);
  const auto close = text.find(close_pattern_, scan_offset_);
  if (close != std::string_view::npos) return static_cast<std::int64_t>(close + close_pattern_.size());
  // The next search steps back by one byte less than the closing tag, which may be split here: for
  // 18 characters and 1000 bytes it resumes at 983. The maximum keeps it from going back into the
  // start tag, and the condition keeps the unsigned subtraction from wrapping.
  if (cut_.size() + 1 > close_pattern_.size())
    scan_offset_ = std::max(scan_offset_, cut_.size() + 1 - close_pattern_.size());
  return -1;
}

}  // namespace orv::viewer
