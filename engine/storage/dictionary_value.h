#pragma once
// Conversion of a value of one of the eight value types to another, as the
// dictionaries need it for a lookup or insertion with a value of another
// type than their own. It is the engine value's conversion (Object::ToInt64
// and its siblings) applied to a view of the value, so the rules, error
// codes, texts and trail names are the Object's.
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/storage/object.h"
#include "engine/storage/ordered_index.h"

namespace qor::zo::engine {

// value as a T. Strings are made on the calling thread's heap; format (null:
// the default) matters only for the conversions to text.
template <class T, class U>
T ConvertValue(const U& value, const ResultFormat* format);

}  // namespace qor::zo::engine
