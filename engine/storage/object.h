#pragma once
// qor::zo::engine::Object: the owning engine value of one of ten
// alternatives (the alternative index is the value type code), or null;
// ObjectRef, its non-owning view; ResultFormat, the record that governs how
// values become text.
//
//   index  alternative          value word
//   0      text                 block on heap_ holding one qor::basic_string
//   1      int64                the value
//   2      double               the bits
//   3      Decimal              block of 28 bytes on heap_
//   4      Date                 the packed date, zero-extended
//   5..7   Time, Timestamp, Interval  the value
//   8, 9   further texts        as for 0 (never produced by the engine)
//   10     null                 0 (GetIndex reports 9)
//
// Choices made here:
// - A null Object or a view of no value converts to nothing: every
//   conversion of it fails with 0x8000B005 "invalid data type." and never
//   reads the value word as a text.
// - ConvertObject and IsEqualValue refuse a type code outside 0 to 9 with
//   0x8000B005 "invalid data type.".
// - A whole-number conversion to int64 of NaN, an infinity or a value
//   outside the int64 range (double or Decimal) fails with 0x8000B006
//   "parameter not an integer.".
// - A double converts to a Decimal only when finite (otherwise 0x80100002
//   "Arithmetic overflow error."); IsEqualValue under code 3 compares a
//   double with a Decimal by ToOrderedDecimal, so inf or NaN is just unequal.
// - A Time converts to a Timestamp as the range-checked constructor with
//   year, month and day 0 does: 0x80006001 "invalid month value.".
// - Loading checks the index byte (0 to 9), text lengths against the bytes
//   left and every read's byte count (0x9020FFFF).
#include <cstdint>
#include <type_traits>

#include "engine/base/allocator.h"
#include "engine/base/containers.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/storage/value_type.h"

namespace qor::zo {
class Stream;
}

namespace qor::zo::engine {

// precision and scale go to the Decimal text routine (doubles, Decimals);
// precision is also the fraction digits of times, timestamps and intervals.
// An empty format text selects the default model of its type.
struct ResultFormat {
  int precision = 0;
  int scale = -1;
  qor::basic_string<char> date_format;
  qor::basic_string<char> time_format;
  qor::basic_string<char> timestamp_format;
  qor::basic_string<char> interval_format;
};

class ObjectRef;

namespace detail {
struct ObjectAccess;
}

class Object {
 public:
  using String = qor::basic_string<char>;
  static constexpr std::uint8_t kNullIndex = 10;

  // Null on the singleton heap.
  Object() noexcept;
  // Null on the given heap (null: the singleton heap).
  explicit Object(void* heap) noexcept;
  explicit Object(const qor::allocator<char>& allocator) noexcept : Object(allocator.heap()) {}
  Object(const Object& other);
  Object(Object&& other) noexcept;
  // Takes the source's heap and a copy of its value made there.
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  void Swap(Object& other) noexcept;
  void SetNull() noexcept;

  // Placing a value: the previous value is released first; texts and
  // Decimals get a new block on this Object's heap.
  void SetString(const String& value);
  void SetString(String&& value);
  // A text of alternative 0, 8 or 9 (any other index: 0x8000B005).
  void SetString(String&& value, int index);
  void SetInt64(std::int64_t value) noexcept;
  void SetDouble(double value) noexcept;
  void SetDecimal(const Decimal& value);
  void SetDate(const Date& value) noexcept;
  void SetTime(const Time& value) noexcept;
  void SetTimestamp(const Timestamp& value) noexcept;
  void SetInterval(const Interval& value) noexcept;

  bool IsNull() const noexcept { return index_ == kNullIndex; }
  bool HasValue() const noexcept { return index_ != kNullIndex; }
  // The alternative, 9 for null.
  int GetIndex() const noexcept { return index_ == kNullIndex ? 9 : index_; }
  bool IsNumeric() const noexcept { return index_ >= 1 && index_ <= 3; }
  bool IsStringOrNumeric() const noexcept { return index_ <= 3; }
  void* GetHeap() const noexcept { return heap_; }

  // The held value; the caller knows the alternative (texts: 0, 8, 9).
  const String& GetString() const noexcept { return *reinterpret_cast<const String*>(value_); }
  std::int64_t GetInt64() const noexcept { return static_cast<std::int64_t>(value_); }
  double GetDouble() const noexcept;
  const Decimal& GetDecimal() const noexcept { return *reinterpret_cast<const Decimal*>(value_); }
  Date GetDate() const noexcept { return Date(static_cast<std::int32_t>(value_)); }
  Time GetTime() const noexcept { return Time(value_); }
  Timestamp GetTimestamp() const noexcept { return Timestamp(static_cast<std::int64_t>(value_)); }
  Interval GetInterval() const;

  String ToString() const;
  String ToString(const ResultFormat& format) const;
  std::int64_t ToInt64() const;
  double ToDouble() const;
  Decimal ToDecimal() const;
  Date ToDate() const;
  Time ToTime() const;
  Timestamp ToTimestamp() const;
  Interval ToInterval() const;
  // A new Object on this Object's heap: codes 0 to 7 their alternative,
  // 8 and 9 text (alternative 0).
  Object ConvertObject(int type_code) const;
  // Both values converted to the type code, then compared.
  bool IsEqualValue(const Object& other, int type_code) const;

  // Strict: same alternative and equal value.
  bool operator==(const Object& other) const noexcept;
  bool operator!=(const Object& other) const noexcept { return !(*this == other); }
  // Alternative first (null ranks 9), then value.
  bool operator<(const Object& other) const noexcept;
  // FNV-1a over the value's bytes; 0 for null.
  std::uint64_t Hash() const noexcept;

 private:
  friend struct detail::ObjectAccess;
  void Release() noexcept;
  void PlaceText(const String* copy_from, String* move_from, std::uint8_t index);

  void* heap_;
  std::uint64_t value_ = 0;
  std::uint8_t index_ = kNullIndex;
};

inline void swap(Object& a, Object& b) noexcept { a.Swap(b); }

class ObjectRef {
 public:
  using String = Object::String;

  // A view of no value.
  ObjectRef() noexcept = default;
  // Texts and Decimals by address, scalars copied; 8 and 9 view as 0.
  ObjectRef(const Object& object) noexcept;  // NOLINT: a view of the object
#define TV_OBJECT_REF_FROM(T) explicit ObjectRef(const T& value) noexcept;
  TV_VALUE_TYPES(TV_OBJECT_REF_FROM)
#undef TV_INSTANCE
  ~ObjectRef() { value_.word = 0; }
  ObjectRef(const ObjectRef&) noexcept = default;
  ObjectRef& operator=(const ObjectRef&) noexcept = default;

  bool HasValue() const noexcept { return index_ != Object::kNullIndex; }
  int GetIndex() const noexcept { return index_ == Object::kNullIndex ? 9 : index_; }

  // The view's own value when it has the target type; otherwise the value
  // converted as the Object conversion does, stored in slot. Only ToString
  // reads the format.
  const String& ToString(String& slot, const ResultFormat& format) const;
  const std::int64_t& ToInt64(std::int64_t& slot, const ResultFormat& format) const;
  const double& ToDouble(double& slot, const ResultFormat& format) const;
  const Decimal& ToDecimal(Decimal& slot, const ResultFormat& format) const;
  const Date& ToDate(Date& slot, const ResultFormat& format) const;
  const Time& ToTime(Time& slot, const ResultFormat& format) const;
  const Timestamp& ToTimestamp(Timestamp& slot, const ResultFormat& format) const;
  const Interval& ToInterval(Interval& slot, const ResultFormat& format) const;

 private:
  // A temporary Object on the calling thread's heap holding a copy.
  Object Copy() const;
  // The value in view, of the alternative T the view holds.
  template <class T>
  const T& Viewed() const noexcept;

  // The word, read through the member of the alternative in view.
  union Word {
    constexpr Word() noexcept : word(0) {}
    std::uint64_t word;
    const String* text;
    std::int64_t int64;
    double real;
    const Decimal* decimal;
    Date date;
    Time time;
    Timestamp timestamp;
    Interval interval;
  };
  Word value_;
  std::uint8_t index_ = Object::kNullIndex;
};

// Places a value of one of the eight value types in the Object, as the
// setter of its alternative does.
template <class T>
void SetTypedValue(Object& object, const T& value) {
  if constexpr (std::is_same_v<T, String>) {
    object.SetString(value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    object.SetInt64(value);
  } else if constexpr (std::is_same_v<T, double>) {
    object.SetDouble(value);
  } else if constexpr (std::is_same_v<T, Decimal>) {
    object.SetDecimal(value);
  } else if constexpr (std::is_same_v<T, Date>) {
    object.SetDate(value);
  } else if constexpr (std::is_same_v<T, Time>) {
    object.SetTime(value);
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    object.SetTimestamp(value);
  } else {
    static_assert(std::is_same_v<T, Interval>);
    object.SetInterval(value);
  }
}

// The Object's own value of alternative T (text for 0, 8 and 9); the Object
// holds a value of that alternative. Texts and Decimals by reference.
template <class T>
decltype(auto) GetTypedValue(const Object& object) {
  if constexpr (std::is_same_v<T, String>) {
    return object.GetString();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return object.GetInt64();
  } else if constexpr (std::is_same_v<T, double>) {
    return object.GetDouble();
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return object.GetDecimal();
  } else if constexpr (std::is_same_v<T, Date>) {
    return object.GetDate();
  } else if constexpr (std::is_same_v<T, Time>) {
    return object.GetTime();
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return object.GetTimestamp();
  } else {
    static_assert(std::is_same_v<T, Interval>);
    return object.GetInterval();
  }
}

// The Object's value as T, by the conversion to T.
template <class T>
T ToTypedValue(const Object& object) {
  if constexpr (std::is_same_v<T, String>) {
    return object.ToString();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return object.ToInt64();
  } else if constexpr (std::is_same_v<T, double>) {
    return object.ToDouble();
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return object.ToDecimal();
  } else if constexpr (std::is_same_v<T, Date>) {
    return object.ToDate();
  } else if constexpr (std::is_same_v<T, Time>) {
    return object.ToTime();
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return object.ToTimestamp();
  } else {
    static_assert(std::is_same_v<T, Interval>);
    return object.ToInterval();
  }
}

// The Object's value for a comparison in Decimal: a double keeps its place
// among the Decimals (infinities and NaN included), any other value takes
// the conversion to Decimal.
inline OrderedDecimal ToOrderedDecimal(const Object& object) {
  return object.GetIndex() == 2 ? OrderedDecimal(object.GetDouble()) : OrderedDecimal(object.ToDecimal());
}

}  // namespace qor::zo::engine

namespace qor::zo::serialization {
template <class T>
T Load(Stream* stream);

// Null flag byte; when 0, the index byte and the payload.
void Save(const engine::Object& value, Stream* stream);
template <>
engine::Object Load<engine::Object>(Stream* stream);
// precision, scale (4 bytes each), then the four format texts.
void Save(const engine::ResultFormat& value, Stream* stream);
template <>
engine::ResultFormat Load<engine::ResultFormat>(Stream* stream);
}  // namespace qor::zo::serialization
