#include "search/ketiv_expander.h"

#include <gtest/gtest.h>

#include "base/utf.h"

namespace orv::search {
namespace {

TEST(KetivExpanderTest, ShortTermsHaveNoVariants) {
  EXPECT_TRUE(KetivExpander::Expand(u"של", 40).empty());
  EXPECT_TRUE(KetivExpander::Expand(u"", 40).empty());
}

TEST(KetivExpanderTest, ExactVariantsOfShalom) {
  const std::vector<std::u16string> expected = {u"שלם", u"שולם", u"שילם", u"שלים", u"שולום", u"שילום", u"שליום"};
  EXPECT_EQ(KetivExpander::Expand(u"שלום", 40), expected);
}

TEST(KetivExpanderTest, EdgeLettersAndEndingsAreKept) {
  // Begins with yod, ends in the ketiv suffix "ים".
  const auto variants = KetivExpander::Expand(u"ירושלים", 40);
  ASSERT_FALSE(variants.empty());
  for (const auto& v : variants) {
    EXPECT_TRUE(v.starts_with(u"י")) << base::Utf16ToUtf8(v);
    EXPECT_TRUE(v.ends_with(u"ים")) << base::Utf16ToUtf8(v);
    EXPECT_NE(v, u"ירושלים");
  }
  EXPECT_EQ(variants.front(), u"ירשלים");  // the inner vav removed first

  // Ends with vav: the vav stays in every variant.
  for (const auto& v : KetivExpander::Expand(u"שמרו", 40)) EXPECT_TRUE(v.ends_with(u"ו")) << base::Utf16ToUtf8(v);

  // A plural: variants of the stem, each with the same ending.
  const auto plural = KetivExpander::Expand(u"שלומים", 40);
  const std::vector<std::u16string> stem = KetivExpander::Expand(u"שלומ", 40);
  ASSERT_EQ(plural.size(), stem.size());
  for (std::size_t i = 0; i < stem.size(); ++i) {
    EXPECT_EQ(plural[i], stem[i] + u"ים");
  }
}

TEST(KetivExpanderTest, CapBoundsTheCombinations) {
  const std::vector<std::u16string> expected = {u"מושפט", u"מישפט", u"משופט"};
  EXPECT_EQ(KetivExpander::Expand(u"משפט", 3), expected);
  EXPECT_LE(KetivExpander::Expand(u"משפטכתבנגדרק", 40).size(), 40u);
}

}  // namespace
}  // namespace orv::search
