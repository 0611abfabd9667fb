/*
 * Keeps the object reference a Variant may own in step with its type tag. The object factories
 * take over the caller's reference without an AddRef, a move empties its source, and Clear does
 * the one Release.
 */
#include "platform/com/com_types.h"

namespace orv::platform::com {

Variant& Variant::operator=(Variant&& other) noexcept {
  // Without this test a self-move would clear the very value it is to keep.
  if (this != &other) {
    Clear();
    type_ = other.type_;
    value_ = other.value_;
    text_ = std::move(other.text_);
    object_ = other.object_;
    other.type_ = VarType::Empty;
    other.value_ = 0;
    other.text_.clear();
    other.object_ = nullptr;
  }
  return *this;
}

Variant Variant::I4(std::int32_t value) {
  Variant v;
  v.type_ = VarType::I4;
  v.value_ = value;
  return v;
}

Variant Variant::Bstr(std::u16string text) {
  Variant v;
  v.type_ = VarType::Bstr;
  v.text_ = std::move(text);
  return v;
}

Variant Variant::Bool(bool flag) {
  Variant v;
  v.type_ = VarType::Bool;
  v.value_ = flag ? -1 : 0;
  return v;
}

Variant Variant::Error(HResult code) {
  Variant v;
  v.type_ = VarType::Error;
  // Int shows the code as a signed number: 0x80004005 comes out as -2147467259.
  v.value_ = static_cast<std::int32_t>(code);
  return v;
}

Variant Variant::OfDispatch(Dispatch* owned) {
  Variant v;
  v.type_ = VarType::Dispatch;
  v.object_ = owned;
  return v;
}

Variant Variant::OfUnknown(Unknown* owned) {
  Variant v;
  v.type_ = VarType::Unknown;
  v.object_ = owned;
  return v;
}

Dispatch* Variant::AsDispatch() const {
  return type_ == VarType::Dispatch ? static_cast<Dispatch*>(object_) : nullptr;
}

Dispatch* Variant::TakeDispatch() {
  Dispatch* d = AsDispatch();
  // Detached before Clear, which then finds nothing to release; any other type is cleared as usual
  // and gives null.
  if (d) object_ = nullptr;
  Clear();
  return d;
}

void Variant::Clear() {
  if ((type_ == VarType::Dispatch || type_ == VarType::Unknown) && object_) object_->Release();
  type_ = VarType::Empty;
  value_ = 0;
  text_.clear();
  object_ = nullptr;
}

}  // namespace orv::platform::com
