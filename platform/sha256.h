#pragma once
// Streaming SHA-256 over OpenSSL's EVP interface, written as 64 lower-case hexadecimal digits, and HMAC-SHA256.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t n);
  // The digest of everything fed so far; the object is done afterwards.
  std::string FinalHex();

  // The digest of one piece of data.
  static std::string Hex(std::string_view data);
  // The 32 raw bytes of HMAC-SHA256 of the data under the key.
  static std::string HmacSha256(std::string_view key, std::string_view data);
  // Bytes as lower-case hexadecimal digits.
  static std::string ToHex(std::string_view bytes);

 private:
  void* ctx_;  // EVP_MD_CTX*
};

}  // namespace orv::platform
