/*
 * Converts a value between value types by wrapping it in an ObjectRef view and calling the view's
 * conversion, picked at compile time from the target type. ConvertValue makes the slot, Convert
 * returns a reference to the result, and a result that lies outside the slot is copied into it
 * before the slot is returned. The template's body is visible only here, so the macro at the end
 * instantiates it for the callers.
 */
#include "engine/storage/dictionary_value.h"

#include <type_traits>

#include "engine/storage/object_detail.h"

namespace qor::zo::engine {
namespace {

const ResultFormat& DefaultFormat() {
  // A local static is initialised once even when threads race on the first call, and the returned
  // reference outlives every conversion.
  static const ResultFormat format;
  return format;
}

// An empty result; a text on the calling thread's heap.
template <class T>
T EmptySlot() {
  if constexpr (std::is_same_v<T, String>) {
    return String(qor::allocator<char>(detail::CurrentHeap()));
  } else {
    return T();
  }
}

// The view's conversion to T.
template <class T>
const T& Convert(const ObjectRef& view, T& slot, const ResultFormat& format) {
  if constexpr (std::is_same_v<T, String>) {
    return view.ToString(slot, format);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return view.ToInt64(slot, format);
  } else if constexpr (std::is_same_v<T, double>) {
    return view.ToDouble(slot, format);
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return view.ToDecimal(slot, format);
  } else if constexpr (std::is_same_v<T, Date>) {
    return view.ToDate(slot, format);
  } else if constexpr (std::is_same_v<T, Time>) {
    return view.ToTime(slot, format);
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return view.ToTimestamp(slot, format);
  } else {
    // Interval is the one type left, so any other T stops the build here.
    static_assert(std::is_same_v<T, Interval>);
    return view.ToInterval(slot, format);
  }
}

}  // namespace

template <class T, class U>
T ConvertValue(const U& value, const ResultFormat* format) {
  const ObjectRef view(value);
  T slot = EmptySlot<T>();
  const T& result = Convert(view, slot, format ? *format : DefaultFormat());
  // When T is U the view hands back the value itself: copy it into the slot
  // (a text by its characters, so that it stays on the slot's heap).
  if (&result != &slot) {
    if constexpr (std::is_same_v<T, String>) {
      slot.assign(result.data(), result.size());
    } else {
      slot = result;
    }
  }
  return slot;
}

// Lists the eight targets for one source type U. Applied to each of the eight value types it gives
// 8 x 8 = 64 instantiations, same-type pairs included.
#define TV_CONVERT_FROM(U)                                                            \
  template String ConvertValue<String, U>(const U&, const ResultFormat*);             \
  template std::int64_t ConvertValue<std::int64_t, U>(const U&, const ResultFormat*); \
  template double ConvertValue<double, U>(const U&, const ResultFormat*);             \
  template Decimal ConvertValue<Decimal, U>(const U&, const ResultFormat*);           \
  template Date ConvertValue<Date, U>(const U&, const ResultFormat*);                 \
  template Time ConvertValue<Time, U>(const U&, const ResultFormat*);                 \
  template Timestamp ConvertValue<Timestamp, U>(const U&, const ResultFormat*);       \
  template Interval ConvertValue<Interval, U>(const U&, const ResultFormat*);
TV_VALUE_TYPES(TV_CONVERT_FROM)
#undef TV_CONVERT_FROM

}  // namespace qor::zo::engine
