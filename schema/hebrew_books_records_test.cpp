/*
 * Pins the MessagePack form of the Hebrew Books records by comparing MsgPack::Ser output with byte
 * sequences built by hand, and by decoding such sequences with MsgPack::De. The longer expected
 * maps are assembled with Str for the keys and raw bytes for the values, so a renamed, reordered
 * or dropped field shows up as a byte mismatch. Partial maps show which defaults a reader gets for
 * missing keys, and how that differs from an explicit nil. Enum numbers without a name have to
 * survive decoding.
 */
#include "schema/hebrew_books_records.h"

#include <gtest/gtest.h>

#include "schema/msgpack.h"

namespace orv::schema {
namespace {

// Writes a MessagePack fixstr: one byte holding 0xa0 and the length, then the characters, so
// "Path" starts with 0xa4. The length may be at most 31, as only five bits hold it. With 32
// characters the OR would give 0xa0 again, which reads as an empty string followed by stray bytes.
void Str(Bytes& out, const std::string& s) {
  out.push_back(static_cast<std::uint8_t>(0xa0 | s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

TEST(HebrewBooksRecords, ProgressIsWrittenInTheSmallestIntegerForm) {
  // 0x82 opens a map of two pairs. 70000 is 0x11170, too big for 16 bits, so it takes 0xce and
  // four big-endian bytes, while 0 fits in the single byte 0x00.
  const Bytes golden = {0x82, 0xa8, 0x52, 0x65, 0x63, 0x65, 0x69, 0x76, 0x65, 0x64, 0xce, 0x00,
                        0x01, 0x11, 0x70, 0xa5, 0x54, 0x6f, 0x74, 0x61, 0x6c, 0x00};
  EXPECT_EQ(MsgPack::Ser(HebrewBookDownloadProgress{70000, 0}), golden);
  EXPECT_EQ(MsgPack::De<HebrewBookDownloadProgress>(golden), (HebrewBookDownloadProgress{70000, 0}));
  Bytes large = {0x82};
  Str(large, "Received");
  large.push_back(0x05);
  Str(large, "Total");
  // 4294967296 is 2^32, one more than 0xce can carry, hence 0xcf and eight bytes.
  large.insert(large.end(), {0xcf, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(MsgPack::Ser(HebrewBookDownloadProgress{5, 4294967296}), large);
}

TEST(HebrewBooksRecords, AcquireResultKeepsEveryKeyAndUnknownFailures) {
  Bytes success = {0x84};
  Str(success, "Path");
  Str(success, "/b/1.pdf");
  Str(success, "Failure");
  success.push_back(0x00);
  Str(success, "Detail");
  // 0xc0 is nil: an empty optional still writes its key, so the map keeps its four pairs.
  success.push_back(0xc0);
  Str(success, "HttpStatusCode");
  success.push_back(0xc0);
  EXPECT_EQ(MsgPack::Ser(HebrewBookAcquireResult::Success("/b/1.pdf")), success);

  auto failed = HebrewBookAcquireResult::Failed(HebrewBookAcquireFailure::NotFoundUpstream, "HTTP 404 from 'x'");
  failed.HttpStatusCode = 404;
  EXPECT_EQ(MsgPack::De<HebrewBookAcquireResult>(MsgPack::Ser(failed)), failed);

  Bytes nine = {0x81};
  Str(nine, "Failure");
  // 9 has no named failure. Decoding must keep the number instead of rejecting the record, and
  // ToString then falls back to its digits.
  nine.push_back(0x09);
  const auto read = MsgPack::De<HebrewBookAcquireResult>(nine);
  EXPECT_EQ(static_cast<int>(read.Failure), 9);
  EXPECT_EQ(ToString(read.Failure), "9");
  EXPECT_FALSE(read.Path.has_value());
  EXPECT_EQ(ToString(HebrewBookAcquireFailure::NotCachedAndDownloadDisallowed), "NotCachedAndDownloadDisallowed");
  // A nil where the failure is expected fails the record.
  Bytes nil_failure = {0x81};
  Str(nil_failure, "Failure");
  nil_failure.push_back(0xc0);
  EXPECT_ANY_THROW(MsgPack::De<HebrewBookAcquireResult>(nil_failure));
}

TEST(HebrewBooksRecords, OperationRecordsHaveTheirDefaultsAndKeyOrder) {
  // Without IsOnline a download is allowed; absent arguments are all defaults.
  Bytes args = {0x81};
  Str(args, "BookId");
  Str(args, "12");
  const auto download = MsgPack::De<HbDownloadArgs>(args);
  EXPECT_EQ(download.BookId, "12");
  EXPECT_TRUE(download.IsOnline);
  EXPECT_TRUE(download.AllowDownload);
  // An empty optional picks the De overload that returns a default record without reading
  // anything.
  EXPECT_EQ(MsgPack::De<HbDownloadArgs>(std::optional<Bytes>()), HbDownloadArgs{});
  Bytes nil_flag = {0x81};
  Str(nil_flag, "IsOnline");
  // Leaving the key out and sending nil are different cases: the first keeps the default true, the
  // second must throw.
  nil_flag.push_back(0xc0);
  EXPECT_ANY_THROW(MsgPack::De<HbDownloadArgs>(nil_flag));

  // Eight pairs: two empty strings (0xa0), four false flags (0xc2) and two nils (0xc0). The loops
  // group keys by value, yet must still follow the order in which the record writes them.
  Bytes result = {0x88};
  for (const char* key : {"Handle", "Path"}) {
    Str(result, key);
    Str(result, "");
  }
  for (const char* key : {"NotFound", "NoInternet", "Redownload", "Cancelled"}) {
    Str(result, key);
    result.push_back(0xc2);
  }
  for (const char* key : {"Error", "Detail"}) {
    Str(result, key);
    result.push_back(0xc0);
  }
  EXPECT_EQ(MsgPack::Ser(HbDownloadResult{}), result);

  Bytes progress = {0x83};
  Str(progress, "Active");
  progress.push_back(0xc2);
  Str(progress, "Received");
  progress.push_back(0x00);
  Str(progress, "Total");
  progress.push_back(0x00);
  EXPECT_EQ(MsgPack::Ser(HbProgressResult{}), progress);

  Bytes check = {0x82};
  Str(check, "BookIds");
  check.push_back(0xc0);
  Str(check, "LocalFolder");
  check.push_back(0xc0);
  // Nil under both keys has to decode to the same record as no argument at all.
  EXPECT_EQ(MsgPack::De<HbCheckLocalArgs>(check), HbCheckLocalArgs{});
  const HbCheckLocalResult present{{"1", "22"}};
  EXPECT_EQ(MsgPack::De<HbCheckLocalResult>(MsgPack::Ser(present)), present);

  const HbDeleteLocalArgs remove{"5", "/books", true};
  EXPECT_EQ(MsgPack::De<HbDeleteLocalArgs>(MsgPack::Ser(remove)), remove);
  EXPECT_FALSE(MsgPack::De<HbDeleteLocalArgs>(std::optional<Bytes>()).ToRecycleBin);
}

TEST(HebrewBooksRecords, CatalogueBookTextsAreEmptyWhenAbsentAndNullWhenNil) {
  Bytes only_id = {0x81};
  Str(only_id, "Id");
  only_id.push_back(0x07);
  const auto absent = MsgPack::De<HebrewBook>(only_id);
  EXPECT_EQ(absent.Id, 7);
  // Comparing with an optional that holds "" checks that the text is both present and empty; a
  // nullopt would fail here.
  EXPECT_EQ(absent.Title, std::optional<std::string>(""));
  EXPECT_EQ(absent.Categories, std::optional<std::string>(""));
  EXPECT_FALSE(absent.Pages.has_value());

  Bytes nil_title = {0x82};
  Str(nil_title, "Id");
  nil_title.push_back(0x07);
  Str(nil_title, "Title");
  nil_title.push_back(0xc0);
  EXPECT_FALSE(MsgPack::De<HebrewBook>(nil_title).Title.has_value());

  // Every key in order, Pages nil when empty.
  Bytes book = {0x88};
  Str(book, "Id");
  book.push_back(0x05);
  for (const char* key : {"Title", "Author", "PrintingPlace", "PrintingYear"}) {
    Str(book, key);
    Str(book, "");
  }
  Str(book, "Pages");
  book.push_back(0xc0);
  Str(book, "Categories");
  Str(book, "a;b");
  Str(book, "HasLocalFile");
  book.push_back(0xc3);
  // The other four texts stay at their defaults, which is why they appear above as "" and not as
  // nil.
  HebrewBook b;
  b.Id = 5;
  b.Categories = "a;b";
  b.HasLocalFile = true;
  EXPECT_EQ(MsgPack::Ser(b), book);
  EXPECT_EQ(MsgPack::De<HebrewBook>(book), b);

  HebrewBooksEdition e;
  e.Id = 3;
  e.PrintingYear = "1850";
  e.Pages = 120;
  e.IsBest = true;
  EXPECT_EQ(MsgPack::De<HebrewBooksEdition>(MsgPack::Ser(e)), e);
  // 0x80 is a map without pairs, so unlike empty bytes it does reach ReadValue, and the field
  // defaults must survive that.
  EXPECT_EQ(MsgPack::De<HebrewBooksEdition>(Bytes{0x80}).Title, std::optional<std::string>(""));
}

TEST(HebrewBooksRecords, UpdateResultStartsEmptyAndKeepsUnknownSkips) {
  const auto empty = MsgPack::De<HebrewBooksCatalogUpdateResult>(Bytes{0x80});
  EXPECT_FALSE(empty.Ran);
  EXPECT_EQ(empty.SkipReason, HebrewBooksCatalogUpdateSkip::None);
  EXPECT_EQ(empty.FetchFailures, std::optional<std::vector<std::int32_t>>(std::vector<std::int32_t>{}));
  EXPECT_FALSE(empty.Error.has_value());

  Bytes golden = {0x86};
  Str(golden, "Ran");
  golden.push_back(0xc3);
  Str(golden, "SkipReason");
  golden.push_back(0x04);
  Str(golden, "BooksAdded");
  golden.push_back(0x02);
  Str(golden, "LastIdChecked");
  // 1000 is 0x03e8, too big for one byte, so it takes 0xcd and two bytes.
  golden.insert(golden.end(), {0xcd, 0x03, 0xe8});
  Str(golden, "FetchFailures");
  golden.insert(golden.end(), {0x92, 0x0a, 0x0b});
  Str(golden, "Error");
  golden.push_back(0xc0);
  HebrewBooksCatalogUpdateResult r;
  r.Ran = true;
  r.SkipReason = HebrewBooksCatalogUpdateSkip::NoConnection;
  r.BooksAdded = 2;
  r.LastIdChecked = 1000;
  r.FetchFailures = std::vector<std::int32_t>{10, 11};
  EXPECT_EQ(MsgPack::Ser(r), golden);
  EXPECT_EQ(MsgPack::De<HebrewBooksCatalogUpdateResult>(golden), r);
  // Index 17 is the SkipReason value: 1 map byte, 4 for "Ran" with its prefix, 1 for the flag and
  // 11 for "SkipReason" with its prefix. A key renamed or added ahead of it moves this position.
  golden[1 + 4 + 1 + 11] = 0x09;
  EXPECT_EQ(static_cast<int>(MsgPack::De<HebrewBooksCatalogUpdateResult>(golden).SkipReason), 9);
  EXPECT_EQ(ToString(HebrewBooksCatalogUpdateSkip::CatalogNotWritable), "CatalogNotWritable");
  EXPECT_EQ(ToString(static_cast<HebrewBooksCatalogUpdateSkip>(9)), "9");
}

TEST(HebrewBooksRecords, SearchAndEditionsArgumentsDefault) {
  const auto args = MsgPack::De<HbSearchArgs>(Bytes{0x80});
  EXPECT_FALSE(args.Query.has_value());
  EXPECT_EQ(args.Limit, 0);
  EXPECT_TRUE(MsgPack::De<HbSearchResult>(Bytes{0x80}).Books.empty());
  EXPECT_EQ(MsgPack::De<HebrewBooksEditionsArgs>(Bytes{0x80}).BookId, 0);
  HbSearchResult found;
  HebrewBook one;
  one.Id = 9;
  one.Title = "x";
  found.Books.push_back(one);
  EXPECT_EQ(MsgPack::De<HbSearchResult>(MsgPack::Ser(found)), found);
}

}  // namespace
}  // namespace orv::schema
