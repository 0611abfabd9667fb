// Arbitrary input through the field path and the table producer of the block renderer. The first byte's low bit
// chooses: a one-paragraph document whose runs are field characters, instructions, texts, simple fields, tabs and
// form-field data taken from the bytes (optionally inside a table, for formulas), rendered over a field context
// whose lookups answer; or arbitrary bytes as the content of a w:tbl in a body. No crash, and the HTML stays within
// a small multiple of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/memory_read_stream.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_block_html_renderer.h"
#include "viewer/docx_html/docx_compatibility_settings.h"
#include "viewer/docx_html/docx_style_cascade.h"

namespace {

using namespace orv::viewer;

constexpr std::string_view kNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

std::optional<WordXmlDocument> Load(const std::string& xml) {
  try {
    return WordDocumentXml::LoadPartKeepingContentBeforeFirstError([&] {
      return std::make_unique<orv::testing::MemoryReadStream>(std::vector<std::uint8_t>(xml.begin(), xml.end()));
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Up to `n` bytes as XML text: markup characters escaped, control characters as spaces.
std::string Text(const std::uint8_t*& at, const std::uint8_t* end, std::size_t n) {
  std::string out;
  for (; n > 0 && at < end; --n, ++at) {
    const char c = static_cast<char>(*at);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += static_cast<unsigned char>(c) < 0x20 && c != '\t' ? ' ' : c;
    }
  }
  return out;
}

std::string Paragraph(const std::uint8_t* at, const std::uint8_t* end) {
  std::string runs;
  const auto length = [&]() -> std::size_t { return at < end ? *at++ % 24 : 0; };
  while (at < end) {
    const std::uint8_t op = *at++;
    const std::string flags = std::string((op & 0x10) ? " w:dirty=\"1\"" : "") + ((op & 0x20) ? " w:fldLock=\"1\"" : "");
    switch (op % 8) {
      case 0: runs += "<w:r><w:fldChar w:fldCharType=\"begin\"" + flags + "/></w:r>"; break;
      case 1: runs += "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"; break;
      case 2: runs += "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"; break;
      case 3: {
        const std::size_t n = length();
        runs += "<w:r><w:instrText xml:space=\"preserve\">" + Text(at, end, n) + "</w:instrText></w:r>";
        break;
      }
      case 4: {
        const std::size_t n = length();
        runs += "<w:r><w:t xml:space=\"preserve\">" + Text(at, end, n) + "</w:t></w:r>";
        break;
      }
      case 5: {
        const std::size_t n = length();
        const std::string instruction = Text(at, end, n);
        runs += (op & 0x40) ? "<w:fldSimple w:instr=\"" + instruction + "\"" + flags + "><w:r><w:t>r</w:t></w:r></w:fldSimple>"
                            : "<w:fldSimple w:instr=\"" + instruction + "\"" + flags + "/>";
        break;
      }
      case 6: runs += (op & 0x40) ? "<w:hyperlink w:anchor=\"a\"><w:r><w:t>h</w:t></w:r></w:hyperlink>" : "<w:r><w:tab/></w:r>"; break;
      default: {
        const std::size_t n = length();
        const std::string value = Text(at, end, n);
        const std::string data =
            (op & 0x40) ? "<w:checkBox><w:checked w:val=\"" + value + "\"/></w:checkBox>"
                        : "<w:ddList><w:result w:val=\"" + value + "\"/><w:listEntry w:val=\"e\"/></w:ddList>";
        runs += "<w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData>" + data + "</w:ffData></w:fldChar></w:r>";
      }
    }
  }
  return "<w:p>" + runs + "</w:p>";
}

std::shared_ptr<WordFieldContext> Context(bool complete) {
  auto context = std::make_shared<WordFieldContext>();
  context->BookmarkText = [](const std::string& name) -> std::optional<std::string> {
    if (name.size() % 3 == 0) return std::nullopt;
    return std::string(name.rbegin(), name.rend());
  };
  context->BookmarkBlock = [](const std::string& name) -> std::optional<std::int32_t> {
    return static_cast<std::int32_t>(name.size() % 5);
  };
  context->IsIndexComplete = [complete] { return complete; };
  context->DocumentProperty = [](const std::string& name) { return std::optional<std::string>(name); };
  context->DocumentVariable = [](const std::string& name) -> std::optional<std::string> {
    if (name.empty()) return std::nullopt;
    return std::string("<v>");
  };
  context->StyleParagraph = [](const std::string&, std::int32_t block, bool after) {
    return std::optional<WordStyledParagraph>(WordStyledParagraph{"styled", after ? block + 1 : block});
  };
  context->Headings = [] { return std::vector<WordDocumentHeading>{{0, 1, "H"}}; };
  context->IndexEntries = [] {
    return std::vector<WordFieldIndexEntry>{{" XE \"a\" ", 0}, {" TA \\l \"c\" ", 1}};
  };
  context->ParagraphNumber = [](std::int32_t) { return std::optional<std::string>("1."); };
  context->CurrentBlock = 2;
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const std::uint8_t mode = data[0];
  std::string body;
  if ((mode & 1) == 0) {
    const std::string paragraph = Paragraph(data + 1, data + size);
    // Inside a table, formulas read its cells.
    body = (mode & 2) ? "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>4</w:t></w:r></w:p></w:tc><w:tc>" + paragraph +
                            "</w:tc></w:tr></w:tbl>"
                      : paragraph;
  } else {
    body = "<w:tbl>" + std::string(reinterpret_cast<const char*>(data + 1), size - 1) + "</w:tbl>";
  }
  const std::optional<WordXmlDocument> document = Load("<w:body " + std::string(kNs) + ">" + body + "</w:body>");
  if (!document || document->Root() == nullptr) return 0;

  DocxStyleCascade styles(std::nullopt, nullptr);
  const DocxBlockHtmlRenderer::TargetMap links{{"rId1", "https://example.org/"}};
  DocxBlockHtmlRenderer renderer(styles, nullptr, links, links, links);
  renderer.SetFieldContext(Context((mode & 4) != 0));
  std::size_t total = 0;
  for (const WordXmlElement& block : document->Root()->Elements()) {
    try {
      total += renderer.Render(block, nullptr, std::nullopt, {}).size();
    } catch (const std::exception&) {
      // A block the renderer refuses is the render guard's business; the next one renders afresh.
      continue;
    }
    // After a table the formulas of what follows see no table.
    if (renderer.FieldContext()->Table != nullptr) std::abort();
  }
  if (total > 128 * size + 16384) std::abort();
  return 0;
}
