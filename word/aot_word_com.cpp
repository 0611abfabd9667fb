// The dispatch layer of AotWordConverter.
#include <array>
#include <cstdio>
#include <exception>

#include "base/utf.h"
#include "word/aot_word_converter.h"

namespace orv::word {

using namespace platform::com;

namespace {

// Pads to eight digits, so 5 becomes "00000005"; with the terminator that needs nine of the
// sixteen bytes.
std::string Hex8(HResult hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(hr));
  return buf;
}

}  // namespace

DispId AotWordConverter::GetDispId(Dispatch* disp, const std::string& name) {
  DispId id = 0;
  const HResult hr = disp->GetIDsOfNames(base::Utf8ToUtf16(name), id);
  if (Failed(hr)) throw ComError("GetIDsOfNames('" + name + "') failed", hr);
  return id;
}

Variant AotWordConverter::Invoke(Dispatch* disp, DispId id, std::uint16_t flags, std::vector<Variant>& args) {
  // Automation expects the new value of a property put to be passed as a named argument with this
  // reserved id. Gets and method calls pass no named arguments.
  static constexpr std::array<DispId, 1> kPut = {kDispIdPropertyPut};
  const std::span<const DispId> named = flags == kDispatchPropertyPut ? std::span<const DispId>(kPut)
                                                                      : std::span<const DispId>();
  InvokeOutcome outcome;
  try {
    outcome = disp->Invoke(id, flags, args, named);
  } catch (...) {
    // The arguments are cleared on this path as well as after a normal return, so callers must not
    // use or clear their contents again.
    for (auto& a : args) a.Clear();
    throw;
  }
  for (auto& a : args) a.Clear();
  if (!Failed(outcome.hr)) return std::move(outcome.result);
  // The result is dropped before throwing because no caller will receive it. The message then
  // reads, for id 6, "Word Invoke(dispid=6) hr=0x80010108", and the server's own description is
  // added when the call reported an exception.
  outcome.result.Clear();
  std::string message = "Word Invoke(dispid=" + std::to_string(id) + ") hr=0x" + Hex8(outcome.hr);
  if (outcome.hr == kDispEException) {
    message += " [scode=0x" + Hex8(outcome.exception.scode) + " desc='" +
               base::Utf16ToUtf8(outcome.exception.description) + "']";
  }
  throw ComError(message, outcome.hr);
}

Variant AotWordConverter::InvokeNamed(Dispatch* disp, const std::string& name, std::uint16_t flags,
                                      std::vector<Variant>& args) {
  DispId id = 0;
  try {
    id = GetDispId(disp, name);
  } catch (...) {
    // Invoke, which normally clears the arguments, is not reached when the name lookup fails, so
    // they are cleared here to keep the same promise to the caller.
    for (auto& a : args) a.Clear();
    throw;
  }
  return Invoke(disp, id, flags, args);
}

void AotWordConverter::PropPut(Dispatch* disp, const std::string& name, Variant value) {
  std::vector<Variant> args;
  args.push_back(std::move(value));
  InvokeNamed(disp, name, kDispatchPropertyPut, args).Clear();
}

// The caller must Release the returned reference. Any other kind of result is an error here,
// unlike in InvokeMethodDispatch, which answers null and leaves the decision to its caller.
Dispatch* AotWordConverter::PropGetDispatch(Dispatch* disp, const std::string& name) {
  std::vector<Variant> none;
  Variant result = InvokeNamed(disp, name, kDispatchPropertyGet, none);
  if (result.Type() == VarType::Dispatch) return result.TakeDispatch();
  const int vt = static_cast<int>(result.Type());
  result.Clear();
  throw ComError("'" + name + "' did not return an IDispatch (vt=" + std::to_string(vt) + ")", kEFail);
}

Dispatch* AotWordConverter::InvokeMethodDispatch(Dispatch* disp, const std::string& name, std::vector<Variant> args) {
  Variant result = InvokeNamed(disp, name, kDispatchMethod, args);
  if (result.Type() == VarType::Dispatch) return result.TakeDispatch();
  result.Clear();
  return nullptr;
}

void AotWordConverter::InvokeMethodVoid(Dispatch* disp, const std::string& name, std::vector<Variant> args) {
  InvokeNamed(disp, name, kDispatchMethod, args).Clear();
}

// PasteAtCursor reads "Count" through this, so a count of another kind is treated as no open
// documents.
std::int32_t AotWordConverter::GetInt(Dispatch* disp, const std::string& name) {
  std::vector<Variant> none;
  Variant result = InvokeNamed(disp, name, kDispatchPropertyGet, none);
  const std::int32_t value = result.Type() == VarType::I4 ? result.Int() : 0;
  result.Clear();
  return value;
}

Variant AotWordConverter::Bstr(std::string_view text) { return Variant::Bstr(base::Utf8ToUtf16(text)); }
Variant AotWordConverter::Bool(bool flag) { return Variant::Bool(flag); }
// Automation marks an omitted optional parameter with this error value, which lets later
// parameters be given while Word uses its default for this one.
Variant AotWordConverter::Missing() { return Variant::Error(kDispEParamNotFound); }

// The returned reference belongs to the caller. `created` tells whether this call started the
// instance, and AcquireInteractive relies on it to decide whether Word may be ended on
// cancellation.
Dispatch* AotWordConverter::AcquireRunningOrNew(ComPlatform& com, const Clsid& clsid, bool& created) {
  created = false;
  Dispatch* disp = nullptr;
  Unknown* running = nullptr;
  if (!Failed(com.GetActiveObject(clsid, running)) && running) {
    disp = com.QueryDispatch(running);
    // The dispatch reference from the query is held separately, so the first reference can go
    // whether or not the query gave one.
    Release(running);
    // An instance can still be registered as active after it has stopped answering, so it is tried
    // with a real call before it is used; a dead one is released and replaced by a new server.
    if (disp && !IsAlive(disp)) {
      Release(disp);
      disp = nullptr;
    }
  }
  created = disp == nullptr;
  if (!disp) {
    Dispatch* fresh = nullptr;
    const HResult hr = com.CreateLocalServer(clsid, fresh);
    if (Failed(hr) || !fresh) {
      Release(fresh);
      throw ComError(kStartFailed, kEFail);
    }
    disp = fresh;
  }
  return disp;
}

// Reads a harmless property as a probe. A ComError with a code outside IsDisconnected still means
// that something answered, so the instance counts as alive; an exception of another type counts as
// dead.
bool AotWordConverter::IsAlive(Dispatch* disp) {
  try {
    std::vector<Variant> none;
    InvokeNamed(disp, "Build", kDispatchPropertyGet, none).Clear();
    return true;
  } catch (const ComError& e) {
    return !IsDisconnected(e.Hr());
  } catch (...) {
    return false;
  }
}

// A code listed here makes AcquireRunningOrNew give up the running instance and start another.
// Adding a code that a living Word can return would therefore open a second Word beside the
// user's.
bool AotWordConverter::IsDisconnected(HResult hr) {
  switch (hr) {
    case 0x80010108:
    case 0x800706BA:
    case 0x800706BE:
    case 0x80010007:
    case 0x80010012:
    case 0x800401FD:
      return true;
    default:
      return false;
  }
}

}  // namespace orv::word
