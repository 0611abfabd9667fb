// Every tool of this folder keeps the same command line: --help (and -h) print the usage on standard output and exit
// 0 without touching a file, a usage error exits 2 with the usage on standard error, and a failure exits 1 naming
// the file.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orv::testing::RunProgram;

struct Tool {
  std::string name;
  std::vector<std::string> usage_error;  // arguments that name no valid request
  std::vector<std::string> failure;      // arguments with MISSING in place of a file that does not exist
};

const std::vector<Tool>& Tools() {
  static const std::vector<Tool> tools = {
      {"catalog-text", {}, {}},  // reads texts, from standard input without arguments
      {"fts-text", {"nomode"}, {}},
      {"orvanel-demo-library", {}, {"/proc/MISSING/seforim.db"}},
      {"fts-index", {"build", "--db"}, {"build", "--db", "MISSING", "--index", "idx"}},
      {"catalog-index", {"search", "x", "--scope", "a"}, {"build", "--db", "MISSING", "--index", "idx"}},
      {"text-encoding", {}, {"MISSING"}},
      {"viewer-cache", {"trim"}, {"trim", "MISSING"}},
      {"viewer-html-sample", {}, {"MISSING/out.html"}},
      {"doc-dump", {"render", "file.doc", "x", "y"}, {"structure", "MISSING"}},
      {"shape-sheet", {}, {"--odt", "MISSING", "out.html"}},
      {"field-eval", {}, {"PAGE", "--context", "MISSING"}},
      {"localfiles-volume", {"enum"}, {"enum", "MISSING"}},
      {"deflate-seek", {"file.zip"}, {"MISSING", "word/document.xml"}},
      {"viewer-doc", {}, {"MISSING"}},
      {"rtf-events", {}, {"MISSING"}},
      {"docx-html", {"a", "b", "c"}, {"MISSING"}},
      {"docx-styles", {}, {"MISSING"}},
      {"docx-index", {}, {"MISSING"}},
      {"odt-dump", {"--window", "a", "1", "file.odt"}, {"MISSING"}},
  };
  return tools;
}

std::vector<std::string> Command(const Tool& tool, const std::vector<std::string>& args, const std::string& missing) {
  std::vector<std::string> argv{(fs::path(ORV_TOOLS_DIR) / tool.name).string()};
  for (const auto& a : args) {
    const auto at = a.find("MISSING");
    argv.push_back(at == std::string::npos ? a : a.substr(0, at) + missing + a.substr(at + 7));
  }
  return argv;
}

TEST(ToolCommandLine, HelpUsageErrorsAndFailuresThatNameTheFile) {
  orv::testing::TempDir dir;
  const fs::path work = dir / "work";
  fs::create_directories(work);
  const std::string missing = (dir / "missing" / "in.x").string();
  const fs::path old_dir = fs::current_path();
  fs::current_path(work);  // a tool that took --help for a file name would leave it here
  for (const auto& tool : Tools()) {
    for (const char* help : {"--help", "-h"}) {
      const auto r = RunProgram(Command(tool, {help}, missing));
      EXPECT_EQ(r.exit_code, 0) << tool.name << " " << help << ": " << r.error;
      EXPECT_EQ(r.output.rfind("usage: " + tool.name + " ", 0), 0u) << tool.name << ": " << r.output;
      EXPECT_EQ(r.error, "") << tool.name;
    }
    if (tool.name != "catalog-text") {  // which takes any text, or reads standard input
      const auto usage = RunProgram(Command(tool, tool.usage_error, missing));
      EXPECT_EQ(usage.exit_code, 2) << tool.name << ": " << usage.error;
      EXPECT_NE(usage.error.find("usage: " + tool.name + " "), std::string::npos) << tool.name << ": " << usage.error;
    }
    if (!tool.failure.empty()) {
      const auto failed = RunProgram(Command(tool, tool.failure, missing));
      EXPECT_EQ(failed.exit_code, 1) << tool.name << ": " << failed.error;
      const std::string named = tool.name == "orvanel-demo-library" ? "/proc/" + missing : missing;
      EXPECT_NE(failed.error.find(named), std::string::npos) << tool.name << ": " << failed.error;
    }
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  fs::current_path(old_dir);
}

// An option a tool does not have is a usage error, never a file name or a text (viewer-html-sample wrote a file
// named "--bogus-option" and exited 0; catalog-text and field-eval exited 0); and no tool writes over a file that
// exists unless given --force, nor ever over one of its own inputs (shape-sheet X.docx replaced the document).
TEST(ToolCommandLine, UnknownOptionsAreRefusedAndNoFileIsOverwrittenUnasked) {
  orv::testing::TempDir dir;
  const fs::path work = dir / "work";
  fs::create_directories(work);
  const fs::path old_dir = fs::current_path();
  fs::current_path(work);
  for (const auto& tool : Tools()) {
    const auto r = RunProgram(Command(tool, {"--bogus-option"}, ""));
    EXPECT_EQ(r.exit_code, 2) << tool.name << ": " << r.error;
    EXPECT_NE(r.error.find("usage: " + tool.name + " "), std::string::npos) << tool.name << ": " << r.error;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  fs::current_path(old_dir);

  const auto tool = [](const std::string& name) { return (fs::path(ORV_TOOLS_DIR) / name).string(); };
  const auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string document = (dir / "X.docx").string();
  std::ofstream(document) << "my document";
  for (const std::string name : {"viewer-html-sample", "shape-sheet"}) {
    const auto refused = RunProgram({tool(name), document});
    EXPECT_EQ(refused.exit_code, 1) << name;
    EXPECT_NE(refused.error.find(document + " exists; give --force to overwrite it"), std::string::npos)
        << name << ": " << refused.error;
    EXPECT_EQ(read(document), "my document") << name;
  }
  EXPECT_EQ(RunProgram({tool("viewer-html-sample"), "--force", document}).exit_code, 0);
  EXPECT_NE(read(document), "my document");
  const std::string input = (dir / "in.fodt").string();
  std::ofstream(input) << "<office:document/>";
  const auto own_input = RunProgram({tool("shape-sheet"), "--force", "--odt", input, input});
  EXPECT_EQ(own_input.exit_code, 1);
  EXPECT_NE(own_input.error.find(input + " is an input of this run"), std::string::npos) << own_input.error;
  EXPECT_EQ(read(input), "<office:document/>");
}

// Input a tool cannot use is refused with exit status 1, naming the file, and nothing is changed: the demo library
// replaces only a library and makes no folders; rtf-events reads only RTF.
TEST(ToolCommandLine, InputThatIsNotWhatTheToolTakesIsRefused) {
  orv::testing::TempDir dir;
  const auto tool = [](const std::string& name) { return (fs::path(ORV_TOOLS_DIR) / name).string(); };
  const auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::ofstream(dir / "notes.txt") << "my notes";
  const auto not_library = RunProgram({tool("orvanel-demo-library"), (dir / "notes.txt").string()});
  EXPECT_EQ(not_library.exit_code, 1) << not_library.error;
  EXPECT_NE(not_library.error.find((dir / "notes.txt").string() + ": exists and is not a seforim library"),
            std::string::npos)
      << not_library.error;
  EXPECT_EQ(read(dir / "notes.txt"), "my notes");
  const auto no_folder = RunProgram({tool("orvanel-demo-library"), (dir / "a" / "b" / "seforim.db").string()});
  EXPECT_EQ(no_folder.exit_code, 1) << no_folder.error;
  EXPECT_NE(no_folder.error.find("the folder " + (dir / "a" / "b").string() + " does not exist"), std::string::npos)
      << no_folder.error;
  EXPECT_FALSE(fs::exists(dir / "a"));
  // A library may be written again.
  EXPECT_EQ(RunProgram({tool("orvanel-demo-library"), (dir / "seforim.db").string()}).exit_code, 0);
  EXPECT_EQ(RunProgram({tool("orvanel-demo-library"), (dir / "seforim.db").string()}).exit_code, 0);

  std::ofstream(dir / "random.bin", std::ios::binary) << std::string("\x13\x9a\xff{\\rtf1 late", 13);
  const auto not_rtf = RunProgram({tool("rtf-events"), (dir / "random.bin").string()});
  EXPECT_EQ(not_rtf.exit_code, 1);
  EXPECT_NE(not_rtf.error.find((dir / "random.bin").string() + ": not an RTF file"), std::string::npos) << not_rtf.error;
  EXPECT_EQ(not_rtf.output, "");
  std::ofstream(dir / "doc.rtf") << "{\\rtf1 hello}";
  EXPECT_EQ(RunProgram({tool("rtf-events"), (dir / "doc.rtf").string()}).exit_code, 0);
}

}  // namespace
