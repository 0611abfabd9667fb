/*
 * Works out which code page an archived HTML page is written in when nothing outside the page says
 * so. ReadSample undoes the part's transfer encoding for the start of the page, and those bytes
 * are what Choose expects. Choose goes from the strongest evidence to the weakest and calls
 * MetaCharset for the declaration inside the page; a declaration that cannot be used counts as
 * none. No state is kept between calls, but ReadSample moves the caller's stream.
 */
#include "viewer/text/web_archive_charset.h"

#include <algorithm>
#include <string_view>

#include "base/errors.h"
#include "base/utf.h"
#include "viewer/encoding/markup_text_encoding.h"
#include "viewer/text/markup_line_reader.h"
#include "viewer/text/mime_transfer_decoder.h"

namespace orv::viewer {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Needs at <= text.size(), or the subtraction wraps around, and a pattern that is already
// lower-case, since only the text's side is folded.
bool StartsWithLower(std::string_view text, std::size_t at, std::string_view lower) {
  if (text.size() - at < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (Lower(text[at + i]) != lower[i]) return false;
  }
  return true;
}

std::string LowerCopy(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

// The value after "charset=" in a Content-Type text, without quotes; nullopt when there is none.
std::optional<std::string> CharsetInContent(std::string_view content) {
  // Folding keeps the length, so positions found in the lower-case copy are valid in content, from
  // which the value is taken in its original case.
  const std::string lower = LowerCopy(content);
  for (std::size_t at = lower.find("charset"); at != std::string::npos; at = lower.find("charset", at + 1)) {
    std::size_t i = at + 7;
    while (i < content.size() && IsSpace(content[i])) ++i;
    // A "charset" without "=" is not the parameter, so the search goes on: in "charset x;
    // charset=utf-8" the second one is used.
    if (i >= content.size() || content[i] != '=') continue;
    ++i;
    while (i < content.size() && IsSpace(content[i])) ++i;
    const char quote = i < content.size() && (content[i] == '"' || content[i] == '\'') ? content[i] : '\0';
    if (quote) ++i;
    std::size_t end = i;
    // A quoted value may hold spaces and an unquoted one ends at the first; a ";" ends both. An
    // empty value ends the whole search with nullopt.
    while (end < content.size() && content[end] != quote && content[end] != ';' && (quote || !IsSpace(content[end])))
      ++end;
    if (end > i) return std::string(content.substr(i, end - i));
    return std::nullopt;
  }
  return std::nullopt;
}

// Reads one attribute of a tag at text[i], advancing i past it; false at the tag's end (i then past ">").
bool ReadAttribute(std::string_view text, std::size_t& i, std::string& name, std::string& value) {
  while (i < text.size() && (IsSpace(text[i]) || text[i] == '/')) ++i;
  // The end of the text counts as the end of the tag, so a tag cut off by the prescan limit still
  // ends the caller's loop.
  if (i >= text.size() || text[i] == '>') {
    if (i < text.size()) ++i;
    return false;
  }
  // The name is empty when the attribute starts with "=", but i then still moves past that sign.
  // Every true result has advanced i, which the caller's loop relies on to finish.
  const std::size_t name_start = i;
  while (i < text.size() && !IsSpace(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
  name = LowerCopy(text.substr(name_start, i - name_start));
  value.clear();
  // Looks ahead with j so that i stays at the end of the name when no "=" follows; the next word
  // is then read as an attribute of its own.
  std::size_t j = i;
  while (j < text.size() && IsSpace(text[j])) ++j;
  if (j >= text.size() || text[j] != '=') return true;
  i = j + 1;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
    const char quote = text[i++];
    // A quote that is never closed takes the rest of the text as the value.
    const std::size_t end = text.find(quote, i);
    value = text.substr(i, (end == std::string_view::npos ? text.size() : end) - i);
    i = end == std::string_view::npos ? text.size() : end + 1;
  } else {
    // "/" does not end an unquoted value, so text/html is read whole.
    const std::size_t start = i;
    while (i < text.size() && !IsSpace(text[i]) && text[i] != '>') ++i;
    value = text.substr(start, i - start);
  }
  return true;
}

bool HasNonAscii(std::span<const std::uint8_t> bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x80; });
}

}  // namespace

std::vector<std::uint8_t> WebArchiveCharset::ReadSample(ISeekableReadStream& stream, const WebArchiveHtmlPart& part) {
  constexpr std::size_t kChunk = 4096;
  // The limit is checked before each Feed, not during it, so the last one may begin at 65,535
  // bytes and add a whole chunk. The extra room takes that overshoot and has to grow with kChunk.
  std::vector<std::uint8_t> sample(kSampleBytes + kChunk + 2);
  std::size_t produced = 0;
  MimeTransferDecoder decoder(part.TransferEncoding);
  stream.SetPosition(part.BodyStart);
  MarkupLineReader lines(stream);
  std::span<const std::uint8_t> line;
  std::int64_t offset = 0;
  while (produced < kSampleBytes && lines.ReadLine(line, offset)) {
    bool close = false;
    // Checked before the line is decoded, so the boundary never becomes part of the page. A part
    // without a boundary is read until the sample is full or the stream ends.
    if (part.Boundary && WebArchiveContainer::IsBoundaryLine(line, *part.Boundary, close)) break;
    // A long line is fed in pieces so that the limit is checked within it too.
    for (std::size_t at = 0; at < line.size() && produced < kSampleBytes; at += kChunk) {
      const auto chunk = line.subspan(at, std::min(kChunk, line.size() - at));
      decoder.Feed(chunk, offset + static_cast<std::int64_t>(at), sample.data(), nullptr, produced);
    }
  }
  // The cut can fall inside a multi-byte character, which Choose allows for in its UTF-8 check.
  sample.resize(std::min(produced, kSampleBytes));
  return sample;
}

std::optional<std::string> WebArchiveCharset::MetaCharset(std::span<const std::uint8_t> page) {
  const std::string_view text(reinterpret_cast<const char*>(page.data()), std::min(page.size(), kMetaPrescanBytes));
  std::size_t i = 0;
  while (i < text.size()) {
    if (StartsWithLower(text, i, "<!--")) {
      const std::size_t end = text.find("-->", i + 4);
      // With no end inside the prescanned bytes, everything left is comment and can declare
      // nothing.
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
    } else if (StartsWithLower(text, i, "</head")) {
      return std::nullopt;
    } else if (StartsWithLower(text, i, "<meta") && i + 5 < text.size() &&
               (IsSpace(text[i + 5]) || text[i + 5] == '/')) {
      i += 5;
      std::string name, value, http_equiv, content, charset;
      while (ReadAttribute(text, i, name, value)) {
        // The first non-empty value of each attribute wins. All are collected before any is
        // judged, so content may stand before http-equiv.
        if (name == "charset" && charset.empty()) charset = value;
        if (name == "http-equiv" && http_equiv.empty()) http_equiv = LowerCopy(value);
        if (name == "content" && content.empty()) content = value;
      }
      // A charset attribute wins over the content text. If the tag names neither, the scan goes on
      // behind it to the next one.
      if (!charset.empty()) return charset;
      if (http_equiv == "content-type") {
        if (std::optional<std::string> named = CharsetInContent(content)) return named;
      }
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

WebArchiveCharsetChoice WebArchiveCharset::Choose(std::span<const std::uint8_t> sample) {
  // A byte-order mark comes before the declaration, so a page starting with EF BB BF is UTF-8
  // whatever its meta tag says.
  if (sample.size() >= 3 && sample[0] == 0xEF && sample[1] == 0xBB && sample[2] == 0xBF) {
    return {65001, "byte-order mark UTF-8"};
  }
  if (sample.size() >= 2 && sample[0] == 0xFF && sample[1] == 0xFE) return {1200, "byte-order mark UTF-16LE"};
  if (sample.size() >= 2 && sample[0] == 0xFE && sample[1] == 0xFF) return {1201, "byte-order mark UTF-16BE"};
  if (const std::optional<std::string> declared = MetaCharset(sample)) {
    if (std::optional<std::int32_t> code_page = MarkupTextEncoding::CodePageOfCharsetName(*declared)) {
      // A page that found its declaration by an ASCII prescan is not UTF-16, whatever it says (as browsers read it).
      if (*code_page == 1200 || *code_page == 1201) code_page = 65001;
      try {
        // The description quotes the name as declared even if the code page was replaced above: a
        // name that stands for 1200 is reported under 65001. A page that is not scannable falls
        // through to the checks below.
        if (MarkupTextEncoding::IsScannable(*code_page)) return {*code_page, "meta charset=" + *declared};
      } catch (const base::NotSupportedError&) {
        // A page no table serves: read on as if it said nothing.
      }
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(sample.data()), sample.size());
  // Pure ASCII is valid UTF-8 but proves nothing, so such a sample falls to 1255. The cut
  // character at the sample's end is left out, or a long UTF-8 page could fail the check for its
  // last bytes alone.
  if (HasNonAscii(sample) && base::IsValidUtf8(base::WithoutCutCharacter(text))) return {65001, "valid UTF-8"};
  return {1255, "no charset parameter → windows-1255"};
}

}  // namespace orv::viewer
