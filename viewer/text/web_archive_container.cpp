/*
 * Finds the first text/html part of a MIME archive by reading its lines front to back.
 * LocateHtmlPart reads the top headers, then keeps a stack of the boundaries of the multiparts it
 * is inside; a delimiter line closes levels or starts a part, whose headers are read next. The
 * whole walk shares one line reader: ReadHeaders stops just after the empty line, so the body
 * start must be taken from the reader before anything else is read.
 */
#include "viewer/text/web_archive_container.h"

#include <vector>

#include "base/errors.h"

namespace orv::viewer {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return a.size() == b.size() && Lower(a) == Lower(b); }

// Expects the lower-case form that MediaType returns.
bool IsMultipart(const std::string& media_type) {
  return media_type.size() >= 10 && media_type.compare(0, 10, "multipart/") == 0;
}

}  // namespace

std::string_view MimeTransferEncodingName(MimeTransferEncoding encoding) {
  switch (encoding) {
    case MimeTransferEncoding::Identity: return "Identity";
    case MimeTransferEncoding::QuotedPrintable: return "QuotedPrintable";
    case MimeTransferEncoding::Base64: return "Base64";
  }
  return "Unknown";
}

std::ostream& operator<<(std::ostream& out, const WebArchiveHtmlPart& part) {
  out << "WebArchiveHtmlPart { BodyStart = " << part.BodyStart
      << ", TransferEncoding = " << MimeTransferEncodingName(part.TransferEncoding)
      << ", Charset = " << (part.Charset ? *part.Charset : "(none)")
      << ", Boundary = " << (part.Boundary ? *part.Boundary : "(none)") << " }";
  return out;
}

// Accepts "--", the boundary in its exact letter case, optionally "--" again, then only blanks.
// For boundary "b=1" and line "--b=1--\r\n", k starts at 5 and moves to 7 past the closing dashes;
// the CR and LF left over count as blanks.
bool WebArchiveContainer::IsBoundaryLine(std::span<const std::uint8_t> line, std::string_view boundary,
                                         bool& is_close) {
  is_close = false;
  if (line.size() < boundary.size() + 2 || line[0] != '-' || line[1] != '-') return false;
  if (std::string_view(reinterpret_cast<const char*>(line.data()) + 2, boundary.size()) != boundary) return false;
  std::size_t k = boundary.size() + 2;
  if (line.size() >= k + 2 && line[k] == '-' && line[k + 1] == '-') {
    is_close = true;
    k += 2;
  }
  for (; k < line.size(); ++k) {
    if (!IsBlank(static_cast<char>(line[k]))) {
      is_close = false;
      return false;
    }
  }
  return true;
}

// Reads through the first empty line or to the end of the stream. A header is stored late, when
// the next line turns out not to continue it, because a folded line may still extend its value.
WebArchiveContainer::Headers WebArchiveContainer::ReadHeaders(MarkupLineReader& reader) {
  Headers headers;
  std::string name;
  std::string value;
  bool open = false;
  const auto store = [&] {
    if (open) headers.emplace(name, value);  // emplace keeps the first occurrence
    open = false;
  };
  std::span<const std::uint8_t> bytes;
  std::int64_t offset = 0;
  while (reader.ReadLine(bytes, offset)) {
    std::string line(bytes.size(), '?');
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      if (bytes[k] < 128) line[k] = static_cast<char>(bytes[k]);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Only CR and LF were removed, so a line of spaces is not empty: after an open header it
    // counts as a continuation and does not end the block.
    if (line.empty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && open) {
      value += ' ';
      value += Trim(line);
      continue;
    }
    // Comes before the colon test, so that a line that is no header still ends the value before
    // it.
    store();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    name = Lower(Trim(std::string_view(line).substr(0, colon)));
    value = std::string(Trim(std::string_view(line).substr(colon + 1)));
    open = true;
  }
  store();
  return headers;
}

// A missing header and any other value, such as 7bit or binary, both give Identity.
MimeTransferEncoding WebArchiveContainer::TransferEncodingOf(const Headers& headers) {
  const auto it = headers.find("content-transfer-encoding");
  if (it == headers.end()) return MimeTransferEncoding::Identity;
  const std::string value = Lower(Trim(it->second));
  if (value == "quoted-printable") return MimeTransferEncoding::QuotedPrintable;
  if (value == "base64") return MimeTransferEncoding::Base64;
  return MimeTransferEncoding::Identity;
}

std::string WebArchiveContainer::MediaType(std::string_view content_type) {
  return Lower(Trim(content_type.substr(0, content_type.find(';'))));
}

// Returns the first parameter whose name matches, ignoring letter case. A quoted value runs to the
// next quote, without backslash escapes, and the next ';' is sought after that quote: CHARSET =
// "x;y" gives x;y, not x.
std::optional<std::string> WebArchiveContainer::Parameter(std::string_view content_type, std::string_view name) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    ++pos;
    while (pos < content_type.size() && IsBlank(content_type[pos])) ++pos;
    const std::size_t equals = content_type.find('=', pos);
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view param_name = Trim(content_type.substr(pos, equals - pos));
    std::size_t after = equals + 1;
    while (after < content_type.size() && IsBlank(content_type[after])) ++after;
    std::string value;
    std::size_t next;
    if (after < content_type.size() && content_type[after] == '"') {
      const std::size_t close = content_type.find('"', after + 1);
      // An unclosed quote takes the rest of the text, and next becomes npos, which ends the loop.
      value = std::string(content_type.substr(after + 1, close == std::string_view::npos ? close : close - after - 1));
      next = close == std::string_view::npos ? close : content_type.find(';', close + 1);
    } else {
      next = content_type.find(';', after);
      value = std::string(Trim(content_type.substr(after, next == std::string_view::npos ? next : next - after)));
    }
    if (EqualsIgnoringCase(param_name, name)) return value;
    pos = next;
  }
  return std::nullopt;
}

WebArchiveHtmlPart WebArchiveContainer::LocateHtmlPart(ISeekableReadStream& stream) {
  stream.SetPosition(0);
  MarkupLineReader reader(stream);
  const Headers top = ReadHeaders(reader);
  const auto content_type_of = [](const Headers& headers, std::string_view fallback) {
    const auto it = headers.find("content-type");
    return it == headers.end() ? std::string(fallback) : it->second;
  };
  const std::string top_type = content_type_of(top, "");
  const std::string top_media = MediaType(top_type);
  if (top_media == "text/html") {
    return WebArchiveHtmlPart{reader.Position(), TransferEncodingOf(top), Parameter(top_type, "charset"),
                              std::nullopt};
  }
  const std::optional<std::string> top_boundary = Parameter(top_type, "boundary");
  if (!IsMultipart(top_media) || !top_boundary || top_boundary->empty()) {
    throw base::InvalidDataError("Web archive: no multipart boundary and no text/html content.");
  }
  // Bounded, so that every line is tested against at most kMaxOpenMultiparts boundaries.
  std::vector<std::string> open{*top_boundary};
  std::span<const std::uint8_t> line;
  std::int64_t offset = 0;
  while (!open.empty() && reader.ReadLine(line, offset)) {
    std::size_t matched = open.size();
    bool is_close = false;
    // Innermost first, so if nested multiparts share a boundary string, the line belongs to the
    // inner one.
    for (std::size_t k = open.size(); k-- > 0;) {
      if (IsBoundaryLine(line, open[k], is_close)) {
        matched = k;
        break;
      }
    }
    if (matched == open.size()) continue;
    const std::string boundary = open[matched];
    // Also drops inner levels that were never closed: with a, b and c open, "--b" leaves a and b,
    // while "--b--" leaves a.
    open.resize(is_close ? matched : matched + 1);
    if (is_close) continue;
    const Headers part = ReadHeaders(reader);
    // A part without a Content-Type counts as plain text and is passed over, even if its body
    // looks like HTML.
    const std::string type = content_type_of(part, "text/plain");
    const std::string media = MediaType(type);
    if (media == "text/html") {
      return WebArchiveHtmlPart{reader.Position(), TransferEncodingOf(part), Parameter(type, "charset"), boundary};
    }
    // At the limit the inner boundary is not pushed, so its delimiter lines are skipped as body
    // text.
    if (IsMultipart(media) && open.size() < kMaxOpenMultiparts) {
      std::optional<std::string> inner = Parameter(type, "boundary");
      if (inner && !inner->empty()) open.push_back(std::move(*inner));
    }
  }
  // Reached at the end of the stream or once the outermost multipart has closed.
  throw base::InvalidDataError("Web archive: no text/html part.");
}

}  // namespace orv::viewer
