#include "schema/rpc_envelope.h"

#include "base/error_text.h"
#include "schema/msgpack.h"

namespace orv::schema {

Bytes RpcResponse::Ok(std::optional<Bytes> result) {
  RpcEnvelope e;
  e.Ok = true;
  e.Result = std::move(result);
  return MsgPack::Ser(e);
}

Bytes RpcResponse::OkWithFailure(Bytes result, std::string_view op, const std::exception& error) {
  RpcEnvelope e;
  e.Ok = true;
  e.Result = std::move(result);
  e.Detail = "op '" + std::string(op) + "' failed:\n" + base::DescribeException(error);
  return MsgPack::Ser(e);
}

Bytes RpcResponse::Err(std::string error, std::optional<std::string> detail) {
  RpcEnvelope e;
  e.Error = std::move(error);
  e.Detail = std::move(detail);
  return MsgPack::Ser(e);
}

Bytes RpcResponse::Err(std::string_view op, const std::exception& error) {
  return Err(error.what(), "op '" + std::string(op) + "' threw:\n" + base::DescribeException(error));
}

}  // namespace orv::schema
