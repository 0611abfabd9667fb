#pragma once
// The dispatcher's operations by name. Each operation family registers its handlers from the
// composition root (Register...Ops functions); the helpers below decode the argument record, call
// the work and wrap the encoded result in a success envelope, so a handler is one line.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "schema/msgpack.h"
#include "schema/rpc_envelope.h"

namespace orv::service {

using schema::Bytes;

// Writes one response envelope to the client (one frame, or one HTTP chunk); blocks until it is
// handed to the transport and throws when the client is gone.
using EmitFn = std::function<void(const Bytes& envelope)>;

// A unary operation: request → envelope bytes. Errors it throws become envelopes in the dispatcher.
using OpHandler = std::function<Bytes(const schema::RpcRequest& request, std::stop_token cancel)>;
// A streaming operation: emits one success envelope per item; returns when the stream ends.
using StreamHandler =
    std::function<void(const schema::RpcRequest& request, const EmitFn& emit, std::stop_token cancel)>;

class OperationTable {
 public:
  void Add(const std::string& name, OpHandler handler);
  void AddStream(const std::string& name, StreamHandler handler);

  // f(const Args&, std::stop_token) → a result value, encoded with MsgPack::Ser into an Ok envelope.
  template <class Args, class F>
  void Unary(const std::string& name, F f) {
    NoteArguments<Args>(name);
    Add(name, [f = std::move(f)](const schema::RpcRequest& req, std::stop_token cancel) {
      const Args args = schema::MsgPack::De<Args>(req.Args);
      return schema::RpcResponse::Ok(schema::MsgPack::Ser(f(args, cancel)));
    });
  }
  // f(const Args&, bool& more, std::stop_token) → one page of a list, encoded into an Ok envelope that says
  // whether more entries follow (RpcResponse::OkPaged).
  template <class Args, class F>
  void Paged(const std::string& name, F f) {
    NoteArguments<Args>(name);
    Add(name, [f = std::move(f)](const schema::RpcRequest& req, std::stop_token cancel) {
      const Args args = schema::MsgPack::De<Args>(req.Args);
      bool more = false;
      auto page = f(args, more, cancel);
      return schema::RpcResponse::OkPaged(schema::MsgPack::Ser(page), more);
    });
  }
  // f() → a result value; the operation takes no arguments and ignores Args.
  template <class F>
  void NoArgs(const std::string& name, F f) {
    argument_keys_[name] = {};
    Add(name, [f = std::move(f)](const schema::RpcRequest&, std::stop_token) {
      return schema::RpcResponse::Ok(schema::MsgPack::Ser(f()));
    });
  }
  // f(const Args&, const std::function<void(const Item&)>& emit_item, std::stop_token): each item
  // goes out as one success envelope.
  template <class Args, class Item, class F>
  void Stream(const std::string& name, F f) {
    NoteArguments<Args>(name);
    AddStream(name, [f = std::move(f)](const schema::RpcRequest& req, const EmitFn& emit, std::stop_token cancel) {
      const Args args = schema::MsgPack::De<Args>(req.Args);
      const std::function<void(const Item&)> emit_item = [&emit](const Item& item) {
        emit(schema::RpcResponse::Ok(schema::MsgPack::Ser(item)));
      };
      f(args, emit_item, cancel);
    });
  }

  const OpHandler* Find(const std::string& name) const;
  const StreamHandler* FindStream(const std::string& name) const;

  // What the table holds of an operation, for its reference (docs/operations.md).
  struct Listed {
    std::string name;
    bool stream = false;
    // The keys of the argument record it decodes, in wire order; nullopt when its handler decodes its own.
    std::optional<std::vector<std::string>> argument_keys;
  };
  // Every operation, by name.
  std::vector<Listed> List() const;

 private:
  template <class Args>
  void NoteArguments(const std::string& name) {
    if constexpr (schema::Record<Args>) {
      std::vector<std::string> keys;
      std::apply([&keys](const auto&... field) { (keys.emplace_back(field.key), ...); }, Args::orv_fields());
      argument_keys_[name] = std::move(keys);
    }
  }

  std::unordered_map<std::string, OpHandler> ops_;
  std::unordered_map<std::string, StreamHandler> streams_;
  std::unordered_map<std::string, std::vector<std::string>> argument_keys_;
};

}  // namespace orv::service
