#include "engine/storage/double_float_form.h"

#include <atomic>
#include <bit>

#include "engine/base/huge_pages.h"
#include "engine/base/sparse_keys.h"
#include "engine/base/trail.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"
#include "engine/storage/values_by_key.h"

namespace qor::zo::engine {
namespace {

// Fills the form from values, which gives the value of each key below the
// form's bound (null where a key has none); false when some value is no
// float exactly.
template <class ValueAt>
bool FillForm(DoubleFloatForm& form, const ValueAt& value_at) {
  std::atomic<bool> refused{false};
  float* const floats = form.values.get();
  derived::ForKeyPieces(form.bound, refused, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t key = begin; key < end; ++key) {
      const double* value = value_at(key);
      if (value == nullptr) continue;
      const auto narrow = static_cast<float>(*value);
      if (std::bit_cast<std::uint64_t>(static_cast<double>(narrow)) != std::bit_cast<std::uint64_t>(*value)) {
        refused.store(true, std::memory_order_relaxed);
        return;
      }
      floats[key] = narrow;
    }
  });
  return !refused.load();
}

std::shared_ptr<const DoubleFloatForm> MakeForm(const Dictionary::Typed<double>& typed) {
  auto form = std::make_shared<DoubleFloatForm>();
  const std::uint64_t bound = typed.KeyBound();
  // A form by key over sparse keys would follow the largest key, not the
  // values: none is made, and sums read the doubles.
  if (!KeysDense(typed.Size(), bound)) return form;
  form->bound = bound;
  // Huge pages where the form is large: its values are read by key, far
  // apart.
  form->values = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(bound));
  AdviseHugePages(form->values.get(), static_cast<std::size_t>(bound) * sizeof(float));
  if (typed.Size() != bound) ZeroInParallel(form->values.get(), static_cast<std::size_t>(bound) * sizeof(float));
  if (!derived::WithValuesByKey(typed, [&](const auto& value_at) { return FillForm(*form, value_at); })) {
    return std::make_shared<DoubleFloatForm>();
  }
  form->exists = true;
  return form;
}

}  // namespace

std::shared_ptr<const DoubleFloatForm> FloatFormOf(const Dictionary& dictionary) {
  return derived::KeptForm<DoubleFloatForm, double>(
      dictionary, "qor::zo::engine::FloatFormOf",
      [](const Dictionary::Typed<double>& typed) { return MakeForm(typed); });
}

const float* FloatsOf(const Dictionary& dictionary, std::shared_ptr<const DoubleFloatForm>* kept) {
  *kept = FloatFormOf(dictionary);
  if (*kept == nullptr || !(*kept)->exists) {
    kept->reset();
    return nullptr;
  }
  return (*kept)->values.get();
}

}  // namespace qor::zo::engine
