#pragma once
// AWS Signature Version 4 for tests of the object-store source, worked out here step by step from the published
// algorithm (on OpenSSL directly, apart from the code under test): the Authorization value of an unsigned-body
// GET that signs "host;x-amz-content-sha256;x-amz-date", and a server-side check of a received request head.
#include <string>

namespace orv::testing {

struct SigV4Key {
  std::string access_key;
  std::string secret_key;
  std::string region;
};

// The SHA-256 of an empty payload, in lower-case hexadecimal.
std::string EmptyPayloadHash();

std::string SigV4Authorization(const SigV4Key& key, const std::string& uri, const std::string& host,
                               const std::string& amz_date);

// True when the head (request line and headers, without the blank line) is a GET whose "x-amz-content-sha256" is
// the empty payload's hash and whose Authorization is the one recomputed from its path, Host and "x-amz-date".
bool SigV4Accepts(const SigV4Key& key, const std::string& head);

}  // namespace orv::testing
