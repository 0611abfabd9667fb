// orvanel-call [--pipe NAME] OP [ARGS-AS-JSON]
// Sends one request to the service and prints each envelope as JSON as it arrives, with "Result" decoded
// generically. JSON objects become maps, numbers integers (or floats), strings str; {"$bin": "<hex>"} becomes bin.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/local_socket.h"
#include "schema/msgpack.h"
#include "service/frame_protocol.h"
#include "service/pipe_server.h"
#include "testing/operations_reference.h"
#include "testing/rpc_client.h"
#include "tools/tool_usage.h"

using json = nlohmann::ordered_json;
using orv::schema::Bytes;
using orv::schema::Value;

namespace {

// Arguments the service cannot be asked with: a usage error.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The included file has to expand to a string literal expression, since it stands between the
// equals sign and the semicolon. Help and WarnAboutUnknownKeys both parse this one text at run
// time, so the printed list and the key check cannot disagree.
constexpr const char* kOperationsReference =
#include "operations_reference.inc"
    ;

// Gives 0 to 15, or -1 for a character that is no hex digit, so a caller must test for a negative
// value before combining digits. 'b' gives 98 - 97 + 10 = 11.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recurses through arrays and objects. The JSON parser stores 5 as unsigned and -5 as a signed
// integer, hence two integer cases. A malformed $bin is thrown as UsageError, which main turns
// into exit status 2 before it connects.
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
      // Bytes are meant only when $bin is the sole key and its value is a string. With a second
      // key, or a number as value, the object stays an ordinary map.
      if (j.size() == 1 && j.contains("$bin") && j["$bin"].is_string()) {
        const std::string hex = j["$bin"].get<std::string>();
        // Checked before the loop, which reads hex[i + 1] for each even i and would run past the
        // last digit of an odd string.
        if (hex.size() % 2 != 0) throw UsageError("{\"$bin\": …} needs an even number of hex digits");
        Bytes b;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
          const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
          if (high < 0 || low < 0) throw UsageError("{\"$bin\": …} holds a character that is no hex digit");
          // "1f" gives 1 * 16 + 15 = 31.
          b.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        return Value(std::move(b));
      }
      orv::schema::ValueMap m;
      // ordered_json keeps the keys as typed, so the map is built in the order of the command
      // line.
      for (auto it = j.begin(); it != j.end(); ++it) m.emplace_back(Value(it.key()), FromJson(it.value()));
      return Value(std::move(m));
    }
    default: return Value();
  }
}

// Two lower-case digits per byte, the high half first, so 0x1f gives "1f". FromJson turns the
// result back into the same bytes.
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

// The visitor names json as its return type because its branches yield different types. Booleans,
// numbers and strings take the last branch and convert directly. Arrays and maps call back in here
// for their elements.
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
            // A MessagePack key may be of another type than string, but a JSON key may not. Such a
            // key is written as its own JSON text, so the integer 7 becomes "7".
            const auto* ks = std::get_if<std::string>(&k.v);
            o[ks ? *ks : ToJson(k).dump()] = ToJson(e);
          }
          return o;
        } else if constexpr (std::is_same_v<X, orv::schema::Timestamp>) {
          // Seconds and nanoseconds go out as a two-element array. FromJson has no counterpart for
          // $time and would read it as a map.
          return json{{"$time", {x.Seconds, x.Nanoseconds}}};
        } else {
          return x;
        }
      },
      v.v);
}

constexpr const char* kUsage = "usage: orvanel-call [--pipe NAME] OP [ARGS-AS-JSON]\n       orvanel-call --help\n";

// Returns the exit status for usage errors, so main can return the call itself.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "orvanel-call: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

void Help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "Sends one request to the service's pipe and prints each answer envelope as one line of JSON as it arrives\n"
      "(a stream's until the service closes it). NAME: ORV_PIPE_NAME, else Orvanel; this user's console copy is\n"
      "asked first, else the installed service. ARGS-AS-JSON is the argument record, {\"BookId\": 1, \"Limit\": 5};\n"
      "{\"$bin\": \"<hex>\"} is a byte string.\n"
      "Exit status: 0 every answer Ok; 1 an answer with Ok false, or no answer; 2 a usage error.\n"
      "\n"
      "Operations (docs/operations.md: str text, int32 integer, [T] list, T? may be nil):\n",
      stdout);
  std::string section;
  for (const auto& op : orv::testing::ParseOperationsReference(kOperationsReference)) {
    // Compares with the previous entry only, so a heading prints once as long as a section's
    // operations stand together.
    if (op.section != section) {
      section = op.section;
      std::printf("\n  %s\n", section.c_str());
    }
    std::printf("    %-44s %s%s\n", op.name.c_str(), op.stream ? "(stream) " : "", op.arguments.c_str());
  }
}

// One envelope as JSON; false when it is not Ok.
bool Print(const Bytes& frame) {
  // The frame is decoded twice: here into the typed envelope for the known fields, and further
  // down as a generic value for the rest.
  const auto e = orv::schema::MsgPack::De<orv::schema::RpcEnvelope>(frame);
  json out;
  out["Ok"] = e.Ok;
  if (e.Result) {
    orv::schema::MsgPackReader r(*e.Result);
    Value result;
    // Result is MessagePack packed inside the envelope as bytes. Empty bytes are not read, and
    // result stays the default Value that also stands for null.
    if (!e.Result->empty()) orv::schema::ReadValue(r, result);
    out["Result"] = ToJson(result);
  } else {
    out["Result"] = nullptr;
  }
  out["Error"] = e.Error ? json(*e.Error) : json(nullptr);
  out["Detail"] = e.Detail ? json(*e.Detail) : json(nullptr);
  // Whatever else the envelope carries ("More" of a paged answer), as it came.
  orv::schema::MsgPackReader whole(frame);
  Value envelope;
  orv::schema::ReadValue(whole, envelope);
  if (const auto* entries = std::get_if<orv::schema::ValueMap>(&envelope.v)) {
    for (const auto& [key, value] : *entries) {
      const auto* name = std::get_if<std::string>(&key.v);
      // These four are in out already, Result in decoded form. Copying them again would put the
      // raw bytes in its place.
      if (name && *name != "Ok" && *name != "Result" && *name != "Error" && *name != "Detail") {
        out[*name] = ToJson(value);
      }
    }
  }
  // The replace handler substitutes invalid UTF-8 in a string, where the default handler would
  // throw and end the run.
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;  // flushed: a stream shows live
  return e.Ok;
}

// Keys of the argument record that the operations reference does not list for the operation: the service ignores
// them (a record keeps its defaults for missing keys), so a misspelt key would pass unnoticed.
void WarnAboutUnknownKeys(const std::string& op, const json& args) {
  if (!args.is_object()) return;
  for (const auto& ref : orv::testing::ParseOperationsReference(kOperationsReference)) {
    // An operation missing from the reference matches no entry and so gets no warning.
    if (ref.name != op) continue;
    for (auto it = args.begin(); it != args.end(); ++it) {
      if (std::find(ref.argument_keys.begin(), ref.argument_keys.end(), it.key()) != ref.argument_keys.end()) continue;
      std::fprintf(stderr, "orvanel-call: warning: %s takes no key \"%s\" (its arguments: %s); the service ignores it\n",
                   op.c_str(), it.key().c_str(), ref.arguments.c_str());
    }
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string pipe = orv::service::PipeServer::ResolvePipeName();
  int i = 1;
  if (orv::tools::HelpAsked(argc, argv)) {
    Help();
    return 0;
  }
  // Recognised only as the first argument; after OP it would be taken for the argument record.
  if (i < argc && std::string(argv[i]) == "--pipe") {
    if (i + 1 >= argc) return Usage("--pipe needs a name");
    pipe = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return Usage("no operation given");
  const std::string op = argv[i++];
  if (op.starts_with("-")) return Usage("unknown option " + op);
  std::optional<Bytes> args;
  if (i < argc) {
    // With exceptions switched off, a syntax error comes back as a discarded value.
    const json parsed = json::parse(argv[i++], nullptr, false);
    if (parsed.is_discarded()) return Usage("the arguments are not valid JSON");
    WarnAboutUnknownKeys(op, parsed);
    try {
      args = orv::schema::MsgPack::Ser(FromJson(parsed));
    } catch (const UsageError& e) {
      return Usage(e.what());
    }
  }
  if (i < argc) return Usage("more than one argument record given");

  std::string error;
  const int fd = orv::platform::ConnectToPipe(pipe, &error);
  if (fd < 0) {
    std::fprintf(stderr, "orvanel-call: cannot reach pipe %s: %s\n", pipe.c_str(), error.c_str());
    return 1;
  }
  try {
    orv::service::FrameProtocol::WriteFrame(fd, orv::testing::RpcClient::Request(op, args));
    bool answered = false, all_ok = true;
    while (auto frame = orv::service::FrameProtocol::ReadFrame(fd)) {
      answered = true;
      // Print stands on the left so that it still runs after an earlier failure. The other way
      // round, later envelopes would go unprinted once all_ok is false.
      all_ok = Print(*frame) && all_ok;
    }
    close(fd);
    if (!answered) {
      std::fputs("orvanel-call: the service closed the connection without an answer\n", stderr);
      return 1;
    }
    return all_ok ? 0 : 1;
  } catch (const std::exception& ex) {
    close(fd);
    std::fprintf(stderr, "orvanel-call: %s\n", ex.what());
    return 1;
  }
}
