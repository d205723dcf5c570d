#pragma once
// The integer form of a Decimal dictionary: every value times 10^scale as
// an int64, by key, at the least scale (0 to 18) at which every value is an
// integer, with the largest magnitude among them. A sum of values is then
// an integer sum at that scale, exact, whose total converts back once.
//
// The form is made on the first ask, by two passes over the dictionary's
// values by key on the machine's threads (the scale, then the forms), and
// kept with the dictionary (Dictionary::Base::DerivedOr) until a key is
// added or the dictionary is cleared; a dictionary some value of which has
// no such form keeps that finding the same way, so no query walks the
// values again to decide. A dictionary whose keys are sparse (KeysDense
// false: a form by key would follow its largest key, not its values) has
// no form either.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/base/decimal.h"

namespace qor::zo::engine {

class Dictionary;

struct DecimalIntegerForm {
  static constexpr int kDerivedSlot = 0;  // of its dictionary's derived data
  bool exists = false;        // every value has an int64 form
  int scale = 0;              // 0 to 18
  std::uint64_t largest = 0;  // the largest magnitude among the forms
  std::uint64_t bound = 0;    // the keys covered: every key below the dictionary's key bound
  std::unique_ptr<std::int64_t[]> values;  // [key]; 0 at a key without a value
  // The same as int32 where every form fits (half the memory a sum reads
  // by key), else null.
  std::unique_ptr<std::int32_t[]> narrow;
};

// The form of a Decimal dictionary (null for another value type).
std::shared_ptr<const DecimalIntegerForm> IntegerFormOf(const Dictionary& dictionary);

// The Decimal of total / 10^scale (scale 0 to 18; exact: at most 39 digits
// and three fraction words fit the six words).
Decimal FromIntegerForm(__int128 total, int scale);

}  // namespace qor::zo::engine
