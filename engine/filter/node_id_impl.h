#pragma once
// The state of one MakeNodeIdToResult and its handlers (internal to the
// filter). A handler builds the literal holder of one value type and
// family, runs the family's evaluation with it and returns its flag; the
// handlers of the scanning families live in node_id_scan.cpp, the others
// with the handler table and MakeNodeIdToResult's members in
// node_id_to_result.cpp (this state's class nests in MakeNodeIdToResult, so
// node_id_to_result.h stays below both).
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/base/key_slots.h"
#include "engine/filter/node_id_to_result.h"
#include "engine/filter/node_id_values.h"
#include "engine/filter/parallel_search.h"
#include "engine/storage/dictionary.h"

namespace qor::zo::engine::filter {

class MakeNodeIdToResult::Impl {
 public:
  const Context* context_;
  std::shared_ptr<Dictionary> dictionary_;
  const qor::vector<ObjectRef>* literals_;
  std::int32_t op_;
  const ResultFormat* format_;
  TriboolBitmap* result_;
  std::uint64_t* num_unknown_;
  // Set by a family that found its TRUE node ids as the one run
  // [run_lo_, run_end_), none UNKNOWN.
  mutable bool has_run_ = false;
  mutable std::uint64_t run_lo_ = 0;
  mutable std::uint64_t run_end_ = 0;
  // LeaveRunUnwritten: a run found is not written into the result.
  bool run_alone_ = false;
  // The node ids whose value makes the predicate raise (TRUE; empty when
  // none does) and how to raise for one: the error belongs to the rows
  // that hold such a value, so the row pass raises only where it reads one.
  mutable TriboolBitmap failing_ = TriboolBitmap();
  mutable std::function<void(std::uint64_t key)> raise_ = nullptr;
  // SetValueType's type, -1 when not set.
  std::int32_t value_type_ = -1;
  // Where the result and failing_ keep each node id (set by Execute).
  KeySlots slots_ = KeySlots(qor::allocator<char>());

  // Sizes the result to the slots and makes every slot FALSE; returns the
  // slot count.
  std::uint64_t Prepare() const;
  // Every node id UNKNOWN, the count set to n.
  void AllUnknown(std::uint64_t n) const;
  // The first literal; 0x9020FFFF when there is none.
  const ObjectRef& FirstLiteral() const;
  // Sets node id key TRUE in result (nothing when it is no entry's key).
  void SetTrue(TriboolBitmap& result, std::uint64_t key) const {
    if (const std::uint64_t s = slots_.SlotOf(key); s != KeySlots::kNone) result.SetTrue(s);
  }
};

namespace detail {

using Handler = MatcherFlag (*)(const MakeNodeIdToResult::Impl&);

// ParallelSearch over impl's slots: decide(key) gives the code of the
// slot of node id key. Dense slots are the node ids themselves, so that
// scan is the plain one.
template <class Decide>
void SearchKeys(const MakeNodeIdToResult::Impl& impl, TriboolBitmap& result, const Decide& decide) {
  if (!impl.slots_.Sparse()) return ParallelSearch(*impl.context_, result, decide);
  const std::uint64_t* keys = impl.slots_.Keys();
  ParallelSearch(*impl.context_, result, [&](std::uint64_t s) { return decide(keys[s]); });
}

inline constexpr char kImplExecuteName[] = "qor::zo::engine::filter::MakeNodeIdToResult::Impl::Execute";
inline constexpr char kImplHandlerName[] = "qor::zo::engine::filter::MakeNodeIdToResult::Impl::operator()";

// Marks the node ids whose value v gives fails(v) as failing, raise(key)
// raising the error of one of them.
template <class T, class Fails>
void MarkFailing(const MakeNodeIdToResult::Impl& impl, const Fails& fails,
                 std::function<void(std::uint64_t key)> raise) {
  const std::uint64_t n = impl.slots_.Count();
  impl.failing_ = TriboolBitmap(n, qor::allocator<void>(impl.context_->GetAllocator().heap()),
                                static_cast<std::int32_t>(impl.context_->GetNumThreads()));
  const PagedArray<T>& values = impl.dictionary_->GetPagedArray<T>();
  SearchKeys(impl, impl.failing_, [&](std::uint64_t i) -> std::uint8_t {
    const T* v = values.Find(i);
    return v != nullptr && fails(*v) ? 2 : 0;
  });
  impl.raise_ = std::move(raise);
}

// The holder of one literal converted to T, for the one-literal families.
template <class T, class Op>
struct Matcher {
  Matcher(const ObjectRef& literal, const ResultFormat& format) : value(&Convert(literal, storage, format)) {}
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;
  virtual ~Matcher() = default;

  T storage{};
  const T* value;
};

// The handler of a one-literal family: the matcher when the first literal
// has a value (none for a null literal), then run(matcher or null).
template <class T, class Op, class Run>
MatcherFlag HandleOneLiteral(const MakeNodeIdToResult::Impl& impl, const Run& run) {
  try {
    const ObjectRef& literal = impl.FirstLiteral();
    std::unique_ptr<Matcher<T, Op>> matcher;
    if (literal.HasValue()) matcher = std::make_unique<Matcher<T, Op>>(literal, *impl.format_);
    return run(matcher.get());
  } catch (...) {
    RethrowWithTrail(kImplHandlerName);
  }
}

// A one-literal comparison compared in type (MixedLiteral, literal_bounds.h): the node ids
// of the range the literal's bounds over T give.
template <class T, class Op>
MatcherFlag HandleMixed(const MakeNodeIdToResult::Impl& impl, int type);

// A text column whose first literal decodes as a compound key: with equal,
// the node ids of the values equal to it element by element are TRUE and
// *flag is set (true returned); otherwise a value that decodes as one
// refuses the relation with 0x9020FFFF "Invalid operator for compound
// key.". False, with nothing done, for any other literal.
bool CompoundKeyLiteral(const MakeNodeIdToResult::Impl& impl, bool equal, MatcherFlag* flag);

// The scanning families' handlers, one per value type.
template <class T, class Op>
MatcherFlag HandleOrdered(const MakeNodeIdToResult::Impl& impl);
template <class T>
MatcherFlag HandleBetween(const MakeNodeIdToResult::Impl& impl);
template <class T>
MatcherFlag HandleLike(const MakeNodeIdToResult::Impl& impl);

}  // namespace detail
}  // namespace qor::zo::engine::filter
