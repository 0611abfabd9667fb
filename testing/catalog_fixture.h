#pragma once
// The standard seforim library extended with what the catalog index reads: tables of contents and
// alternative tables of contents, Bible books with chapters and verse
// markers, a Talmud tractate with daf entries, a code of law with sections and paragraphs, and a few
// titles that the title search completes.
#include <cstdint>

#include "testing/seforim_db_builder.h"

namespace orv::testing {

namespace catalog_fixture {
inline constexpr std::int32_t kCategoryTanach = 100;      // root «תנך»
inline constexpr std::int32_t kCategoryTorah = 101;       // «תורה» under «תנך»
inline constexpr std::int32_t kCategoryBavli = 110;       // root «תלמוד בבלי»
inline constexpr std::int32_t kCategoryNezikin = 111;     // «סדר נזיקין» under «תלמוד בבלי»
inline constexpr std::int32_t kCategoryHalacha = 120;     // root «הלכה»

inline constexpr std::int32_t kBereshit = 100;      // «בראשית»: chapters «פרק א» (line 1), «פרק ב» (line 4)
inline constexpr std::int32_t kShemot = 101;        // «שמות»: its single root «שמות» repeats the title
inline constexpr std::int32_t kBavaKamma = 110;     // «בבא קמא»: «דף ב.», «דף ב:», a lone «דף ג:»
inline constexpr std::int32_t kShulchanAruch = 120; // «שולחן ערוך» / «אורח חיים» / «סימן א» / «סעיף א»
inline constexpr std::int32_t kMishnaBerura = 121;  // «משנה ברורה»
inline constexpr std::int32_t kMasoretHashas = 130; // «מסורת השס»

inline constexpr std::int32_t kAltStructure = 1;        // alternative TOC of «בראשית»
inline constexpr std::int32_t kOrphanAltStructure = 2;  // its book does not exist
}  // namespace catalog_fixture

struct CatalogFixture {
  // SeforimDbBuilder::Standard (modern) plus the catalog content above.
  static SeforimDbBuilder Build();
};

}  // namespace orv::testing
