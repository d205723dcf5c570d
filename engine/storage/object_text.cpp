// Object to text under a ResultFormat, and conversion by type code.
#include <cstdio>
#include <utility>

#include "engine/base/date_time_text.h"
#include "engine/base/trail.h"
#include "engine/storage/object.h"
#include "engine/storage/object_detail.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

using detail::ObjectAccess;
using String = Object::String;

constexpr const char kOperator[] = "qor::zo::engine::detail::<unnamed>::ToString::operator()";

// A new text on the calling thread's heap.
String NewText() { return String(qor::allocator<char>(detail::CurrentHeap())); }

template <class F>
String Operator(F&& f) {
  try {
    return f();
  } catch (...) {
    RethrowWithTrail(kOperator);
  }
}

using Fn = String (*)(const Object&, const ResultFormat&);
String FromText(const Object& o, const ResultFormat&) {
  return Operator([&] { return String(o.GetString()); });
}
String FromInt64(const Object& o, const ResultFormat&) {
  return Operator([&] {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(o.GetInt64()));
    String out = NewText();
    out.assign(buffer);
    return out;
  });
}
String FromDouble(const Object& o, const ResultFormat& f) {
  return Operator([&] {
    String out = NewText();
    DoubleToString(o.GetDouble(), f.precision, f.scale, out);
    return out;
  });
}
String FromDecimal(const Object& o, const ResultFormat& f) {
  return Operator([&] {
    String out = NewText();
    o.GetDecimal().ToString(f.precision, f.scale, out);
    return out;
  });
}
String FromDate(const Object& o, const ResultFormat& f) {
  return Operator([&] {
    String out = NewText();
    qor::zo::ToString(o.GetDate(), f.date_format, out);
    return out;
  });
}
String FromTime(const Object& o, const ResultFormat& f) {
  return Operator([&] {
    String out = NewText();
    qor::zo::ToString(o.GetTime(), f.time_format, f.precision, out);
    return out;
  });
}
String FromTimestamp(const Object& o, const ResultFormat& f) {
  return Operator([&] {
    String out = NewText();
    qor::zo::ToString(o.GetTimestamp(), f.timestamp_format, f.precision, out);
    return out;
  });
}
String FromInterval(const Object& o, const ResultFormat& f) {
  return Operator([&] {
    String out = NewText();
    qor::zo::ToString(o.GetInterval(), f.interval_format, f.precision, out);
    return out;
  });
}
String FromNull(const Object&, const ResultFormat&) {
  return Operator([]() -> String { detail::ThrowInvalidDataType(); });
}
constexpr Fn kTable[detail::kAlternatives] = {FromText,      FromInt64,    FromDouble, FromDecimal, FromDate, FromTime,
                                              FromTimestamp, FromInterval, FromText,   FromText,    FromNull};

// Conversion by type code: the result lives on the source's heap.
constexpr const char kConvertOperator[] = "qor::zo::engine::detail::<unnamed>::ConvertObject::operator()";

template <class F>
Object Convert(F&& f) {
  try {
    return f();
  } catch (...) {
    RethrowWithTrail(kConvertOperator);
  }
}

using ConvertFn = Object (*)(const Object&);
Object AsText(const Object& o) {
  return Convert([&] {
    Object result(o.GetHeap());
    result.SetString(o.ToString(ResultFormat()));
    return result;
  });
}
// The conversion to the value type T of a code other than text.
template <class T>
Object AsValue(const Object& o) {
  return Convert([&] {
    Object result(o.GetHeap());
    SetTypedValue(result, ToTypedValue<T>(o));
    return result;
  });
}
constexpr auto kConvert = MakeValueTypeTable([]<class T>(std::type_identity<T>) -> ConvertFn {
  if constexpr (std::is_same_v<T, String>) {
    return &AsText;
  } else {
    return &AsValue<T>;
  }
});

}  // namespace

String Object::ToString() const {
  try {
    const ResultFormat format;
    return kTable[ObjectAccess::Index(*this)](*this, format);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToString");
  }
}

String Object::ToString(const ResultFormat& format) const {
  try {
    return kTable[ObjectAccess::Index(*this)](*this, format);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToString");
  }
}

Object Object::ConvertObject(int type_code) const {
  try {
    if (type_code < 0 || type_code >= engine::type_code::kNumCodes) detail::ThrowInvalidDataType();
    return kConvert[static_cast<std::size_t>(type_code)](*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ConvertObject");
  }
}

}  // namespace qor::zo::engine
