#pragma once
// Records of the loopback HTTP host's operations.
#include <cstdint>
#include <string>

#include "schema/record.h"

namespace orv::schema {

// Answer of "getHttpPort": the loopback port and the token that requests carry in "X-ORV-Token".
struct HttpPortResult {
  std::int32_t Port = 0;
  std::string Token;
  ORV_RECORD(HttpPortResult, Port, Token)
};

}  // namespace orv::schema
