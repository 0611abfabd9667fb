// orvanel-call [--pipe NAME] OP [ARGS-AS-JSON]
// Sends one request to the service and prints the envelope as JSON, with "Result" decoded generically.
// JSON objects become maps, numbers integers (or floats), strings str; {"$bin": "<hex>"} becomes bin.
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "schema/msgpack.h"
#include "service/pipe_server.h"
#include "testing/rpc_client.h"

using json = nlohmann::ordered_json;
using orv::schema::Bytes;
using orv::schema::Value;

namespace {

Value FromJson(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return Value();
    case json::value_t::boolean: return Value(j.get<bool>());
    case json::value_t::number_integer: return Value(j.get<std::int64_t>());
    case json::value_t::number_unsigned: return Value(j.get<std::uint64_t>());
    case json::value_t::number_float: return Value(j.get<double>());
    case json::value_t::string: return Value(j.get<std::string>());
    case json::value_t::array: {
      orv::schema::ValueArray a;
      for (const auto& e : j) a.push_back(FromJson(e));
      return Value(std::move(a));
    }
    case json::value_t::object: {
      if (j.size() == 1 && j.contains("$bin") && j["$bin"].is_string()) {
        const std::string hex = j["$bin"].get<std::string>();
        Bytes b;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return Value(std::move(b));
      }
      orv::schema::ValueMap m;
      for (auto it = j.begin(); it != j.end(); ++it) m.emplace_back(Value(it.key()), FromJson(it.value()));
      return Value(std::move(m));
    }
    default: return Value();
  }
}

std::string Hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

json ToJson(const Value& v);

json ToJson(const Value& v) {
  return std::visit(
      [](const auto& x) -> json {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<X, Bytes>) {
          return json{{"$bin", Hex(x)}};
        } else if constexpr (std::is_same_v<X, orv::schema::ValueArray>) {
          json a = json::array();
          for (const auto& e : x) a.push_back(ToJson(e));
          return a;
        } else if constexpr (std::is_same_v<X, orv::schema::ValueMap>) {
          json o = json::object();
          for (const auto& [k, e] : x) {
            const auto* ks = std::get_if<std::string>(&k.v);
            o[ks ? *ks : ToJson(k).dump()] = ToJson(e);
          }
          return o;
        } else if constexpr (std::is_same_v<X, orv::schema::Timestamp>) {
          return json{{"$time", {x.Seconds, x.Nanoseconds}}};
        } else {
          return x;
        }
      },
      v.v);
}

int Usage() {
  std::fputs("usage: orvanel-call [--pipe NAME] OP [ARGS-AS-JSON]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pipe = orv::service::PipeServer::ResolvePipeName();
  int i = 1;
  if (i + 1 < argc && std::string(argv[i]) == "--pipe") {
    pipe = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return Usage();
  const std::string op = argv[i++];
  std::optional<Bytes> args;
  if (i < argc) {
    const json parsed = json::parse(argv[i], nullptr, false);
    if (parsed.is_discarded()) {
      std::fputs("orvanel-call: the arguments are not valid JSON\n", stderr);
      return 2;
    }
    args = orv::schema::MsgPack::Ser(FromJson(parsed));
  }
  try {
    const orv::testing::RpcClient client(pipe);
    const auto frames = client.Exchange(orv::testing::RpcClient::Request(op, args));
    if (frames.empty()) {
      std::fputs("orvanel-call: the service closed the connection without an answer\n", stderr);
      return 1;
    }
    for (const auto& frame : frames) {
      const auto e = orv::schema::MsgPack::De<orv::schema::RpcEnvelope>(frame);
      json out;
      out["Ok"] = e.Ok;
      if (e.Result) {
        orv::schema::MsgPackReader r(*e.Result);
        Value result;
        if (!e.Result->empty()) orv::schema::ReadValue(r, result);
        out["Result"] = ToJson(result);
      } else {
        out["Result"] = nullptr;
      }
      out["Error"] = e.Error ? json(*e.Error) : json(nullptr);
      out["Detail"] = e.Detail ? json(*e.Detail) : json(nullptr);
      std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    }
    return 0;
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "orvanel-call: %s\n", ex.what());
    return 1;
  }
}
