/*
 * Fills an envelope, serializes it and returns the bytes. The two result-only forms drive a writer
 * themselves to reserve space; the others go through MsgPack::Ser.
 */
#include "schema/rpc_envelope.h"

#include "base/error_text.h"
#include "schema/msgpack.h"

namespace orv::schema {

Bytes RpcResponse::Ok(std::optional<Bytes> result) {
  RpcEnvelope e;
  e.Ok = true;
  e.Result = std::move(result);
  // The result is nearly all of the answer: room for it at once, so that it is copied once.
  MsgPackWriter w;
  // The 64 bytes are an estimate for the keys and tags, not a limit; the writer still grows if
  // needed.
  w.Reserve((e.Result ? e.Result->size() : 0) + 64);
  WriteValue(w, e);
  return w.Take();
}

Bytes RpcResponse::OkPaged(Bytes result, bool more) {
  RpcPagedEnvelope e;
  e.Result = std::move(result);
  e.More = more;
  MsgPackWriter w;
  w.Reserve(e.Result->size() + 64);
  WriteValue(w, e);
  return w.Take();
}

Bytes RpcResponse::OkWithFailure(Bytes result, std::string_view op, const std::exception& error) {
  RpcEnvelope e;
  e.Ok = true;
  e.Result = std::move(result);
  // Ok stays true and Error stays nil.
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
  // The string second argument selects the other overload, so this does not recurse.
  return Err(error.what(), "op '" + std::string(op) + "' threw:\n" + base::DescribeException(error));
}

}  // namespace orv::schema
