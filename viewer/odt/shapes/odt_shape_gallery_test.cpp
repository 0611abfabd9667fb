// The gallery of .fodt files drawn by shape-sheet --odt: every drawing element is drawn, and every SVG element of
// the page is well-formed XML without an infinite or undefined number.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>


namespace orv::viewer {
namespace {

// Runs the command through the shell and returns what it prints. The output is read to its end
// before pclose, which waits for the process and gives its wait status, 0 for a normal exit with
// code 0.
std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  *status = pclose(p);
  return out;
}

// The word in any letter case, not inside a longer word.
bool HasWord(const std::string& text, std::string_view word) {
  // A lower-case copy lets one search find NaN and INF too. The casts are needed because tolower
  // and isalpha are undefined for a negative char.
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  // A rejected hit moves the search on by one character. "info" does not count, but "-inf" and
  // "1inf" do, since signs and digits are no letters.
  for (std::size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1))
    if ((at == 0 || !letter(lower[at - 1])) && (at + word.size() == lower.size() || !letter(lower[at + word.size()])))
      return true;
  return false;
}

TEST(OdtShapeGallery, EveryPageDrawsWellFormedSvg) {
  struct Row {
    const char* file;
    int shapes;  // drawn shapes, labels included
  };
  // A file added to or removed from the gallery needs its row changed here, or the count below
  // fails.
  const Row rows[] = {{"primitives.fodt", 35},      {"custom-shapes.fodt", 28},        {"fills.fodt", 40},
                      {"strokes.fodt", 32},         {"measures-captions.fodt", 28},   {"connectors.fodt", 64},
                      {"connectors-blocks.fodt", 9}};
  // The process id keeps runs at the same time apart.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("orv-odt-shape-gallery-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path gallery = std::filesystem::path(ORV_SOURCE_DIR) / "viewer/odt/shapes/gallery";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(gallery))
    if (entry.path().extension() == ".fodt") ++files;
  EXPECT_EQ(files, static_cast<int>(std::size(rows))) << "a gallery file without a row";

  for (const Row& r : rows) {
    const std::string out = (dir / (std::string(r.file) + ".html")).string();
    int status = 0;
    const std::string printed = RunCommand(std::string(ORV_SHAPE_SHEET_PATH) + " --odt '" + (gallery / r.file).string() +
                                        "' '" + out + "'",
                                    &status);
    ASSERT_EQ(status, 0) << r.file;
    // The colon and space in front keep 135 shapes from passing as 35.
    EXPECT_NE(printed.find(": " + std::to_string(r.shapes) + " shapes on 1 pages"), std::string::npos) << printed;
    std::ifstream in(out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string html = text.str();
    int count = 0;
    for (std::size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
      const std::size_t end = html.find("</svg>", at);
      ASSERT_NE(end, std::string::npos) << r.file;
      // The 6 is the length of the end tag, which belongs to the element.
      const std::string element = html.substr(at, end + 6 - at);
      ++count;
      // The page is HTML, so each SVG element is cut out and parsed alone; xmlReadMemory gives
      // null when it is not well-formed.
      xmlDocPtr doc = xmlReadMemory(element.data(), static_cast<int>(element.size()), "gallery.svg", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
      EXPECT_NE(doc, nullptr) << r.file << ": " << element.substr(0, 300);
      // xmlFreeDoc accepts null, so a failed parse does not stop the loop.
      xmlFreeDoc(doc);
      // Text drawn on the page lies outside the SVG elements, so any such word is a number.
      EXPECT_FALSE(HasWord(element, "inf")) << r.file;
      EXPECT_FALSE(HasWord(element, "nan")) << r.file;
    }
    // Without any SVG element the loop would check nothing and pass.
    EXPECT_GT(count, 0) << r.file;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orv::viewer
