#pragma once
// The float form of a double dictionary whose every value is a float
// exactly (widened back, the same 64 bits: -0.0, the infinities and NaNs
// whose payload a float keeps included): the values as floats by key, half
// the memory a sum reads by key, widened back to the same doubles.
//
// The form is made on the first ask, by one pass over the dictionary's
// values by key on the machine's threads, and kept with the dictionary
// (Dictionary::Base::DerivedOr) until a key is added or the dictionary is
// cleared; a dictionary some value of which is no float keeps that finding
// the same way, so no query walks the values again to decide; one whose
// keys are sparse (KeysDense false) has none, as its form by key would
// follow its largest key, not its values. It takes 4
// bytes per key beside the values' 8, and is not counted by BytesUsed (as
// no derived form is).
#include <cstdint>
#include <memory>

namespace qor::zo::engine {

class Dictionary;

struct DoubleFloatForm {
  static constexpr int kDerivedSlot = 1;  // of its dictionary's derived data (DoubleSumForm holds 0)
  bool exists = false;       // every value is a float exactly
  std::uint64_t bound = 0;   // the keys covered: every key below the dictionary's key bound
  std::unique_ptr<float[]> values;  // [key]; 0 at a key without a value
};

// The form of a double dictionary (null for another value type).
std::shared_ptr<const DoubleFloatForm> FloatFormOf(const Dictionary& dictionary);

// The floats by key of the form of dictionary where it exists, else null;
// *kept holds the form while they are read.
const float* FloatsOf(const Dictionary& dictionary, std::shared_ptr<const DoubleFloatForm>* kept);

}  // namespace qor::zo::engine
