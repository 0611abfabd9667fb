#include "core/library/seforim_db_line_content_codec.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/utf.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::library {
namespace {

using testing::SeforimDbBuilder;
using Bytes = std::vector<std::uint8_t>;

// A database with only a zstd_dict table holding the given dictionary blobs (none: no table).
class CodecDb {
 public:
  explicit CodecDb(const std::vector<std::optional<Bytes>>& dicts, bool with_table = true) {
    path_ = (dir_ / "codec.db").string();
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    ExecSql(db, "CREATE TABLE t (v)");
    if (with_table) {
      ExecSql(db, "CREATE TABLE zstd_dict (dict)");
      for (const auto& d : dicts) {
        SqliteStatement st(db, "INSERT INTO zstd_dict (dict) VALUES (@d)");
        if (d) {
          sqlite3_bind_blob(st.Raw(), 1, d->data(), static_cast<int>(d->size()), SQLITE_TRANSIENT);
        } else {
          st.BindNull("@d");
        }
        st.Run();
      }
    }
    sqlite3_close(db);
    conn_ = SqliteConnectionFactory::OpenCorpusProbe(path_);
  }
  sqlite3* Db() const { return conn_.Get(); }

 private:
  testing::TempDir dir_;
  std::string path_;
  SqliteConnection conn_;
};

std::string DecodeBlob(SeforimDbLineContentCodec& codec, const Bytes& b) { return codec.DecodeBlob(b); }

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const SeforimDbContentCodecException& e) {
    return e.what();
  }
  return "<no codec error>";
}

TEST(LineContentCodec, DecodesFramesOfEveryIdSizeAndBase64) {
  CodecDb db({SeforimDbBuilder::Dictionary(0), SeforimDbBuilder::Dictionary(1), SeforimDbBuilder::Dictionary(2)});
  auto codec = SeforimDbLineContentCodec::Create(db.Db());
  ASSERT_TRUE(codec->HasDictionaries());
  const std::string text = "האבן שוכבת בשדה הגדול";
  for (int d = 0; d < 3; ++d) {
    const Bytes frame = SeforimDbBuilder::Compress(text, d);
    EXPECT_EQ(frame[4] & 3, d == 2 ? 3 : d + 1);  // 1-, 2- and 4-byte id fields
    EXPECT_EQ(DecodeBlob(*codec, frame), text);
    EXPECT_EQ(codec->DecodeText(SeforimDbBuilder::Base64(frame)), text);
  }
  // Text that only looks like base64 of a frame stays as it is.
  EXPECT_EQ(codec->DecodeText("KLUv!!!!not base64"), "KLUv!!!!not base64");
  EXPECT_EQ(codec->DecodeText("KLUv/Q=="), "KLUv/Q==");  // 8 characters, but no usable frame
  EXPECT_EQ(codec->DecodeText("KLUv"), "KLUv");
  EXPECT_EQ(codec->DecodeText("שלום"), "שלום");
}

TEST(LineContentCodec, DecompressedBytesThatAreNotUtf8GetReplacementCharacters) {
  CodecDb db({SeforimDbBuilder::Dictionary(0)});
  auto codec = SeforimDbLineContentCodec::Create(db.Db());
  const std::string cases[] = {
      "שלום", "a\xF0\x9F\x93\x96" "b",                     // well-formed, kept as they are
      "\xFF\xFEשלום", "\xC0\xAF", "\xE0\x80\xAF",        // invalid byte, overlong forms
      "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xD7",       // surrogate, past U+10FFFF, cut short
      "x\xE2\x82",
  };
  for (const auto& bytes : cases) {
    const std::string expected = base::Utf16ToUtf8(base::Utf8ToUtf16(bytes));
    EXPECT_EQ(codec->DecodeBlob(SeforimDbBuilder::Compress(bytes, 0)), expected);
  }
  EXPECT_EQ(codec->DecodeBlob(SeforimDbBuilder::Compress("\xFFz", 0)), "\xEF\xBF\xBDz");
}

TEST(LineContentCodec, FrameErrorsHaveTheirExactTexts) {
  CodecDb db({SeforimDbBuilder::Dictionary(0)});
  auto codec = SeforimDbLineContentCodec::Create(db.Db());
  const Bytes other = SeforimDbBuilder::Compress("טקסט", 1);  // dictionary 4242 is not in this database

  struct Case {
    Bytes frame;
    std::string message;
  } cases[] = {
      {{0x28, 0xB5, 0x2F}, "A line's compressed content is too short to be a zstd frame."},
      {{1, 2, 3, 4, 5, 6}, "A line's content is a blob but does not start with the zstd frame magic."},
      {{0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x00, 0x00},
       "A line's frame carries no dictionary id, so the dictionary that built it cannot be identified."},
      {{0x28, 0xB5, 0x2F, 0xFD, 0x03, 0x50, 0x07, 0x00},  // window byte present, 4-byte id cut short
       "A line's frame header is truncated before its dictionary id."},
      {other, "A line was compressed with dictionary 4242, which is not present in the database's zstd_dict table."},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { codec->DecodeBlob(c.frame); }), c.message);

  // The same unknown-dictionary frame as base64 text is returned unchanged.
  const std::string b64 = SeforimDbBuilder::Base64(other);
  EXPECT_EQ(codec->DecodeText(b64), b64);
  // A codec error leaves no state behind.
  EXPECT_EQ(DecodeBlob(*codec, SeforimDbBuilder::Compress("אחר כך", 0)), "אחר כך");
}

TEST(LineContentCodec, AContextKeptFromAFailedDecodeServesTheNextCodecCleanly) {
  CodecDb first({SeforimDbBuilder::Dictionary(0)});
  CodecDb second({SeforimDbBuilder::Dictionary(1)});
  Bytes cut = SeforimDbBuilder::Compress("שורה ארוכה שנקטעה באמצע הדחיסה שלה", 0);
  cut.resize(cut.size() - 3);
  for (int round = 0; round < 3; ++round) {
    {
      auto codec = SeforimDbLineContentCodec::Create(first.Db());
      EXPECT_NE(ErrorOf([&] { codec->DecodeBlob(cut); }), "<no codec error>");
    }  // its context goes to the kept ones, mid-frame and bound to dictionary 0
    auto codec = SeforimDbLineContentCodec::Create(second.Db());
    EXPECT_EQ(DecodeBlob(*codec, SeforimDbBuilder::Compress("ב", 1)), "ב");
  }
  SeforimDbLineContentCodec::ClearDictionaryCache();
}

// A single-segment frame with a 1-byte dictionary id 7 declaring a content size (4-byte field).
Bytes DeclaredSizeFrame(std::uint32_t size) {
  return {0x28, 0xB5, 0x2F, 0xFD, 0xA1, 0x07, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
          static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24), 0x01, 0x00, 0x00};
}

TEST(LineContentCodec, DeclaredSizeLimit) {
  CodecDb db({SeforimDbBuilder::Dictionary(0)});
  auto codec = SeforimDbLineContentCodec::Create(db.Db());
  EXPECT_EQ(ErrorOf([&] { codec->DecodeBlob(DeclaredSizeFrame(16'777'217)); }),
            "A line declares a decompressed size of 16777217 bytes, beyond the 16777216-byte limit for a single line.");
  // Exactly at the limit passes the size test (this frame's body is then too short to decompress).
  EXPECT_EQ(ErrorOf([&] { codec->DecodeBlob(DeclaredSizeFrame(16'777'216)); })
                .rfind("A line's compressed content could not be", 0),
            0u);
  // A declared size of 0 decodes to the empty text.
  Bytes empty = {0x28, 0xB5, 0x2F, 0xFD, 0x21, 0x07, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(codec->DecodeBlob(empty), "");
  // A real 16,777,216-byte line decodes.
  const std::string big(16'777'216, 'a');
  EXPECT_EQ(codec->DecodeBlob(SeforimDbBuilder::Compress(big, 0)).size(), big.size());
  EXPECT_EQ(ErrorOf([&] { codec->DecodeBlob(SeforimDbBuilder::Compress(big + "a", 0)); }),
            "A line declares a decompressed size of 16777217 bytes, beyond the 16777216-byte limit for a single line.");
}

TEST(LineContentCodec, DatabasesWithoutUsableDictionaries) {
  {
    CodecDb db({}, /*with_table=*/false);
    auto codec = SeforimDbLineContentCodec::Create(db.Db());
    EXPECT_FALSE(codec->HasDictionaries());
    const std::string b64 = SeforimDbBuilder::Base64(SeforimDbBuilder::Compress("x", 0));
    EXPECT_EQ(codec->DecodeText(b64), b64);
    EXPECT_EQ(ErrorOf([&] { codec->DecodeBlob(SeforimDbBuilder::Compress("x", 0)); }),
              "A line holds compressed content but the database has no zstd_dict table, so no dictionary is "
              "available to decode it.");
  }
  struct Case {
    std::vector<std::optional<Bytes>> dicts;
    std::string message;
  } cases[] = {
      {{std::nullopt, std::nullopt},
       "The database has a zstd_dict table but no dictionaries in it, so its compressed line content cannot be "
       "decoded."},
      {{Bytes{0x37, 0xA4, 0x30}}, "A row in zstd_dict is too short to be a zstd dictionary."},
      {{Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}}, "A row in zstd_dict does not start with the zstd dictionary magic."},
  };
  for (const auto& c : cases) {
    CodecDb db(c.dicts);
    EXPECT_EQ(ErrorOf([&] { SeforimDbLineContentCodec::Create(db.Db()); }), c.message);
  }
}

TEST(LineContentCodec, ColumnsOfOtherTypesAndDuplicateDictionaryIds) {
  // The second row has the same id (7) as the first: the later one is used. Dictionary(1)'s bytes
  // with its id patched to 7 make a dictionary that decodes frames of dictionary 1 under id 7.
  Bytes patched = SeforimDbBuilder::Dictionary(1);
  patched[4] = 7;
  patched[5] = patched[6] = patched[7] = 0;
  CodecDb db({SeforimDbBuilder::Dictionary(0), patched});
  auto codec = SeforimDbLineContentCodec::Create(db.Db());
  Bytes frame = SeforimDbBuilder::Compress("העץ נתן פרי", 1);
  // Rewrite the frame's 2-byte id field (4242) as id 7 in the same field size.
  ASSERT_EQ(frame[4] & 3, 2);
  frame[5] = 7;
  frame[6] = 0;
  EXPECT_EQ(codec->DecodeBlob(frame), "העץ נתן פרי");

  SqliteStatement st(db.Db(), "SELECT 5, 2.5, NULL, 'טקסט'");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(ErrorOf([&] { codec->DecodeColumn(st, 0); }),
            "A line's content column holds Int64, which is neither text nor a compressed frame.");
  EXPECT_EQ(ErrorOf([&] { codec->DecodeColumn(st, 1); }),
            "A line's content column holds Double, which is neither text nor a compressed frame.");
  EXPECT_FALSE(codec->DecodeColumn(st, 2));
  EXPECT_EQ(codec->DecodeColumn(st, 3), "טקסט");
  codec->Dispose();
  codec->Dispose();  // a second call does nothing
}

TEST(LineContentCodec, ARewrittenDatabaseFileLosesItsCachedDictionaries) {
  testing::TempDir dir;
  const std::string path = (dir / "lib.db").string();
  auto write = [&](int dict) {
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    ExecSql(db, "CREATE TABLE zstd_dict (dict)");
    const Bytes d = SeforimDbBuilder::Dictionary(dict);
    {
      SqliteStatement st(db, "INSERT INTO zstd_dict VALUES (@d)");
      sqlite3_bind_blob(st.Raw(), 1, d.data(), static_cast<int>(d.size()), SQLITE_TRANSIENT);
      st.Run();
    }
    sqlite3_close(db);
  };
  write(0);
  {
    auto conn = SqliteConnectionFactory::OpenCorpusProbe(path);
    EXPECT_EQ(SeforimDbLineContentCodec::Create(conn.Get())->DecodeBlob(SeforimDbBuilder::Compress("א", 0)), "א");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // file times are coarse
  write(1);
  // A different length and write time: the old entry is dropped and the new dictionaries are read.
  auto conn = SeforimDbLineContentCodec::Create(SqliteConnectionFactory::OpenCorpusProbe(path).Get());
  EXPECT_EQ(conn->DecodeBlob(SeforimDbBuilder::Compress("ב", 1)), "ב");
  EXPECT_EQ(ErrorOf([&] { conn->DecodeBlob(SeforimDbBuilder::Compress("ב", 0)); }),
            "A line was compressed with dictionary 7, which is not present in the database's zstd_dict table.");
}

}  // namespace
}  // namespace orv::library
