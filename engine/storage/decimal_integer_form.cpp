#include "engine/storage/decimal_integer_form.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "engine/base/huge_pages.h"
#include "engine/base/parallel.h"
#include "engine/base/sparse_keys.h"
#include "engine/base/trail.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"
#include "engine/storage/values_by_key.h"

namespace qor::zo::engine {
namespace {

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
  return -8 * exponent - zeros;
}

// d times 10^scale into *out when that is an integer of at most INT64_MAX
// in magnitude (scale at least d's fraction digits).
bool ToForm(const Decimal& d, int scale, std::int64_t* out) {
  unsigned __int128 magnitude = 0;
  for (int i = d.GetCount() - 1; i >= 0; --i) {
    const std::uint32_t word = d.GetWord(i);
    const int power = 8 * (d.GetExponent() + i) + scale;  // the word's weight, in digits
    if (word == 0) continue;
    if (power < 0) {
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

// Fills the form from values, which gives the value of each key below the
// form's bound (null where a key has none): the scale, then the values at
// it with their largest magnitude; false when some value has no form.
template <class ValueAt>
bool FillForm(DecimalIntegerForm& form, const ValueAt& value_at) {
  const std::uint64_t bound = form.bound;
  std::atomic<bool> refused{false};
  std::atomic<int> scale{0};
  const auto for_pieces = [&](const auto& body) { derived::ForKeyPieces(bound, refused, body); };
  for_pieces([&](std::uint64_t begin, std::uint64_t end) {
    int own = 0;
    for (std::uint64_t key = begin; key < end; ++key) {
      if (const Decimal* value = value_at(key)) own = std::max(own, FractionDigits(*value));
    }
    if (own > kMaxScale) refused.store(true, std::memory_order_relaxed);
    for (int seen = scale.load(); own > seen && !scale.compare_exchange_weak(seen, own);) {
    }
  });
  if (refused.load()) return false;
  std::atomic<std::uint64_t> largest{0};
  for_pieces([&](std::uint64_t begin, std::uint64_t end) {
    std::uint64_t own = 0;
    for (std::uint64_t key = begin; key < end; ++key) {
      const Decimal* value = value_at(key);
      std::int64_t v = 0;
      if (value != nullptr && !ToForm(*value, scale.load(std::memory_order_relaxed), &v)) {
        refused.store(true, std::memory_order_relaxed);
        return;
      }
      form.values[key] = v;
      own = std::max(own, v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
    }
    for (std::uint64_t seen = largest.load(); own > seen && !largest.compare_exchange_weak(seen, own);) {
    }
  });
  if (refused.load()) return false;
  form.scale = scale.load();
  form.largest = largest.load();
  return true;
}

std::shared_ptr<const DecimalIntegerForm> MakeForm(const Dictionary::Typed<Decimal>& typed) {
  auto form = std::make_shared<DecimalIntegerForm>();
  const std::uint64_t bound = typed.KeyBound();
  // A form by key over sparse keys would follow the largest key, not the
  // values: none is made, and sums add the Decimals.
  if (!KeysDense(typed.Size(), bound)) return form;
  form->bound = bound;
  // Huge pages where the form is large: its values are read by key, far
  // apart.
  form->values = std::make_unique_for_overwrite<std::int64_t[]>(static_cast<std::size_t>(bound));
  AdviseHugePages(form->values.get(), static_cast<std::size_t>(bound) * sizeof(std::int64_t));
  ZeroInParallel(form->values.get(), static_cast<std::size_t>(bound) * sizeof(std::int64_t));
  const bool made =
      derived::WithValuesByKey(typed, [&](const auto& value_at) { return FillForm(*form, value_at); });
  if (!made) return std::make_shared<DecimalIntegerForm>();
  if (form->largest <= static_cast<std::uint64_t>(INT32_MAX)) {
    form->narrow = std::make_unique_for_overwrite<std::int32_t[]>(static_cast<std::size_t>(bound));
    AdviseHugePages(form->narrow.get(), static_cast<std::size_t>(bound) * sizeof(std::int32_t));
    std::int32_t* narrow = form->narrow.get();
    const std::int64_t* values = form->values.get();
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, bound, 1 << 16),
                      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                        for (std::uint64_t k = range.begin(); k < range.end(); ++k) {
                          narrow[k] = static_cast<std::int32_t>(values[k]);
                        }
                      });
  }
  form->exists = true;
  return form;
}

}  // namespace

std::shared_ptr<const DecimalIntegerForm> IntegerFormOf(const Dictionary& dictionary) {
  return derived::KeptForm<DecimalIntegerForm, Decimal>(
      dictionary, "qor::zo::engine::IntegerFormOf",
      [](const Dictionary::Typed<Decimal>& typed) { return MakeForm(typed); });
}

Decimal FromIntegerForm(__int128 total, int scale) {
  if (total == 0) return Decimal();
  constexpr std::uint64_t kBase = Decimal::kBase;
  const bool negative = total < 0;
  auto magnitude = negative ? -static_cast<unsigned __int128>(total) : static_cast<unsigned __int128>(total);
  // The digit words of the magnitude (at most 39 digits: five words), then
  // times 10^pad so that the fraction fills whole words.
  std::uint32_t words[Decimal::kMaxWords + 1] = {};
  int count = 0;
  for (; magnitude > UINT64_MAX; magnitude /= kBase) words[count++] = static_cast<std::uint32_t>(magnitude % kBase);
  for (auto rest = static_cast<std::uint64_t>(magnitude); rest != 0; rest /= kBase) {
    words[count++] = static_cast<std::uint32_t>(rest % kBase);
  }
  const int fraction_words = (scale + 7) / 8;
  if (const int pad = 8 * fraction_words - scale; pad != 0) {
    std::uint64_t carry = 0;
    for (int i = 0; i < count; ++i) {
      const std::uint64_t x = std::uint64_t{words[i]} * kPowers[pad] + carry;
      words[i] = static_cast<std::uint32_t>(x % kBase);
      carry = x / kBase;
    }
    if (carry != 0) words[count++] = static_cast<std::uint32_t>(carry);
  }
  // Normal form: the lowest word in use is not zero.
  int low = 0;
  while (words[low] == 0) ++low;
  std::uint8_t raw[sizeof(Decimal)] = {};
  raw[0] = static_cast<std::uint8_t>(count - low);
  raw[1] = negative ? 1 : 0;
  raw[2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(low - fraction_words));
  std::memcpy(raw + 4, words + low, sizeof(std::uint32_t) * static_cast<std::size_t>(count - low));
  return Decimal(raw);
}

}  // namespace qor::zo::engine
