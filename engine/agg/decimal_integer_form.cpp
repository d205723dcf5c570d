/*
 * Turns a dictionary's Decimal values into int64 integers at one common scale, so sums can run on
 * plain integers, and turns totals back into Decimals. IntegerFormOf checks the type and has
 * MakeForm walk the index twice: first to find the scale, then to fill an array indexed by key.
 * SumDecimalsByIntegerForm adds entries of that array and hands the totals, with the form's scale,
 * to FromIntegerForm.
 */
#include "engine/agg/decimal_integer_form.h"

#include <algorithm>
#include <string>

#include "engine/base/huge_pages.h"
#include "engine/base/trail.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::agg {
namespace {

// Also the last index of kPowers, so a scale or power must be checked against it before the table
// is read.
constexpr int kMaxScale = 18;
constexpr std::uint64_t kPowers[] = {1ull,
                                     10ull,
                                     100ull,
                                     1000ull,
                                     10000ull,
                                     100000ull,
                                     1000000ull,
                                     10000000ull,
                                     100000000ull,
                                     1000000000ull,
                                     10000000000ull,
                                     100000000000ull,
                                     1000000000000ull,
                                     10000000000000ull,
                                     100000000000000ull,
                                     1000000000000000ull,
                                     10000000000000000ull,
                                     100000000000000000ull,
                                     1000000000000000000ull};

// The digits after the decimal point of d (its words from the lowest
// non-zero one, at their exponents).
int FractionDigits(const Decimal& d) {
  int low = 0;
  while (low < d.GetCount() && d.GetWord(low) == 0) ++low;
  if (low == d.GetCount()) return 0;
  const int exponent = d.GetExponent() + low;  // of the lowest non-zero word
  if (exponent >= 0) return 0;
  std::uint32_t word = d.GetWord(low);
  int zeros = 0;
  while (word % 10 == 0) {
    word /= 10;
    ++zeros;
  }
  // A word holds eight decimal digits: 1.25 has 25000000 at exponent -1, with six trailing zeros,
  // so 8 - 6 = 2 digits.
  return -8 * exponent - zeros;
}

// d times 10^scale into *out when that is an integer of at most INT64_MAX
// in magnitude (scale at least d's fraction digits).
bool ToForm(const Decimal& d, int scale, std::int64_t* out) {
  // 128 bits hold a 32-bit word times 10^18 plus the running magnitude, which is checked against
  // INT64_MAX after each addition.
  unsigned __int128 magnitude = 0;
  for (int i = d.GetCount() - 1; i >= 0; --i) {
    const std::uint32_t word = d.GetWord(i);
    const int power = 8 * (d.GetExponent() + i) + scale;  // the word's weight, in digits
    if (word == 0) continue;
    if (power < 0) {
      // At scale 2, the 25000000 of 1.25 has power -6 and adds 25, its word 1 has power 2 and adds
      // 100: 125. A non-zero word at power -8 or below would leave a fraction.
      if (power <= -8 || word % kPowers[-power] != 0) return false;
      magnitude += word / kPowers[-power];
    } else {
      if (power > kMaxScale) return false;
      magnitude += static_cast<unsigned __int128>(word) * kPowers[power];
    }
    if (magnitude > static_cast<unsigned __int128>(INT64_MAX)) return false;
  }
  const auto value = static_cast<std::int64_t>(magnitude);
  *out = d.IsNegative() ? -value : value;
  return true;
}

std::shared_ptr<const DecimalIntegerForm> MakeForm(const Dictionary::Typed<Decimal>& typed) {
  auto form = std::make_shared<DecimalIntegerForm>();
  const auto& index = *typed.Index();
  int scale = 0;
  for (btree::position p = index.begin(); !(p == index.end()); btree::btree_base::Next(p)) {
    scale = std::max(scale, FractionDigits(*btree::btree_map<Decimal>::value_at(p)));
    // Giving up here or in the second walk leaves exists unset; it is set only after every value
    // has converted.
    if (scale > kMaxScale) return form;
  }
  const std::uint64_t bound = typed.KeyBound();
  // Huge pages where the form is large: its values are read by key, far
  // apart.
  auto values = std::make_unique_for_overwrite<std::int64_t[]>(static_cast<std::size_t>(bound));
  // Keys absent from the index keep 0, and the narrow copy below reads every slot up to bound.
  ZeroInParallel(values.get(), static_cast<std::size_t>(bound) * sizeof(std::int64_t));
  std::uint64_t largest = 0;
  for (btree::position p = index.begin(); !(p == index.end()); btree::btree_base::Next(p)) {
    const std::uint64_t key = btree::btree_base::at(p).key;
    std::int64_t value = 0;
    if (key >= bound || !ToForm(*btree::btree_map<Decimal>::value_at(p), scale, &value)) return form;
    values[key] = value;
    // The largest magnitude lets the caller prove that largest times the row count stays within
    // int64 before it adds without checks.
    largest = std::max(largest, value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                          : static_cast<std::uint64_t>(value));
  }
  if (largest <= static_cast<std::uint64_t>(INT32_MAX)) {
    form->narrow = std::make_unique_for_overwrite<std::int32_t[]>(static_cast<std::size_t>(bound));
    AdviseHugePages(form->narrow.get(), static_cast<std::size_t>(bound) * sizeof(std::int32_t));
    for (std::uint64_t k = 0; k < bound; ++k) form->narrow[k] = static_cast<std::int32_t>(values[k]);
  }
  form->exists = true;
  form->scale = scale;
  form->largest = largest;
  form->bound = bound;
  form->values = std::move(values);
  return form;
}

}  // namespace

std::shared_ptr<const DecimalIntegerForm> IntegerFormOf(const Dictionary& dictionary) {
  try {
    // The type test must come first: it is what makes the downcast to Typed<Decimal> below valid.
    if (dictionary.GetValueType() != type_code::kDecimal || dictionary.Get() == nullptr) return nullptr;
    const Dictionary::Base& base = *dictionary.Get();
    return base.DerivedOr<DecimalIntegerForm>(
        [&] { return MakeForm(static_cast<const Dictionary::Typed<Decimal>&>(base)); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::IntegerFormOf");
  }
}

Decimal FromIntegerForm(__int128 total, int scale) {
  const bool negative = total < 0;
  // Negating after the cast to unsigned keeps the lowest __int128 from overflowing.
  auto magnitude = negative ? -static_cast<unsigned __int128>(total) : static_cast<unsigned __int128>(total);
  std::string text;
  do {
    text.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  while (text.size() <= static_cast<std::size_t>(scale)) text.push_back('0');
  // Digits are still lowest first here: -5 at scale 2 is padded to "500", becomes "50.0", then
  // "50.0-", and reverses to "-0.05".
  if (scale > 0) text.insert(static_cast<std::size_t>(scale), 1, '.');
  if (negative) text.push_back('-');
  std::reverse(text.begin(), text.end());
  return Decimal::Parse(text.c_str());
}

}  // namespace qor::zo::engine::agg
