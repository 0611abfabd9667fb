/*
 * Computes and checks request signatures for tests: SigV4Authorization builds the header value
 * from a key, path, host and timestamp, and SigV4Accepts takes the same values out of a received
 * request head, signs them again and compares the texts. The signed header list and the empty-body
 * hash are fixed, so a request that signs other headers is refused.
 */
#include "testing/aws_sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>
#include <sstream>
#include <stdexcept>

namespace orv::testing {
namespace {

std::string Hex(const unsigned char* data, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // High half first, so the byte 0xAF becomes "af". Lower case matters, because signatures are
    // compared as text.
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 15]);
  }
  return out;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256");
  return Hex(md, n);
}

// Returns the raw 32 bytes, not hexadecimal, because the result is used as the key of the next
// step. They may include zero bytes, hence the explicit length.
std::string Hmac(const std::string& key, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), md, &n)) {
    throw std::runtime_error("hmac");
  }
  return std::string(reinterpret_cast<const char*>(md), n);
}

std::optional<std::string> Header(const std::string& head, const std::string& name) {
  std::istringstream in(head);
  std::string line;
  // Drops the request line, which is not a header.
  std::getline(in, line);
  while (std::getline(in, line)) {
    // getline stops at the line feed and leaves the carriage return of a CRLF ending on the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    // Requiring equal lengths keeps name[i] in range below: "Host" only matches a line with its
    // colon at index 4.
    if (colon == std::string::npos || colon != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < colon; ++i) same = same && std::tolower(line[i]) == std::tolower(name[i]);
    if (!same) continue;
    std::size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    // The first matching header wins; spaces before the value are skipped, those after it are
    // kept.
    return line.substr(v);
  }
  return std::nullopt;
}

}  // namespace

std::string EmptyPayloadHash() { return Sha256Hex(""); }

std::string SigV4Authorization(const SigV4Key& key, const std::string& uri, const std::string& host,
                               const std::string& amz_date) {
  // The first eight characters are the day without the time; the scope and the first key step must
  // use the same day.
  const std::string date = amz_date.substr(0, 8);
  const std::string signed_headers = "host;x-amz-content-sha256;x-amz-date";
  // Task 1: the canonical request (method, URI, empty query, headers each with its line end, signed headers,
  // payload hash).
  const std::string canonical = "GET\n" + uri + "\n" + "\n" + "host:" + host + "\n" + "x-amz-content-sha256:" +
                                EmptyPayloadHash() + "\n" + "x-amz-date:" + amz_date + "\n" + "\n" + signed_headers +
                                "\n" + EmptyPayloadHash();
  // Task 2: the string to sign.
  const std::string scope = date + "/" + key.region + "/s3/aws4_request";
  const std::string to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" + Sha256Hex(canonical);
  // Task 3: the signing key and the signature.
  const std::string k_date = Hmac("AWS4" + key.secret_key, date);
  // Each result keys the next step, so the order day, region, service, terminator cannot change
  // without changing the signature.
  const std::string k_region = Hmac(k_date, key.region);
  const std::string k_service = Hmac(k_region, "s3");
  const std::string k_signing = Hmac(k_service, "aws4_request");
  const std::string mac = Hmac(k_signing, to_sign);
  const std::string signature = Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
  return "AWS4-HMAC-SHA256 Credential=" + key.access_key + "/" + scope + ", SignedHeaders=" + signed_headers +
         ", Signature=" + signature;
}

bool SigV4Accepts(const SigV4Key& key, const std::string& head) {
  if (head.rfind("GET ", 0) != 0) return false;
  // The search starts after the four characters of "GET ". For "GET /a/b HTTP/1.1" the next space
  // is at 8, so the path is the 4 characters "/a/b".
  const std::size_t end = head.find(' ', 4);
  if (end == std::string::npos) return false;
  const std::string uri = head.substr(4, end - 4);
  const auto host = Header(head, "Host");
  const auto date = Header(head, "x-amz-date");
  const auto hash = Header(head, "x-amz-content-sha256");
  const auto authorization = Header(head, "Authorization");
  // A missing header refuses the request before any of the values is dereferenced.
  if (!host || !date || !hash || !authorization || *hash != EmptyPayloadHash()) return false;
  // An exact text comparison, so the field order and spacing of the received value must match too.
  return *authorization == SigV4Authorization(key, uri, *host, *date);
}

}  // namespace orv::testing
