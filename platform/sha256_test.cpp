#include "platform/sha256.h"

#include <gtest/gtest.h>

namespace orv::platform {
namespace {

TEST(Sha256, DigestsAndHmacMatchPublishedVectors) {
  EXPECT_EQ(Sha256::Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231, test case 2.
  EXPECT_EQ(Sha256::ToHex(Sha256::HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first (RFC 4231, test case 6).
  EXPECT_EQ(Sha256::ToHex(Sha256::HmacSha256(std::string(131, '\xaa'),
                                             "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(Sha256::ToHex(std::string("\x00\xff\x10", 3)), "00ff10");
}

}  // namespace
}  // namespace orv::platform
