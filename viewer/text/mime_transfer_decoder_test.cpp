/*
 * Checks the decoder on fixed cases and on random text. The tests go through Decode, which feeds a
 * fresh decoder chunk by chunk and joins the bytes and resume points it returns. The fixed tests
 * pin down malformed input and exact resume points. The random test takes an unsplit decode as its
 * reference, then compares it with split decodes and with decodes restarted in the middle.
 */
#include "viewer/text/mime_transfer_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/mime_archive_writer.h"

namespace orv::viewer {
namespace {

// The two members run in parallel: Resume[k] is the resume point of Bytes[k].
struct Decoded {
  std::string Bytes;
  std::vector<std::int64_t> Resume;
};

// Decodes `encoded` (at archive offset `base`) in the given chunk sizes, the last chunk taking the rest.
Decoded Decode(MimeTransferEncoding encoding, const std::string& encoded, std::int64_t base = 0,
               const std::vector<std::size_t>& chunks = {}) {
  MimeTransferDecoder decoder(encoding);
  Decoded out;
  std::vector<std::uint8_t> destination(encoded.size() + 2);
  std::vector<std::int64_t> resume(encoded.size() + 2);
  std::size_t produced = 0;
  std::size_t at = 0;
  std::size_t chunk = 0;
  while (at < encoded.size()) {
    // The min keeps a listed size from running past the input; once the list is used up, one chunk
    // takes what is left.
    const std::size_t n = chunk < chunks.size() ? std::min(chunks[chunk++], encoded.size() - at) : encoded.size() - at;
    // Each chunk gets a destination of exactly its own count + 2, as a caller with a fixed buffer would give.
    std::vector<std::uint8_t> piece(n + 2);
    std::vector<std::int64_t> piece_resume(n + 2);
    std::size_t piece_produced = 0;
    // The offset passed is that of the chunk, not of the whole input, so resume points agree
    // however the input is split.
    decoder.Feed(std::span(reinterpret_cast<const std::uint8_t*>(encoded.data()) + at, n),
                 base + static_cast<std::int64_t>(at), piece.data(), piece_resume.data(), piece_produced);
    EXPECT_LE(piece_produced, n + 2);
    for (std::size_t k = 0; k < piece_produced; ++k) {
      destination[produced] = piece[k];
      resume[produced++] = piece_resume[k];
    }
    at += n;
  }
  out.Bytes.assign(destination.begin(), destination.begin() + static_cast<std::ptrdiff_t>(produced));
  out.Resume.assign(resume.begin(), resume.begin() + static_cast<std::ptrdiff_t>(produced));
  return out;
}

TEST(MimeTransferDecoderTest, DecodesTheCasesOfBothEncodings) {
  struct Case {
    MimeTransferEncoding Encoding;
    std::string Encoded;
    std::string Expected;
  };
  // Besides plain decoding, these fix what odd input gives: an escape open at the end ("x=4") or
  // an incomplete group ("QUJ") is dropped, a broken escape returns as text, blanks before an
  // ordinary line end stay, and characters outside the base64 alphabet are skipped.
  const Case cases[] = {
      {MimeTransferEncoding::QuotedPrintable, "=41=4a", "AJ"},
      {MimeTransferEncoding::QuotedPrintable, "a=\r\nb", "ab"},
      {MimeTransferEncoding::QuotedPrintable, "a= \nb", "ab"},
      {MimeTransferEncoding::QuotedPrintable, "a=\t \r\nb", "ab"},
      {MimeTransferEncoding::QuotedPrintable, "=G1", "=G1"},
      {MimeTransferEncoding::QuotedPrintable, "x=4", "x"},
      {MimeTransferEncoding::QuotedPrintable, "=4G", "=4G"},
      {MimeTransferEncoding::QuotedPrintable, "a= b", "a=b"},
      {MimeTransferEncoding::QuotedPrintable, "==41", "=A"},
      {MimeTransferEncoding::QuotedPrintable, "keep  \r\nblanks", "keep  \r\nblanks"},
      {MimeTransferEncoding::Base64, "QUJD", "ABC"},
      {MimeTransferEncoding::Base64, "QQ==", "A"},
      {MimeTransferEncoding::Base64, "QUI=", "AB"},
      {MimeTransferEncoding::Base64, "Q===", ""},
      {MimeTransferEncoding::Base64, "QU\r\nJD\r\n QUJD", "ABCABC"},
      {MimeTransferEncoding::Base64, "Q!U*JD", "ABC"},
      {MimeTransferEncoding::Base64, "QUJ", ""},
      {MimeTransferEncoding::Identity, "=41\r\n", "=41\r\n"},
  };
  for (const Case& c : cases) {
    // The encoded text is printed on failure, as the cases share one assertion.
    EXPECT_EQ(Decode(c.Encoding, c.Encoded).Bytes, c.Expected) << c.Encoded;
  }
}

TEST(MimeTransferDecoderTest, ResumePointsNameTheUnitAndTheBytesBeforeIt) {
  EXPECT_EQ(MimeTransferDecoder::ResumeOffset(4 * 1000 + 2), 1000);
  EXPECT_EQ(MimeTransferDecoder::ResumeSkip(4 * 1000 + 2), 2);

  // The second group starts after four characters and a CRLF, at 100 + 6 = 106, so its points
  // begin at 424, not at 416.
  const Decoded b64 = Decode(MimeTransferEncoding::Base64, "QUJD\r\nREVG", 100);
  EXPECT_EQ(b64.Bytes, "ABCDEF");
  EXPECT_EQ(b64.Resume, (std::vector<std::int64_t>{400, 401, 402, 424, 425, 426}));

  // The units start at 10 ("a"), 11 ("=41"), 14 (the broken "=") and 15 ("G"). Times 4 that is 40,
  // 44, 56 and 60.
  const Decoded qp = Decode(MimeTransferEncoding::QuotedPrintable, "a=41=G", 10);
  EXPECT_EQ(qp.Bytes, "aA=G");
  EXPECT_EQ(qp.Resume, (std::vector<std::int64_t>{40, 44, 56, 60}));

  // The broken escape falls apart into three units of one byte each, at offsets 0, 1 and 2.
  const Decoded qp_pair = Decode(MimeTransferEncoding::QuotedPrintable, "=4x", 0);
  EXPECT_EQ(qp_pair.Bytes, "=4x");
  EXPECT_EQ(qp_pair.Resume, (std::vector<std::int64_t>{0, 4, 8}));

  const Decoded raw = Decode(MimeTransferEncoding::Identity, "ab", 7);
  EXPECT_EQ(raw.Resume, (std::vector<std::int64_t>{28, 32}));
}

// Whatever the chunks, the same bytes and resume points; and decoding again from any byte's resume point gives the
// rest of the part from that byte on.
TEST(MimeTransferDecoderTest, ChunkSplitsAndRestartsGiveTheSameBytes) {
  // A fixed seed makes the text, chunk sizes and restart positions the same on every run, so a
  // failure can be repeated.
  std::mt19937 random(34);
  std::string text;
  for (int k = 0; k < 3000; ++k) {
    const int pick = static_cast<int>(random() % 40);
    if (pick == 0) {
      text += "\r\n";  // the line end quoted-printable keeps
    } else {
      // Pick 1 gives "=", which quoted-printable has to escape; 2 and 3 give bytes 0xE0-0xEF; 4-39
      // give "e" and on, passing 0x7F from pick 31. So the text holds many bytes outside ASCII.
      text += pick == 1 ? '=' : pick < 4 ? static_cast<char>(0xE0 + random() % 16) : static_cast<char>('a' + pick);
    }
  }
  const struct {
    MimeTransferEncoding Encoding;
    std::string Encoded;
  } encodings[] = {
      {MimeTransferEncoding::QuotedPrintable, testing::EncodeQuotedPrintable(text)},
      // Malformed escapes, blanks after "=" and lone CRs, which a writer never makes but archives hold.
      {MimeTransferEncoding::QuotedPrintable, "=4=\r=  x=G1==\r\n" + testing::EncodeQuotedPrintable(text) + "=4"},
      {MimeTransferEncoding::Base64, testing::EncodeBase64(text)},
      {MimeTransferEncoding::Base64, " *" + testing::EncodeBase64(text) + "Q==QUJD="},
      {MimeTransferEncoding::Identity, text},
  };
  // Not zero, so that an offset counted from the start of the buffer instead of the archive would
  // show.
  const std::int64_t base = 5000;
  for (const auto& e : encodings) {
    const Decoded whole = Decode(e.Encoding, e.Encoded, base);
    // Only the well-formed encodings must give the text back. The damaged ones, known by their "*"
    // or "=G1", are checked just for agreement between whole, split and restarted decodes.
    if (e.Encoding != MimeTransferEncoding::Identity && e.Encoded.find('*') == std::string::npos &&
        e.Encoded.find("=G1") == std::string::npos) {
      EXPECT_EQ(whole.Bytes, text);
    }
    for (int round = 0; round < 20; ++round) {
      std::vector<std::size_t> chunks;
      for (std::size_t total = 0; total < e.Encoded.size();) {
        // The first ten rounds use chunks of 1-4 bytes, which cut through escapes and groups; the
        // others go up to 300. The sizes may add up to more than the input, as Decode cuts the
        // last one.
        chunks.push_back(1 + random() % (round < 10 ? 4 : 300));
        total += chunks.back();
      }
      const Decoded split = Decode(e.Encoding, e.Encoded, base, chunks);
      ASSERT_EQ(split.Bytes, whole.Bytes);
      ASSERT_EQ(split.Resume, whole.Resume);
    }
    for (int round = 0; round < 40 && !whole.Bytes.empty(); ++round) {
      const std::size_t k = random() % whole.Bytes.size();
      const std::int64_t point = whole.Resume[k];
      // Resume points hold archive offsets, so the base comes off to index the encoded string.
      const std::size_t from = static_cast<std::size_t>(MimeTransferDecoder::ResumeOffset(point) - base);
      // A new decoder holds no state, so this works only if the point names the start of a unit.
      // For the "C" of a group at 5000 the point is 20002: restart at 5000 and drop two bytes.
      const Decoded again = Decode(e.Encoding, e.Encoded.substr(from), base + static_cast<std::int64_t>(from));
      // Checked first because substr throws when its position lies past the end.
      ASSERT_GE(again.Bytes.size(), static_cast<std::size_t>(MimeTransferDecoder::ResumeSkip(point)));
      ASSERT_EQ(again.Bytes.substr(static_cast<std::size_t>(MimeTransferDecoder::ResumeSkip(point))),
                whole.Bytes.substr(k))
          << "byte " << k;
    }
  }
}

}  // namespace
}  // namespace orv::viewer
