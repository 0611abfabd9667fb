// End-to-end: every str value the real executable sends is UTF-8, also where the text it answers with came from
// bytes that are not (a client's op name, a stored line, a note, a file or folder name).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/utf.h"
#include "schema/host_control_records.h"
#include "schema/library_records.h"
#include "schema/user_data_records.h"
#include "schema/value.h"
#include "testing/rpc_client.h"
#include "testing/seforim_db_builder.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using namespace orv::schema;
using testing::RpcClient;

constexpr std::int32_t kBrokenLine = 9001;

// Every str of the MessagePack value, map keys included; a bin is read as a nested value when it holds one (the
// envelope's result record).
void CollectTexts(const Value& value, std::vector<std::string>& texts) {
  if (const auto* s = std::get_if<std::string>(&value.v)) texts.push_back(*s);
  if (const auto* b = std::get_if<Bytes>(&value.v)) {
    try {
      CollectTexts(MsgPack::De<Value>(*b), texts);
    } catch (const std::exception&) {
      // Plain bytes, not a nested value.
    }
  }
  if (const auto* a = std::get_if<ValueArray>(&value.v)) {
    for (const auto& item : *a) CollectTexts(item, texts);
  }
  if (const auto* m = std::get_if<ValueMap>(&value.v)) {
    for (const auto& [k, item] : *m) {
      CollectTexts(k, texts);
      CollectTexts(item, texts);
    }
  }
}

// {"Path": path} with the path's bytes as they are (our own writer would repair them).
Bytes RawPathArgs(const std::string& path) {
  const auto n = static_cast<std::uint32_t>(path.size());
  Bytes out{0x81, 0xA4, 'P', 'a', 't', 'h', 0xDB, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  out.insert(out.end(), path.begin(), path.end());
  return out;
}

// The texts of one answer, each checked for UTF-8.
std::vector<std::string> AnswerTexts(const RpcClient& client, const Bytes& request) {
  const auto frames = client.Exchange(request);
  EXPECT_EQ(frames.size(), 1u);
  std::vector<std::string> texts;
  if (frames.empty()) return texts;
  CollectTexts(MsgPack::De<Value>(frames[0]), texts);
  for (const auto& text : texts) EXPECT_TRUE(base::IsValidUtf8(text)) << ::testing::PrintToString(text);
  return texts;
}

TEST(WireTextEndToEnd, AnswersCarryRepairedUtf8WhereTheSourceBytesAreNot) {
  testing::TempDir dir;
  // The library in its default place under a settings folder whose name is not UTF-8, with a plain line whose
  // stored text is not either.
  const fs::path config = dir / "config\xFF";
  const fs::path library = config / "zodizar" / "books" / "seforim.db";
  fs::create_directories(library.parent_path());
  auto builder = testing::SeforimDbBuilder::Standard(testing::SeforimDbVariant::Legacy);
  builder.AddLine(kBrokenLine, testing::standard_fixture::kBookWater, 50, "a\xFF" "b");
  builder.Write(library);
  const fs::path page = dir / "\xFE\xFF.html";
  std::ofstream(page) << "<p>x</p>";

  testing::ServiceOptions o;
  o.executable = ORV_EXE_PATH;
  o.env["XDG_CONFIG_HOME"] = config.string();
  testing::ServiceProcess service(o);
  const RpcClient client(service.PipeName());
  const std::string replacement = "\xEF\xBF\xBD";

  // 1. An op name holding byte FF, written by hand since our own writer would repair it: {"Op": "\xFF"}.
  EXPECT_THAT(AnswerTexts(client, Bytes{0x81, 0xA2, 'O', 'p', 0xA1, 0xFF}),
              ::testing::Contains("Unknown op: " + replacement));

  // 2. A stored plain line.
  EXPECT_THAT(AnswerTexts(client, RpcClient::Request("getLineContents", MsgPack::Ser(LineIdsArgs{{kBrokenLine}}))),
              ::testing::Contains("a" + replacement + "b"));

  // 3. A note read back: the client's bytes become text inside SQLite, as a front end's own writer might leave them.
  const auto inserted = client.Call(
      "userSettingsExecute",
      RawSqlArgs{"INSERT INTO user_notes (bookId, lineId, startOffset, endOffset, note, quote, createdAt, updatedAt) "
                 "VALUES (1, 2, 0, 1, CAST(? AS TEXT), 'q', 0, 0)",
                 {Value(Bytes{'n', 0xC0, 0xAF})}});
  ASSERT_TRUE(inserted.Ok) << inserted.Error.value_or("");
  EXPECT_THAT(
      AnswerTexts(client, RpcClient::Request("userSettingsQuery", MsgPack::Ser(RawSqlArgs{"SELECT note FROM user_notes", {}}))),
      ::testing::Contains("n" + replacement + replacement));

  // 4. File and folder names.
  EXPECT_THAT(AnswerTexts(client, RpcClient::Request("openLocalFile", RawPathArgs(page.string()))),
              ::testing::Contains(replacement + replacement + ".html"));
  const auto path_texts = AnswerTexts(client, RpcClient::Request("getSeforimDbPath", std::nullopt));
  EXPECT_THAT(path_texts, ::testing::Contains(::testing::HasSubstr("config" + replacement + "/zodizar")));
}

}  // namespace
}  // namespace orv::service
