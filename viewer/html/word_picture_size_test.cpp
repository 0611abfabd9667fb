/*
 * Builds small picture headers byte by byte and compares the size read from them with
 * hand-computed points. The builders write just the fields the reader looks at and fill the rest
 * with zeros or fixed values, so a test can damage one field by its position. Changing a builder's
 * layout therefore shifts the positions the tests patch or cut.
 */
#include "viewer/html/word_picture_size.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Be32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}
void Be16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void Le(Bytes& b, std::uint32_t v, int count) {
  for (int i = 0; i < count; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Text(Bytes& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }

// The written length is separate from the data so that a test can declare a false one.
void Chunk(Bytes& png, std::string_view type, const Bytes& data, std::uint32_t length) {
  Be32(png, length);
  Text(png, type);
  png.insert(png.end(), data.begin(), data.end());
  Be32(png, 0);  // CRC, not checked
}

Bytes Png(std::uint32_t width, std::uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  Be32(ihdr, width);
  Be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  Chunk(png, "IHDR", ihdr, 13);
  return png;
}

Bytes Phys(std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
  Bytes data;
  Be32(data, x);
  Be32(data, y);
  data.push_back(unit);
  return data;
}

// The stray bytes and the table segment force the reader to resynchronise and skip a segment
// before it reaches the frame.
Bytes Jpeg(std::uint8_t unit, std::uint16_t density, std::uint16_t width, std::uint16_t height) {
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  // 16 counts these two length bytes, the 5 of the name, 3 of version and unit, 4 of density and 2
  // of thumbnail size.
  Be16(jpeg, 16);
  // The explicit length keeps the terminating zero, which a plain literal would lose in the view.
  Text(jpeg, std::string_view("JFIF\0", 5));
  jpeg.insert(jpeg.end(), {1, 1, unit});
  Be16(jpeg, density);
  Be16(jpeg, density);
  jpeg.insert(jpeg.end(), {0, 0});
  jpeg.insert(jpeg.end(), {0x00, 0x00, 0xFF, 0xDB});  // stray bytes, then a table segment
  Be16(jpeg, 4);
  jpeg.insert(jpeg.end(), {0, 0});
  jpeg.insert(jpeg.end(), {0xFF, 0xC2});
  Be16(jpeg, 17);
  jpeg.push_back(8);
  Be16(jpeg, height);
  Be16(jpeg, width);
  // The padding keeps the frame far enough from the end for the reader's loop to reach it.
  jpeg.resize(jpeg.size() + 12);
  return jpeg;
}

Bytes Bmp(std::uint32_t width, std::uint32_t height, std::uint32_t pixels_per_metre) {
  Bytes bmp;
  Text(bmp, "BM");
  // Zero filling places the width at byte 18, and below the resolution at byte 38.
  bmp.resize(18);
  Le(bmp, width, 4);
  Le(bmp, height, 4);
  bmp.resize(38);
  Le(bmp, pixels_per_metre, 4);
  Le(bmp, pixels_per_metre, 4);
  bmp.resize(54);
  return bmp;
}

void ExpectSize(const Bytes& bytes, double width, double height) {
  const auto size = WordPictureSize::Read(bytes);
  // Stops here on no size, before the dereferences below.
  ASSERT_TRUE(size);
  // The tolerance absorbs resolutions stored as whole numbers: 11811 per metre is 299.9994 dpi, so
  // 300 pixels give 72.0001pt.
  EXPECT_NEAR(size->WidthPt, width, 1e-3);
  EXPECT_NEAR(size->HeightPt, height, 1e-3);
}

TEST(WordPictureSizeTest, Png) {
  Bytes plain = Png(96, 48);
  Chunk(plain, "IDAT", {1, 2, 3}, 3);
  ExpectSize(plain, 72, 36);  // 96 dpi

  Bytes dense = Png(300, 300);
  Chunk(dense, "tEXt", {'a', 'b'}, 2);
  Chunk(dense, "pHYs", Phys(11811, 11811, 1), 9);
  ExpectSize(dense, 72, 72);  // 300 dpi

  Bytes after_data = Png(96, 96);
  Chunk(after_data, "IDAT", {1}, 1);
  Chunk(after_data, "pHYs", Phys(11811, 11811, 1), 9);
  ExpectSize(after_data, 72, 72);  // the walk ends at the image data

  Bytes unknown_unit = Png(96, 96);
  Chunk(unknown_unit, "pHYs", Phys(11811, 11811, 0), 9);
  ExpectSize(unknown_unit, 72, 72);

  // Damaged chunk lengths end the walk instead of leading it outside the bytes.
  for (const std::uint32_t length : {0x7FFFFFF0u, 0xFFFFFFFFu, 0x80000000u, 1000u}) {
    // 0x7FFFFFF0 and 1000 move the position past the end, while the other two are negative as
    // signed numbers. Either way the size from the first chunk remains, at 96 dpi.
    Bytes damaged = Png(96, 96);
    Chunk(damaged, "zzzz", {1, 2, 3}, length);
    damaged.resize(damaged.size() + 20);
    ExpectSize(damaged, 72, 72);
  }
  Bytes cut = Png(96, 96);
  Chunk(cut, "pHYs", Phys(11811, 11811, 1), 9);
  // The 12 bytes left still pass as a chunk, but the 17 needed for the resolution do not.
  cut.resize(cut.size() - 9);  // the unit byte is gone
  ExpectSize(cut, 72, 72);
}

TEST(WordPictureSizeTest, JpegGifAndBmp) {
  ExpectSize(Jpeg(1, 72, 72, 72), 72, 72);
  // Unit 0 makes the density of 72 a mere ratio: 72 x 72 / 96 = 54.
  ExpectSize(Jpeg(0, 72, 72, 144), 54, 108);  // no resolution: 96 dpi
  ExpectSize(Jpeg(2, 50, 254, 127), 144, 72);  // 127 dots per inch
  // A density of 0 would divide by zero without the 96 dpi fallback.
  ExpectSize(Jpeg(1, 0, 96, 96), 72, 72);

  Bytes zero_length = Jpeg(1, 72, 72, 72);
  zero_length[5] = 1;  // the JFIF segment's length: 1
  EXPECT_EQ(WordPictureSize::Read(zero_length), std::nullopt);
  Bytes far = Jpeg(1, 72, 72, 72);
  far[4] = far[5] = 0xFF;  // a segment reaching past the end
  EXPECT_EQ(WordPictureSize::Read(far), std::nullopt);

  Bytes gif;
  Text(gif, "GIF89a");
  Le(gif, 192, 2);
  Le(gif, 96, 2);
  gif.resize(32);
  ExpectSize(gif, 144, 72);

  // The height of -50 counts as 50, and 3780 per metre is 96.012 dpi.
  ExpectSize(Bmp(100, static_cast<std::uint32_t>(-50), 3780), 100 * 72 / 96.012, 50 * 72 / 96.012);
  ExpectSize(Bmp(96, 96, 0), 72, 72);
  // 0x80000000 is the one 32-bit value whose magnitude does not fit, so it yields no size.
  EXPECT_EQ(WordPictureSize::Read(Bmp(0x80000000u, 10, 0)), std::nullopt);
  Bytes short_bmp = Bmp(96, 96, 0);
  short_bmp.resize(45);
  EXPECT_EQ(WordPictureSize::Read(short_bmp), std::nullopt);
}

TEST(WordPictureSizeTest, NoSizeForShortOrUnknownPictures) {
  Bytes png = Png(96, 96);
  // The width and height are still present in 25 bytes, yet the common minimum length rejects
  // them.
  png.resize(25);
  EXPECT_EQ(WordPictureSize::Read(png), std::nullopt);
  EXPECT_EQ(WordPictureSize::Read({}), std::nullopt);

  Bytes emf(88, 0);
  emf[0] = 1;
  emf[40] = ' ';
  emf[41] = 'E';
  emf[42] = 'M';
  emf[43] = 'F';
  EXPECT_EQ(WordPictureSize::Read(emf), std::nullopt);
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  tiff.resize(64);
  EXPECT_EQ(WordPictureSize::Read(tiff), std::nullopt);
  Bytes jpeg_without_frame = {0xFF, 0xD8};
  // The zeros are stepped over one by one until the bytes run out without a frame.
  jpeg_without_frame.resize(40, 0);
  EXPECT_EQ(WordPictureSize::Read(jpeg_without_frame), std::nullopt);
}

}  // namespace
}  // namespace orv::viewer
