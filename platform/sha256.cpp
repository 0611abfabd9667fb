/*
 * Computes SHA-256 digests and HMACs with OpenSSL. A Sha256 object owns one digest context: the
 * constructor starts it, Update may be called repeatedly, and FinalHex ends it. Hex runs that
 * sequence for a single piece of data, while HmacSha256 needs no object and returns raw bytes that
 * ToHex can print.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <new>
#include <stdexcept>

namespace orv::platform {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    throw std::runtime_error("Sha256: SHA-256 is not available");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::Update(const void* data, std::size_t n) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n) != 1) throw std::runtime_error("Sha256: update failed");
}

std::string Sha256::FinalHex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md.data(), &len) != 1) {
    throw std::runtime_error("Sha256: final failed");
  }
  // Only the first len bytes of the buffer are digest: 32 for SHA-256, giving 64 digits.
  return ToHex(std::string_view(reinterpret_cast<const char*>(md.data()), len));
}

std::string Sha256::Hex(std::string_view data) {
  Sha256 sha;
  sha.Update(data.data(), data.size());
  return sha.FinalHex();
}

std::string Sha256::HmacSha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  std::size_t len = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                 reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), mac.size(), &len)) {
    throw std::runtime_error("Sha256: HMAC-SHA256 is not available");
  }
  return std::string(reinterpret_cast<const char*>(mac.data()), len);
}

std::string Sha256::ToHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    // Where char is signed, 0xff would be -1 and index outside the table. As unsigned it is 255,
    // and 15 and 15 give "ff".
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace orv::platform
