/*
 * Expands the entities that an XML part declares in its own document type declaration. The prolog
 * is scanned by hand up to that declaration, its internal subset is read into a map of names and
 * values, and the body is then copied with references to those names replaced. The scan is not a
 * full parser: where the prolog or the subset does not end as expected, the part stays as it is. A
 * self-reference or too much replacement text makes the call fail, also with the part unchanged.
 */
#include "word/ooxml/ooxml_entities.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <set>
#include <stdexcept>

namespace orv::word::ooxml {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Bytes from 0x80 up count as name characters, which keeps UTF-8 names whole without decoding
// them.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// Thrown from whatever depth the recursion has reached and turned into the failed flag by Expand.
struct Overflow : std::runtime_error {
  Overflow() : std::runtime_error("entity expansion") {}
};

// Position just past `end` at or after `from`, or npos.
std::size_t After(std::string_view s, std::size_t from, std::string_view end) {
  std::size_t at = s.find(end, from);
  // npos is passed on as it is; adding the length would wrap it round to a small, valid-looking
  // position.
  return at == std::string_view::npos ? at : at + end.size();
}

// One object serves the whole body, so the limit applies to the replacement text of all references
// together. It keeps a reference to the entity map, which has to outlive it.
class Expander {
 public:
  Expander(const std::map<std::string, std::string, std::less<>>& entities, std::size_t limit)
      : entities_(entities), limit_(limit) {}

  // Appends text with its entity references expanded; `counted` for replacement text.
  void Append(std::string& out, std::string_view text, bool counted) {
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] == '&') {
        std::size_t end = i + 1;
        while (end < text.size() && IsNameChar(text[end])) ++end;
        if (end < text.size() && text[end] == ';' && end > i + 1) {
          std::string_view name = text.substr(i + 1, end - i - 1);
          auto it = entities_.find(name);
          // Names that were not declared, such as amp, fall through and are copied as written.
          if (it != entities_.end()) {
            // active_ holds the names now being expanded, from the outermost inwards. If a refers
            // to b and b to a, the second a is refused; using a twice in a row is fine, as the
            // name is taken out after each use.
            if (!active_.insert(it->first).second) throw Overflow();  // refers to itself
            Append(out, it->second, true);
            active_.erase(it->first);
            i = end + 1;
            continue;
          }
        }
      }
      out += text[i++];
      // Counts the bytes of replacement text across references. With a limit of 10, an entity of 4
      // bytes fits twice, and the third use throws at the 11th byte.
      if (counted && ++count_ > limit_) throw Overflow();
    }
  }

 private:
  const std::map<std::string, std::string, std::less<>>& entities_;
  std::size_t limit_;
  std::size_t count_ = 0;
  std::set<std::string, std::less<>> active_;
};

// Reads the declarations of the internal subset starting at `at` (just past "["); returns the position past "]".
std::size_t ReadSubset(std::string_view s, std::size_t at, std::map<std::string, std::string, std::less<>>& out) {
  while (at < s.size()) {
    if (s[at] == ']') return at + 1;
    // Comments and processing instructions have to be recognised before the general '<' branch,
    // where an apostrophe in a comment would be taken for the start of a literal.
    if (s.substr(at).starts_with("<!--")) {
      at = After(s, at, "-->");
    } else if (s.substr(at).starts_with("<?")) {
      at = After(s, at, "?>");
    } else if (s.substr(at).starts_with("<!ENTITY")) {
      std::size_t p = at + 8;
      while (p < s.size() && IsSpace(s[p])) ++p;
      // Parameter entities are read past but not recorded, as references of the form &name; do not
      // mean them.
      bool parameter = p < s.size() && s[p] == '%';
      if (parameter) ++p;
      while (p < s.size() && IsSpace(s[p])) ++p;
      std::size_t name_start = p;
      while (p < s.size() && IsNameChar(s[p])) ++p;
      std::string name(s.substr(name_start, p - name_start));
      while (p < s.size() && IsSpace(s[p])) ++p;
      // A quote right after the name marks an internal entity. An external one has a keyword here,
      // so it records nothing and is skipped below. The value is kept raw; references inside it
      // are expanded on use.
      if (p < s.size() && (s[p] == '"' || s[p] == '\'')) {
        std::size_t close = s.find(s[p], p + 1);
        if (close == std::string_view::npos) return close;
        // The first declaration of a name binds.
        if (!parameter && !name.empty()) out.emplace(name, std::string(s.substr(p + 1, close - p - 1)));
        p = close + 1;
      }
      // Skip to the end of the declaration (an external identifier's quoted literals included).
      while (p < s.size() && s[p] != '>') {
        // A '>' inside quotes must not end the declaration, so the scan jumps to the closing
        // quote.
        if (s[p] == '"' || s[p] == '\'') {
          std::size_t close = s.find(s[p], p + 1);
          if (close == std::string_view::npos) return close;
          p = close;
        }
        ++p;
      }
      at = p == s.size() ? std::string_view::npos : p + 1;
    } else if (s[at] == '<') {
      // Another declaration: skip it, quoted literals included.
      std::size_t p = at + 1;
      while (p < s.size() && s[p] != '>') {
        if (s[p] == '"' || s[p] == '\'') {
          std::size_t close = s.find(s[p], p + 1);
          if (close == std::string_view::npos) return close;
          p = close;
        }
        ++p;
      }
      at = p == s.size() ? std::string_view::npos : p + 1;
    } else {
      // White space and whatever else stands between declarations is passed over byte by byte.
      ++at;
    }
    if (at == std::string_view::npos) return at;
  }
  return std::string_view::npos;
}

}  // namespace

namespace {

// The expanded part; none when nothing is to be expanded. failed: the expansion passed the limit.
std::optional<std::string> Expand(std::string_view xml, std::size_t limit, bool& failed) {
  // The prolog: declaration, comments, processing instructions, then perhaps the document type declaration.
  std::size_t at = 0;
  for (;;) {
    while (at < xml.size() && IsSpace(xml[at])) ++at;
    std::string_view rest = xml.substr(at);
    if (rest.starts_with("\xEF\xBB\xBF")) {
      at += 3;
    } else if (rest.starts_with("<?")) {
      at = After(xml, at, "?>");
    } else if (rest.starts_with("<!--")) {
      at = After(xml, at, "-->");
    } else {
      break;
    }
    if (at == std::string_view::npos) return std::nullopt;
  }
  // No declaration means nothing to expand, which is not a failure: failed stays false.
  if (!xml.substr(at).starts_with("<!DOCTYPE")) return std::nullopt;
  std::map<std::string, std::string, std::less<>> entities;
  std::size_t p = at + 9;
  // Passes the root name and an external identifier, whose quoted literals may contain '>' or '['.
  while (p < xml.size() && xml[p] != '>' && xml[p] != '[') {
    if (xml[p] == '"' || xml[p] == '\'') {
      std::size_t close = xml.find(xml[p], p + 1);
      if (close == std::string_view::npos) return std::nullopt;
      p = close;
    }
    ++p;
  }
  if (p < xml.size() && xml[p] == '[') {
    p = ReadSubset(xml, p + 1, entities);
    if (p == std::string_view::npos) return std::nullopt;
  }
  // p is at the closing '>' or just past the ']' of the subset, so the next '>' ends the
  // declaration.
  std::size_t body = After(xml, p, ">");
  if (body == std::string_view::npos || entities.empty()) return std::nullopt;

  // The prolog is copied with its declarations, so these remain in the output.
  std::string out(xml.substr(0, body));
  out.reserve(xml.size());
  Expander expander(entities, limit);
  try {
    // Comments, CDATA sections and processing instructions are copied as they are.
    std::size_t i = body;
    while (i < xml.size()) {
      std::size_t next = xml.find_first_of("<&", i);
      if (next == std::string_view::npos) next = xml.size();
      out.append(xml.substr(i, next - i));
      i = next;
      if (i == xml.size()) break;
      std::string_view rest = xml.substr(i);
      std::size_t end = std::string_view::npos;
      if (rest.starts_with("<!--")) end = After(xml, i, "-->");
      else if (rest.starts_with("<![CDATA[")) end = After(xml, i, "]]>");
      else if (rest.starts_with("<?")) end = After(xml, i, "?>");
      // For an ordinary tag end stays npos and only its '<' is copied below. The loop then runs
      // through the tag, so references in attribute values are expanded too.
      if (end != std::string_view::npos) {
        out.append(xml.substr(i, end - i));
        i = end;
        continue;
      }
      if (xml[i] == '&') {
        std::size_t semi = i + 1;
        while (semi < xml.size() && IsNameChar(xml[semi])) ++semi;
        if (semi < xml.size() && xml[semi] == ';') {
          // Passes on the reference alone and uncounted: just the text that replaces it uses up
          // the limit.
          expander.Append(out, xml.substr(i, semi + 1 - i), false);
          i = semi + 1;
          continue;
        }
      }
      // Reached by the '<' of a tag, a bare '&' and character references, as '#' is not a name
      // character.
      out += xml[i++];
    }
  } catch (const Overflow&) {
    failed = true;
    return std::nullopt;
  }
  return out;
}

}  // namespace

bool ExpandInternalEntities(std::vector<std::uint8_t>& part, std::size_t limit) {
  bool failed = false;
  auto expanded =
      Expand(std::string_view(reinterpret_cast<const char*>(part.data()), part.size()), limit, failed);
  if (failed) return false;
  // The result is a string of its own, so overwriting the bytes it was read from does it no harm.
  if (expanded) part.assign(expanded->begin(), expanded->end());
  return true;
}

}  // namespace orv::word::ooxml
