// The rules of the local files index that need no index: name words, the path text helpers, the indexed
// extensions and skipped folders, wildcard patterns, the JSON field reader and the volume lists.
#include <gtest/gtest.h>

#include "base/utf.h"
#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_mft_crawler.h"
#include "core/localfiles/local_file_name_words.h"
#include "core/localfiles/local_file_path_text.h"
#include "core/localfiles/local_file_volumes.h"
#include "core/localfiles/local_file_wildcard.h"

namespace orv::localfiles {
namespace {

using Rules = LocalFileIndexMftCrawler;

std::vector<std::string> Utf8(const std::vector<std::u16string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(base::Utf16ToUtf8(w));
  return out;
}

TEST(LocalFileNameWords, SeparatorsBecomeSpacesAndOnlySlashSeparatesFolders) {
  EXPECT_EQ(LocalFileNameWords::SeparatorsToSpaces(u"(x)_y-z"), u" x  y z");
  EXPECT_EQ(LocalFileNameWords::SeparatorsToSpaces(u"a\u05BEb\u2013c\u2014d+e,f[g]h{i}j.k'l"),
            u"a b c d e f g h i j.k'l");
  // The name without its extension: brackets, underscore and hyphen split it.
  EXPECT_EQ(Utf8(LocalFileNameWords::NameTokens("/docs/(x)_y-z.txt")), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(Utf8(LocalFileNameWords::NameTokens("/docs/בראשית רבה.pdf")),
            (std::vector<std::string>{"בראשית", "רבה"}));
  // "\" is an ordinary character of a name, not a separator.
  EXPECT_EQ(Utf8(LocalFileNameWords::NameTokens("/back\\slash/a\\b.txt")), (std::vector<std::string>{"ab"}));
  EXPECT_EQ(Utf8(LocalFileNameWords::FolderTokens("/home/me/my_docs")),
            (std::vector<std::string>{"home", "me", "my", "docs"}));
}

TEST(LocalFilePathText, CaseMappingsCountsAndIndexableText) {
  EXPECT_EQ(LowerInvariant("/Docs/ÄÖ Ü/בראשית.PDF"), "/docs/äö ü/בראשית.pdf");
  EXPECT_EQ(UpperInvariant("/docs/straße"), "/DOCS/STRAßE");  // the simple mapping keeps every code point
  EXPECT_EQ(LowerInvariant("a\xFF" "B"), "a\xFF" "b");  // invalid bytes stay
  EXPECT_TRUE(EqualsIgnoreCase("node_MODULES", "Node_modules"));
  EXPECT_TRUE(ContainsIgnoreCase("/x/TORATEMETinstall/y", "ToratEmet"));
  EXPECT_TRUE(IsIndexableText("/docs/בראשית.pdf"));
  EXPECT_FALSE(IsIndexableText("/docs/bad\xFF.pdf"));
  EXPECT_FALSE(IsIndexableText("/docs/\xED\xA0\x80.pdf"));  // an encoded surrogate
  EXPECT_FALSE(IsIndexableText("/docs/\xEF\xBF\xBE.pdf"));  // U+FFFE
  EXPECT_FALSE(IsIndexableText("/docs/\xEF\xBF\xBF.pdf"));  // U+FFFF
  EXPECT_TRUE(IsIndexableText("/docs/\xEF\xBF\xBD.pdf"));   // U+FFFD is text
  EXPECT_EQ(FormatN0(0), "0");
  EXPECT_EQ(FormatN0(999), "999");
  EXPECT_EQ(FormatN0(1000), "1,000");
  EXPECT_EQ(FormatN0(1234567), "1,234,567");
}

TEST(LocalFileIndexRules, ExtensionsInAnyCase) {
  EXPECT_EQ(Rules::IndexedExtensions().size(), 12u);
  for (const char* name : {"a.pdf", "a.PDF", "b.DocX", "c.dotm", "d.htm", "e.Html", "f.odt", "g.RTF", "h.txt",
                           "i.doc", "j.docm", "k.dot", "l.dotx", ".txt"})
    EXPECT_TRUE(Rules::HasIndexedExtension(name)) << name;
  for (const char* name : {"a.pdf.bak", "README", "a.png", "a.", "pdf", "a.tx", "a.htmlx"})
    EXPECT_FALSE(Rules::HasIndexedExtension(name)) << name;
}

TEST(LocalFileIndexRules, SkippedFoldersAreTestedOnFoldersOnly) {
  EXPECT_EQ(Rules::SkippedDirectoryNames().size(), 56u);
  struct Case {
    const char* path;
    const char* root;
    bool skipped;
  } cases[] = {
      {"/home/u/Temp/a.pdf", "", true},
      {"/home/u/TEMP/a.pdf", "", true},                 // case is ignored
      {"/home/u/Temp.pdf", "", false},                  // the file name is never compared
      {"/home/u/node_modules.txt", "", false},
      {"/home/u/x/NODE_MODULES/y/a.pdf", "", true},
      {"/home/u/.Trash-1000/a.pdf", "", true},          // a per-user trash folder
      {"/home/u/lost+found/a.pdf", "", true},
      {"/home/u/$RECYCLE.BIN/a.pdf", "", true},         // folds into $Recycle.Bin
      {"/home/u/Temporary/a.pdf", "", false},
      {"/tmp/tree/a.pdf", "/tmp/tree", false},          // only folders below the volume root count
      {"/tmp/tree/tmp/a.pdf", "/tmp/tree", true},
      {"/usr/share/doc/a.pdf", "/", true},              // a system folder at the top of "/"
      {"/home/usr/a.pdf", "/", false},                  // the same name deeper down is ordinary
      {"/usr/share/doc/a.pdf", "", false},              // without a volume no folder is a top-level one
      {"/elsewhere/a.pdf", "/tmp/tree", false},         // outside the volume
      {"a.pdf", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Rules::IsInSkippedDirectory(c.path, c.root), c.skipped) << c.path;
}

TEST(LocalFileIndexRules, FolderPrefixAndWildcardEscapes) {
  EXPECT_EQ(LocalFileIndex::FolderPrefix("/Home/Docs"), "/Home/Docs/");  // the case is kept
  EXPECT_EQ(LocalFileIndex::FolderPrefix("/Home/Docs//"), "/Home/Docs/");
  EXPECT_EQ(LocalFileIndex::FolderPrefix("/"), "/");
  EXPECT_EQ(LocalFileIndex::FolderPrefix("/a\\"), "/a\\/");  // "\" is part of the name
  EXPECT_EQ(LocalFileIndex::EscapeWildcard("a*b?c\\d"), "a\\*b\\?c\\\\d");
  EXPECT_EQ(LocalFileIndex::EscapeWildcard(""), "");
}

TEST(LocalFileWildcard, MatchesWithEscapesAndStars) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* text;
    bool match;
  } cases[] = {
      {L"*abc*", L"xxabcxx", true},   {L"*abc*", L"abc", true},        {L"*abc*", L"ab", false},
      {L"a*c", L"abbbc", true},       {L"a*c", L"abbbcd", false},      {L"a?c", L"abc", true},
      {L"a?c", L"ac", false},         {L"a\\*c", L"a*c", true},        {L"a\\*c", L"abc", false},
      {L"a\\?c", L"abc", false},      {L"a\\\\c", L"a\\c", true},      {L"ab\\", L"ab\\", true},  // trailing "\" literal
      {L"*a*b*", L"xaybz", true},     {L"*a*b*", L"ba", false},        {L"?", L"\x05D0", true},   // one code point
      {L"/d/*\\*x*", L"/d/e/*x.pdf", true},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardPattern(c.pattern).Matches(c.text), c.match) << c.pattern;

  EXPECT_EQ(WildcardPattern(L"*a\\*b*").Contains(), std::wstring(L"a*b"));
  EXPECT_EQ(WildcardPattern(L"/d/x*y*").LiteralPrefix(), L"/d/x");
  EXPECT_FALSE(WildcardPattern(L"/d/x*y*").Contains());
  EXPECT_EQ(WildcardPattern(L"a\\*").Exact(), std::wstring(L"a*"));
  EXPECT_FALSE(WildcardPattern(L"*a?b*").Contains());
}

TEST(LocalFileIndexRules, ReadJsonStringField) {
  struct Case {
    const char* json;
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {R"({"name": "Calendar"})", "name", "Calendar"},
      {R"({"name":"a\"b\\c\/d\ne\tf\qg"})", "name", "a\"b\\c/d\ne\tfqg"},
      {R"({"name": 5, "x": "y"})", "name", "x"},     // the next string after the colon, whatever it is
      {R"({"other": "v"})", "name", std::nullopt},
      {R"({"name" "v"})", "name", std::nullopt},      // no colon
      {R"({"name": 5})", "name", std::nullopt},       // no string after the colon
      {R"({"name": "unterminated)", "name", "unterminated"},
      {"{\"name\": \"ends in \\", "name", "ends in \\"},  // a final backslash stays
      {R"({"inner": {"name": "deep"}})", "name", "deep"},  // not checked to be a top-level key
  };
  for (const auto& c : cases) EXPECT_EQ(LocalFileIndex::ReadJsonStringField(c.json, c.name), c.value) << c.json;
}

TEST(LocalFileVolumes, SettingLinesAndKeys) {
  const auto volumes = LocalFileVolumes::ParseSetting(" /home/me/ \r\n\nrelative/path\n/data\n/home/me\n/\n");
  ASSERT_EQ(volumes.size(), 3u);
  EXPECT_EQ(volumes[0].Root, "/home/me");
  EXPECT_EQ(volumes[1].Root, "/data");
  EXPECT_EQ(volumes[2].Root, "/");
  EXPECT_EQ(volumes[0].Key.size(), 16u);
  EXPECT_EQ(volumes[0].Key, LocalFileVolumes::KeyOf("/home/me"));
  EXPECT_NE(volumes[0].Key, volumes[1].Key);
  // FNV-1a: the empty text hashes to the offset basis; the key names store files, so it must not change.
  EXPECT_EQ(LocalFileVolumes::KeyOf(""), "cbf29ce484222325");
  EXPECT_EQ(LocalFileVolumes::KeyOf("a"), "af63dc4c8601ec8c");
}

TEST(LocalFileVolumes, MountInfoKeepsLocalFixedMountsOnce) {
  const auto parsed = LocalFileVolumes::ParseMountInfoLine(
      "36 35 98:0 /mnt1 /mnt/my\\040disk rw,noatime master:1 - ext3 /dev/root rw,errors=continue");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Major, 98u);
  EXPECT_EQ(parsed->Minor, 0u);
  EXPECT_EQ(parsed->Root, "/mnt1");
  EXPECT_EQ(parsed->MountPoint, "/mnt/my disk");
  EXPECT_EQ(parsed->FileSystem, "ext3");
  EXPECT_EQ(parsed->Source, "/dev/root");
  for (const char* bad : {"", "36 35 98:0 /", "36 35 x:0 / / rw - ext4 /dev/a rw", "36 35 8:1 / / rw shared:1 ext4",
                          "36 35 8:1 / relative rw - ext4 /dev/a rw"})
    EXPECT_FALSE(LocalFileVolumes::ParseMountInfoLine(bad)) << bad;

  const std::string mountinfo =
      "21 27 0:20 / /proc rw - proc proc rw\n"
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "28 27 0:25 / /tmp rw - tmpfs tmpfs rw\n"
      "29 27 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"   // removable
      "30 27 8:2 / /home rw - xfs /dev/sda2 rw\n"
      "31 27 8:2 / /srv/home-again rw - xfs /dev/sda2 rw\n"  // the same device and root: a bind mount
      "32 27 8:2 /sub /srv/sub rw - xfs /dev/sda2 rw\n"      // another root of that device
      "33 27 0:40 / /data rw - btrfs /dev/sda3 rw\n"
      "34 27 0:41 / /net rw - nfs4 server:/x rw\n"
      "35 27 0:42 / /ovl rw - overlay overlay rw\n";
  const auto probe = [](const MountInfoEntry& e) -> std::optional<std::uint64_t> {
    if (e.Source == "/dev/sdb1") return std::nullopt;
    if (e.Source == "/dev/sda3") return 83;  // btrfs names its device only through the source
    return e.Major * 256 + e.Minor;
  };
  std::vector<std::string> roots;
  for (const auto& v : LocalFileVolumes::FromMountInfo(mountinfo, probe)) roots.push_back(v.Root);
  EXPECT_EQ(roots, (std::vector<std::string>{"/", "/home", "/srv/sub", "/data"}));
}

}  // namespace
}  // namespace orv::localfiles
