#pragma once
// The late-bound dispatch vocabulary that the Word automation is written against: result codes, variants,
// counted objects with members reached by name, and the error that carries a result code. Written for this
// system; the numbers are the automation protocol's own, since messages show them.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orv::platform::com {

using HResult = std::uint32_t;
using DispId = std::int32_t;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kEFail = 0x80004005;
inline constexpr HResult kENoInterface = 0x80004002;
inline constexpr HResult kDispEUnknownName = 0x80020006;
inline constexpr HResult kDispEParamNotFound = 0x80020004;
inline constexpr HResult kDispEException = 0x80020009;
inline constexpr HResult kCoEClassString = 0x800401F3;
inline constexpr HResult kRegDbEClassNotReg = 0x80040154;
inline constexpr HResult kMkEUnavailable = 0x800401E3;
inline constexpr HResult kRpcEChangedMode = 0x80010106;

inline constexpr bool Failed(HResult hr) { return (hr & 0x80000000u) != 0; }

// Invoke flags and the named-argument id of a property put.
inline constexpr std::uint16_t kDispatchMethod = 1;
inline constexpr std::uint16_t kDispatchPropertyGet = 2;
inline constexpr std::uint16_t kDispatchPropertyPut = 4;
inline constexpr DispId kDispIdPropertyPut = -3;

// A counted object. References handed out are given up with Release exactly once.
class Unknown {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;

 protected:
  virtual ~Unknown() = default;
};

class Dispatch;

enum class VarType : std::uint16_t { Empty = 0, I4 = 3, Bstr = 8, Dispatch = 9, Error = 10, Bool = 11, Unknown = 13 };

// A tagged value. Move-only: the object reference it may hold has one owner. Clear releases that reference (and
// drops the string) and leaves the variant empty; clearing an empty variant does nothing.
class Variant {
 public:
  Variant() = default;
  Variant(Variant&& other) noexcept { *this = std::move(other); }
  Variant& operator=(Variant&& other) noexcept;
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { Clear(); }

  static Variant I4(std::int32_t value);
  static Variant Bstr(std::u16string text);
  static Variant Bool(bool flag);  // -1 for true, 0 for false
  static Variant Error(HResult code);
  static Variant OfDispatch(Dispatch* owned);  // takes over one reference
  static Variant OfUnknown(Unknown* owned);

  VarType Type() const { return type_; }
  std::int32_t Int() const { return value_; }  // I4, Bool (-1/0) and Error (the code)
  const std::u16string& Text() const { return text_; }
  Dispatch* AsDispatch() const;
  Unknown* AsUnknown() const { return object_; }
  // The dispatch reference, now the caller's; the variant is left empty without a release.
  Dispatch* TakeDispatch();
  void Clear();

 private:
  VarType type_ = VarType::Empty;
  std::int32_t value_ = 0;
  std::u16string text_;
  Unknown* object_ = nullptr;
};

// What the object tells about a failure of its member (when the call answers kDispEException).
struct ExceptionInfo {
  std::u16string source;
  std::u16string description;
  std::u16string help_file;
  HResult scode = 0;
};

struct InvokeOutcome {
  HResult hr = kSOk;
  Variant result;
  ExceptionInfo exception;
};

// An object whose members are resolved by name and called through one entry point. `args` holds the member's
// arguments last first; `named` the ids of named arguments (only kDispIdPropertyPut, for a property put). The
// variants stay the caller's: the object reads them and takes an extra reference on what it keeps.
class Dispatch : public Unknown {
 public:
  virtual HResult GetIDsOfNames(std::u16string_view name, DispId& id) = 0;
  virtual InvokeOutcome Invoke(DispId id, std::uint16_t flags, std::span<const Variant> args,
                               std::span<const DispId> named) = 0;
};

// A failure of the automation layer: a readable message and the result code.
class ComError : public std::runtime_error {
 public:
  ComError(const std::string& message, HResult hr) : std::runtime_error(message), hr_(hr) {}
  HResult Hr() const { return hr_; }

 private:
  HResult hr_;
};

// The class identifier of a registered programmatic identifier.
struct Clsid {
  std::string text;
  bool operator==(const Clsid&) const = default;
};

}  // namespace orv::platform::com
