/*
 * Pins down what the manifest reader accepts, what it refuses and when a manifest counts as
 * applicable, then checks the two table lists against each other. Most manifest cases start from
 * one complete, applicable document and change a single thing by appending a member or replacing
 * the file list. A changed result can thus be traced to that one change. The cases cover both
 * refusals by exception and documents that read well but cannot be applied.
 */
#include "core/downloads/seforim_library_patch_manifest.h"

#include <gtest/gtest.h>

#include <set>

#include "base/errors.h"
#include "core/downloads/seforim_library_patch_tables.h"

namespace orv::downloads {
namespace {

// An applicable manifest, with `extra` members added after the others (a later key of the same name wins).
std::string Manifest(const std::string& extra = "", const std::string& files = R"([{"file": "patch-v1-v2.db.zst",
    "compression": "zstd", "sha256": "AB", "size": 12, "uncompressedSha256": "cd", "uncompressedSize": 40}])") {
  // The extra text lands just before the closing brace, so it must bring its own leading comma.
  // Appending `, "fullRebase": true` repeats a key already present, and the later value replaces
  // false.
  return R"({"fromVersion": 1, "toVersion": 2, "fromSchemaVersion": 6, "toSchemaVersion": 6,
    "patchFormatVersion": 1, "fullRebase": false, "fromContentHash": "f", "toContentHash": "t",
    "fromTableContentHashes": {"book": "aa"}, "toTableContentHashes": {"book": "bb"}, "unknown": [1, {"x": null}],
    "patchFiles": )" + files + extra + "}";
}

TEST(SeforimLibraryPatchManifest, ReadsEveryFieldAndSkipsUnknownKeys) {
  const auto m = SeforimLibraryPatchManifest::Parse(Manifest());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->FromVersion, 1);
  EXPECT_EQ(m->ToVersion, 2);
  EXPECT_EQ(m->PatchFormatVersion, 1);
  EXPECT_EQ(m->FromContentHash, "f");
  EXPECT_EQ(m->ToTableContentHashes, (SeforimLibraryTableHashes{{"book", "bb"}}));
  ASSERT_EQ(m->PatchFiles.size(), 1u);
  // The hash stays "AB" in capitals: the reader keeps text as written, and case is dealt with
  // where hashes are compared.
  EXPECT_EQ(m->PatchFiles[0], (SeforimLibraryPatchFile{"patch-v1-v2.db.zst", "zstd", "AB", 12, "cd", 40}));
  EXPECT_TRUE(m->IsApplicable());
}

TEST(SeforimLibraryPatchManifest, NothingWithoutPatchFiles) {
  for (const char* text : {"null", "{}", R"({"patchFiles": []})", R"({"patchFiles": null})", " null "}) {
    EXPECT_EQ(SeforimLibraryPatchManifest::Parse(text), std::nullopt) << text;
  }
}

TEST(SeforimLibraryPatchManifest, OneTableHashMapAloneKeepsNeither) {
  // The appended null overrides the map given earlier, leaving the from side alone, and the reader
  // must then drop that one too.
  const auto m = SeforimLibraryPatchManifest::Parse(Manifest(R"(, "toTableContentHashes": null)"));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->FromTableContentHashes);
  EXPECT_FALSE(m->ToTableContentHashes);
}

TEST(SeforimLibraryPatchManifest, ApplicableOnlyWithinItsRules) {
  const std::string two_files = R"([{"file": "a", "compression": "zstd"}, {"file": "b", "compression": "zstd"}])";
  const struct {
    std::string text;
    bool applicable;
  } cases[] = {
      {Manifest(), true},
      {Manifest(R"(, "patchFormatVersion": 4)"), true},
      {Manifest(R"(, "patchFormatVersion": null)"), false},
      {Manifest(R"(, "patchFormatVersion": 0)"), false},
      {Manifest(R"(, "patchFormatVersion": 5)"), false},
      {Manifest(R"(, "toSchemaVersion": 7)"), false},
      {Manifest(R"(, "fullRebase": true)"), false},
      {Manifest("", R"([{"file": "a", "compression": "ZSTD"}])"), false},
      {Manifest("", R"([{"file": "a"}])"), false},
      {Manifest("", two_files), false},
      // A capitalised key is another key: the field keeps its default.
      {Manifest(R"(, "FromVersion": 9)"), true},
  };
  for (const auto& c : cases) {
    const auto m = SeforimLibraryPatchManifest::Parse(c.text);
    // Each document must read successfully, so that a false below comes from IsApplicable and not
    // from a failed parse.
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->IsApplicable(), c.applicable) << c.text;
  }
  EXPECT_EQ(SeforimLibraryPatchManifest::Parse(Manifest(R"(, "FromVersion": 9)"))->FromVersion, 1);
  // Both entries survive reading, which shows that two files are a matter of applicability and not
  // a format error.
  EXPECT_EQ(SeforimLibraryPatchManifest::Parse(Manifest("", two_files))->PatchFiles.size(), 2u);
}

TEST(SeforimLibraryPatchManifest, MalformedDocumentsFail) {
  std::string deep;
  // The brackets are never closed, but the depth limit is reached long before the parser meets the
  // end of the text.
  for (int i = 0; i < 10000; ++i) deep += "[";
  for (const std::string& text : {
           Manifest("", R"([{"file": "a", "size": "123"}])"),  // a number in a string
           Manifest(R"(, "fromVersion": 2147483648)"),          // beyond the field
           Manifest(R"(, "fromVersion": 1.5)"),
           Manifest(R"(, "fullRebase": null)"),
           Manifest(R"(, "toTableContentHashes": {"book": 5})"),
           Manifest(R"(, // a comment
           "x": 1)"),
           Manifest(R"(,)"),  // a trailing comma
           std::string("[1, 2]"),
           std::string("{\"patchFiles\": [null]}"),
           std::string("{\"a\": "),
           "{\"a\": " + deep,
       }) {
    // The cut at 200 characters keeps the 10000 brackets out of a failure message.
    EXPECT_THROW(SeforimLibraryPatchManifest::Parse(text), base::FormatError) << text.substr(0, 200);
  }
}

TEST(SeforimLibraryPatchTables, TheHashedTablesArePatchedTables) {
  const auto& all = SeforimLibraryPatchTables::All();
  const auto& hashed = SeforimLibraryPatchTables::HashedTables();
  EXPECT_EQ(all.size(), 45u);
  EXPECT_EQ(hashed.size(), 39u);
  std::set<std::string> names;
  for (const auto& t : all) names.insert(t.Name);
  // A set as large as the list proves that no table name occurs twice.
  EXPECT_EQ(names.size(), 45u);
  // The reverse does not hold: 45 patched tables less 39 hashed ones leaves 6 without a published
  // hash, such as banner and line_note.
  for (const auto& h : hashed) EXPECT_TRUE(names.count(h)) << h;
  EXPECT_EQ(std::set<std::string>(hashed.begin(), hashed.end()).size(), 39u);
  // Pins the ends of both lists, because callers depend on the order and not just on the
  // membership.
  EXPECT_EQ(all.front().Name, "source");
  EXPECT_EQ(all.back().Name, "schema_meta");
  EXPECT_EQ(hashed.back(), "schema_meta");
}

}  // namespace
}  // namespace orv::downloads
