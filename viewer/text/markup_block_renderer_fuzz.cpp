// The sanitizer over random context and text, through Render and RenderLine. What comes out is read back as a
// browser's tokenizer would read it, and must hold: kept elements that balance, no dropped element, no "on…",
// "ping" or "srcset" attribute, no value that would load anything from outside the page, no link that could run
// code or open a local file, and no style that loads or lays itself over the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/html_entities.h"
#include "viewer/text/markup_block_renderer.h"
#include "viewer/text/markup_block_scanner.h"
#include "viewer/text/markup_style_filter.h"

namespace {

using orv::viewer::MarkupBlockRenderer;
using orv::viewer::MarkupBlockScanner;

void Require(bool ok) {
  if (!ok) std::abort();
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool In(std::string_view name, std::initializer_list<std::string_view> set) {
  for (const std::string_view s : set) {
    if (s == name) return true;
  }
  return false;
}

bool IsDropped(std::string_view name) {
  return In(name, {"script", "style", "title", "noscript", "noembed", "noframes", "plaintext", "textarea", "xmp",
                   "iframe", "frame", "frameset", "object", "embed", "applet", "form", "input", "button", "select",
                   "option", "img", "image", "v:imagedata", "meta", "link", "base", "html", "head", "body"});
}

void CheckAttribute(std::string_view element, const std::string& name, const std::string& raw_value) {
  Require(name.rfind("on", 0) != 0 && name != "ping" && name != "srcset");
  const std::string value = orv::base::HtmlEntities::Decode(raw_value, orv::base::HtmlEntities::Context::Attribute);
  const bool link_element = element == "a" || element == "area";
  if (In(name, {"src", "data", "background", "lowsrc", "dynsrc", "poster", "codebase"}) ||
      ((name == "href" || name == "xlink:href") && !link_element)) {
    Require(MarkupBlockRenderer::IsSafeLoadValue(raw_value));
  } else if (name == "href" || In(name, {"xlink:href", "action", "formaction", "cite", "longdesc"})) {
    Require(MarkupBlockRenderer::IsSafeValue(raw_value) || MarkupBlockRenderer::IsAppLink(raw_value));
  }
  if (name == "style") Require(!orv::viewer::MarkupStyleFilter::LoadsContent(value));
  if (!In(name, {"href", "xlink:href", "src", "action", "formaction", "to", "from", "by", "values"})) return;
  // Each entry of a values list, the whole value elsewhere, as a browser reads a scheme from it.
  std::string entry;
  const std::string lower = Lower(value) + ";";
  for (std::size_t k = 0; k < lower.size(); ++k) {
    const char c = lower[k];
    if (c == ';' && (name == "values" || k + 1 == lower.size())) {
      Require(entry.rfind("javascript:", 0) != 0 && entry.rfind("vbscript:", 0) != 0 && entry.rfind("file:", 0) != 0);
      entry.clear();
    } else if (!IsSpace(c) && static_cast<unsigned char>(c) >= 0x20) {
      entry.push_back(c);
    }
  }
}

// Reads every tag of the output; the text between tags holds no "<" by construction of the tokenizer.
void CheckHtml(std::string_view html) {
  std::vector<std::string> open;
  std::size_t i = 0;
  const std::size_t n = html.size();
  while (true) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    i = lt + 1;
    const bool end_tag = i < n && html[i] == '/';
    if (end_tag) ++i;
    // Every "<" the sanitizer writes starts a tag; text "<" is written as "&lt;".
    Require(i < n && ((html[i] >= 'a' && html[i] <= 'z') || (html[i] >= 'A' && html[i] <= 'Z')));
    const std::size_t name_start = i;
    while (i < n && !IsSpace(html[i]) && html[i] != '/' && html[i] != '>') ++i;
    const std::string name = Lower(html.substr(name_start, i - name_start));
    Require(!IsDropped(name));
    // Attributes, as the HTML tokenizer reads them.
    bool self_closing = false;
    while (i < n && html[i] != '>') {
      if (IsSpace(html[i])) {
        ++i;
        continue;
      }
      if (html[i] == '/') {
        self_closing = i + 1 < n && html[i + 1] == '>';
        ++i;
        continue;
      }
      const std::size_t a = i++;  // a first "=" belongs to the name
      while (i < n && !IsSpace(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
      const std::string attribute = Lower(html.substr(a, i - a));
      while (i < n && IsSpace(html[i])) ++i;
      std::string value;
      if (i < n && html[i] == '=') {
        ++i;
        while (i < n && IsSpace(html[i])) ++i;
        if (i < n && (html[i] == '"' || html[i] == '\'')) {
          const std::size_t close = html.find(html[i], i + 1);
          Require(close != std::string_view::npos);
          value = html.substr(i + 1, close - i - 1);
          i = close + 1;
        } else {
          const std::size_t v = i;
          while (i < n && !IsSpace(html[i]) && html[i] != '>') ++i;
          value = html.substr(v, i - v);
        }
      }
      Require(!end_tag);
      CheckAttribute(name, attribute, value);
    }
    Require(i < n);
    ++i;
    if (end_tag) {
      Require(!open.empty() && open.back() == name);
      open.pop_back();
    } else if (!MarkupBlockScanner::IsVoidElement(name)) {
      Require(!self_closing);  // written as an element closed at once
      open.push_back(name);
    }
  }
  Require(open.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte: where the context ends (a share of the rest), and which form renders.
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.size() * (data[0] & 0x7F) / 128;
  const std::string_view context = rest.substr(0, split), text = rest.substr(split);
  if ((data[0] & 0x80) != 0) {
    CheckHtml(MarkupBlockRenderer::RenderLine(context, text));
  } else {
    CheckHtml(MarkupBlockRenderer::Render(context, text));
  }
  return 0;
}
