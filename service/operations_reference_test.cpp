// The operations reference (docs/operations.md), which orvanel-call --help prints, against the dispatcher's table of
// a data host: the same operations, each of the same kind and, where the table knows it, with the same argument keys.
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "service/data_host.h"
#include "service/dispatcher.h"
#include "testing/operations_reference.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"
#include "testing/scoped_env.h"

namespace orv::service {
namespace {

TEST(OperationsReference, NamesEveryOperationOfTheTableWithItsKindAndArguments) {
  testing::TempDir dir;
  for (const char* folder : {"data", "xdg-data", "xdg-config", "local-files"}) std::filesystem::create_directories(dir / folder);
  setenv("ORV_PIPE_NAME", testing::ServiceProcess::UniquePipeName().c_str(), 1);
  setenv("ORV_DATA_DIR", (dir / "data").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "xdg-data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "xdg-config").c_str(), 1);
  setenv("ORV_TEST_INDEX_FOLDER", (dir / "local-files").c_str(), 1);
  testing::ScopedEnv runtime;  // the data host makes its runtime folder: not in the user's real cache
  runtime.Unset("XDG_RUNTIME_DIR");
  runtime.Set("XDG_CACHE_HOME", (dir / "cache").string());
  std::shared_ptr<const Dispatcher> dispatcher;
  DataHostOptions options;
  options.dispatcher_out = &dispatcher;
  auto host = BuildDataHost({}, options);  // built, never started
  ASSERT_TRUE(dispatcher);
  std::map<std::string, OperationTable::Listed> table;
  for (auto& op : dispatcher->Operations().List()) table.emplace(op.name, std::move(op));

  std::ifstream in(std::filesystem::path(ORV_SOURCE_DIR) / "docs" / "operations.md");
  ASSERT_TRUE(in);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto rows = testing::ParseOperationsReference(text);
  std::set<std::string> documented;
  for (const auto& row : rows) {
    EXPECT_TRUE(documented.insert(row.name).second) << row.name << " is listed twice";
    const auto op = table.find(row.name);
    if (op == table.end()) {
      ADD_FAILURE() << row.name << " is in docs/operations.md but not in the dispatcher's table";
      continue;
    }
    EXPECT_EQ(row.stream, op->second.stream) << row.name;
    if (op->second.argument_keys) {
      EXPECT_EQ(row.argument_keys, *op->second.argument_keys) << row.name << ": " << row.arguments;
      EXPECT_EQ(row.arguments == "none", op->second.argument_keys->empty()) << row.name << ": " << row.arguments;
    }
  }
  for (const auto& [name, op] : table) {
    EXPECT_TRUE(documented.count(name)) << name << " is missing from docs/operations.md";
  }
  EXPECT_GE(rows.size(), 128u);
}

// The reader takes the rows of every table, the section above each and the record's own keys only.
TEST(OperationsReference, TheReaderTakesRowsSectionsAndTopLevelKeys) {
  const auto rows = testing::ParseOperationsReference(
      "# Operations\n\n| operation | kind | arguments |\n|---|---|---|\n"
      "## Host\n\n| operation | kind | arguments |\n|---|---|---|\n| `ping` | unary | none |\n"
      "| `userSpaceSearch` | unary | `{Query: str?, Roots: [{CategoryId: int32?, Folder: str?}]}` |\r\n"
      "## Streams\n| `ftsIndexProgressStream` | stream | none |\n");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].section, "Host");
  EXPECT_EQ(rows[0].name, "ping");
  EXPECT_FALSE(rows[0].stream);
  EXPECT_TRUE(rows[0].argument_keys.empty());
  EXPECT_EQ(rows[1].arguments, "{Query: str?, Roots: [{CategoryId: int32?, Folder: str?}]}");
  EXPECT_EQ(rows[1].argument_keys, (std::vector<std::string>{"Query", "Roots"}));
  EXPECT_EQ(rows[2].section, "Streams");
  EXPECT_TRUE(rows[2].stream);
}

}  // namespace
}  // namespace orv::service
