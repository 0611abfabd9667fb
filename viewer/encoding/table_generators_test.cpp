// The generators refuse package files other than the ones their tables were checked against.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The exit code, or -1 when the command could not be started or did not exit normally.
struct CommandRun {
  int status;
  std::string output;
};

// Standard error is merged into the output because the tests look for the generators' messages
// there.
CommandRun RunCommand(const std::string& command) {
  CommandRun run{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class TempFolder {
 public:
  // mkdtemp fills in the X characters in place. On failure the path stays empty, which each test
  // asserts against before using it.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "orv-encoding-gen-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Quotes a path for the shell, so blanks in it are harmless; the path must not itself contain a
// single quote.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(TableGeneratorsTest, ChangedChardetFileFailsNamingFileAndVersion) {
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path package = "/usr/lib/python3/dist-packages/chardet";
  // The test needs the installed package, which it copies so that the original stays untouched.
  ASSERT_TRUE(fs::exists(package / "langhebrewmodel.py"));
  const fs::path copy = dir.path() / "chardet";
  fs::copy(package, copy, fs::copy_options::recursive);
  {
    // The block closes the stream, so the added bytes are on disk before the generator runs.
    std::ofstream append(copy / "langhebrewmodel.py", std::ios::app);
    // A Python comment leaves the model's meaning unchanged, so the refusal has to come from
    // comparing the file's content.
    append << "\n# changed\n";
  }
  const CommandRun run = RunCommand(std::string(ORV_DEBIAN_PYTHON) + " " + Quote(ORV_SOURCE_DIR "/tools/gen_uchardet_models.py") +
                             " " + Quote(dir.path() / "out.cpp") + " " + Quote(copy));
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("langhebrewmodel.py"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("python3-chardet 5.1.0+dfsg-2"), std::string::npos) << run.output;
  // A refused run must leave no output that a build could pick up.
  EXPECT_FALSE(fs::exists(dir.path() / "out.cpp"));
}

TEST(TableGeneratorsTest, OtherJarFailsNamingPackageVersion) {
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path jar = dir.path() / "icu4j.jar";
  {
    std::ofstream out(jar, std::ios::binary);
    // The bytes begin with the ZIP signature but are no archive.
    out << "PK\x03\x04 not the pinned jar";
  }
  const CommandRun run = RunCommand(std::string(ORV_DEBIAN_PYTHON) + " " +
                             Quote(ORV_SOURCE_DIR "/tools/gen_icu_recognizer_tables.py") + " " +
                             Quote(dir.path() / "out.cpp") + " " + Quote(jar));
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("libicu4j-java 72.1-1"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir.path() / "out.cpp"));
}

}  // namespace
