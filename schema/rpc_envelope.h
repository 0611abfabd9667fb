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

// The success envelope of a paged list (an answer holds as many entries as fit): More is true when entries
// follow the answer's last, so the caller asks again from there.
struct RpcPagedEnvelope {
  bool Ok = true;
  std::optional<Bytes> Result;
  std::optional<std::string> Error;
  std::optional<std::string> Detail;
  bool More = false;
  ORV_RECORD(RpcPagedEnvelope, Ok, Result, Error, Detail, More)
};

// The envelope forms, each returned encoded.
struct RpcResponse {
  static Bytes Ok(std::optional<Bytes> result);
  static Bytes OkPaged(Bytes result, bool more);
  // Success whose result record carries its own error; Detail holds the diagnostics.
  static Bytes OkWithFailure(Bytes result, std::string_view op, const std::exception& error);
  static Bytes Err(std::string error, std::optional<std::string> detail);
  static Bytes Err(std::string_view op, const std::exception& error);
};

}  // namespace orv::schema
