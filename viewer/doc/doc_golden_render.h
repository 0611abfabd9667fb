#pragma once
// Golden HTML of tests' written .doc files (and the shell command runner of the doc-dump tests): the file rendered by `doc-dump render FILE 0 END` (every block, one a
// line, local time UTC) must equal viewer/doc/golden/<name>.html. With ORV_UPDATE_GOLDEN=1 the golden file is
// written instead, to be read over before it is committed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/doc/doc_writer.h"
#include "testing/temp_dir.h"

namespace orv::viewer {

// The standard output of a shell command, and its wait status.
inline std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

inline std::string DocDumpRender(const std::filesystem::path& file) {
  int status = -1;
  const std::string out = RunCommand(
      "TZ=UTC0 '" + std::string(ORV_DOC_DUMP_PATH) + "' render '" + file.string() + "' 0 2000000000 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

inline void ExpectGoldenRender(const testing::DocWriter& writer, const std::string& name) {
  testing::TempDir dir;
  const std::filesystem::path file = dir / (name + ".doc");
  writer.WriteFile(file);
  const std::string html = DocDumpRender(file);
  const std::filesystem::path golden =
      std::filesystem::path(ORV_SOURCE_DIR) / "viewer/doc/golden" / (name + ".html");
  if (const char* update = std::getenv("ORV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(golden, std::ios::binary | std::ios::trunc) << html;
    return;
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << golden;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(html, expected.str()) << name;
}

}  // namespace orv::viewer
