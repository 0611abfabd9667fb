#pragma once
// The request record a client writes and the response envelope the service answers with.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "schema/record.h"

namespace orv::schema {

struct RpcRequest {
  std::optional<std::string> Op;
  std::optional<Bytes> Args;  // the argument record's own MessagePack; nil, absent or empty = defaults
  ORV_RECORD(RpcRequest, Op, Args)
};

struct RpcEnvelope {
  bool Ok = false;
  std::optional<Bytes> Result;
  std::optional<std::string> Error;
  std::optional<std::string> Detail;
  ORV_RECORD(RpcEnvelope, Ok, Result, Error, Detail)
};

// The three envelope forms, each returned encoded.
struct RpcResponse {
  static Bytes Ok(std::optional<Bytes> result);
  // Success whose result record carries its own error; Detail holds the diagnostics.
  static Bytes OkWithFailure(Bytes result, std::string_view op, const std::exception& error);
  static Bytes Err(std::string error, std::optional<std::string> detail);
  static Bytes Err(std::string_view op, const std::exception& error);
};

}  // namespace orv::schema
