// The choice of an accumulation visitor: tables by aggregate function, value
// type and null-freedom, one per relation kind, that DispatchAccumulate runs
// and AccumulateVisitorNames names (the visitors' instances are in the
// accumulate_*.cpp sources).
#include "engine/agg/accumulate_visitor_impl.h"

namespace qor::zo::engine::agg {

// Turns three run-time selectors (function, value type code, null-freedom) into a call of one
// visitor type fixed at compile time. The macros first declare the visitor instances extern; then
// each relation kind gets two constexpr tables of function pointers, both laid out as
// [function][value type][null-free], one to run a visitor and one to give its trail names. The two
// public templates check the selectors before they index, since the lookups do no bounds check of
// their own, and are instantiated for the four relation kinds.
#define TV_EXTERN_OF(R, T)                        \
  TV_ACCUMULATE_VISITOR_EXTERN(R, Sum, T)            \
  TV_ACCUMULATE_VISITOR_EXTERN(R, Count, T)          \
  TV_ACCUMULATE_VISITOR_EXTERN(R, Max, T)            \
  TV_ACCUMULATE_VISITOR_EXTERN(R, Min, T)            \
  TV_ACCUMULATE_VISITOR_EXTERN(R, First, T)          \
  TV_ACCUMULATE_VISITOR_EXTERN(R, Sumsq, T)          \
  TV_ACCUMULATE_VISITOR_EXTERN(R, Mode, T)           \
  TV_ACCUMULATE_VISITOR_EXTERN(R, PercentileCont, T) \
  TV_ACCUMULATE_VISITOR_EXTERN(R, PercentileDisc, T)
#define TV_EXTERN(T)                \
  TV_EXTERN_OF(NormalRelation, T)   \
  TV_EXTERN_OF(NestedRelation, T)   \
  TV_EXTERN_OF(ExprRelationAccess, T)  \
  TV_EXTERN_OF(JoinedRelation, T)
// Each value type expands to 4 relation kinds x 9 functions = 36 extern uses. A combination added
// here also needs its instance in one of the other sources, or the link fails.
TV_VALUE_TYPES(TV_EXTERN)
#undef TV_EXTERN
#undef TV_EXTERN_OF

namespace {

template <class Relation>
using RunFn = void (*)(const AccumulateRecord<Relation>&);

template <class Relation, class Traits>
void Run(const AccumulateRecord<Relation>& record) {
  // The visitor copies the record, but the copy holds the same pointers, so results land in the
  // caller's states_.
  AccumulateVisitor<Relation, Traits> visitor(record);
  visitor();
}

template <class Relation, class Func>
constexpr std::array<std::array<RunFn<Relation>, 2>, type_code::kNumCodes> RunRow() {
  // The empty type_identity tag only carries T into the lambda; no value of the type is ever
  // built.
  return MakeValueTypeTable([]<class T>(std::type_identity<T>) {
    // Slot 0 takes the std::false_type traits and slot 1 the std::true_type ones, to match the
    // null_free ? 1 : 0 index at the lookup.
    return std::array<RunFn<Relation>, 2>{&Run<Relation, AccumulationTraits<Func, T, std::false_type>>,
                                           &Run<Relation, AccumulationTraits<Func, T, std::true_type>>};
  });
}

// Rows must stand in agg_type code order, as position alone ties a code to its function: agg_type
// 2 with null_free true reads [2][value_type][1], the Max visitor with std::true_type.
template <class Relation>
constexpr std::array<std::array<std::array<RunFn<Relation>, 2>, type_code::kNumCodes>, agg_type::kNumFunctions>
    kRunTable = {RunRow<Relation, Sum>(),   RunRow<Relation, Count>(), RunRow<Relation, Max>(),
                 RunRow<Relation, Min>(),   RunRow<Relation, First>(), RunRow<Relation, Sumsq>(),
                 RunRow<Relation, Mode>(),  RunRow<Relation, PercentileCont>(),
                 RunRow<Relation, PercentileDisc>()};

using NamesFn = std::array<const char*, 2> (*)();

template <class Relation, class Traits>
std::array<const char*, 2> Names() {
  using N = VisitorNames<Relation, Traits>;
  // Inner routine first, then operator(), the order in which an error leaves them on the trail.
  return {N::template kName<"Execute">, N::template kName<"operator()">};
}

template <class Relation, class Func>
constexpr std::array<std::array<NamesFn, 2>, type_code::kNumCodes> NamesRow() {
  return MakeValueTypeTable([]<class T>(std::type_identity<T>) {
    return std::array<NamesFn, 2>{&Names<Relation, AccumulationTraits<Func, T, std::false_type>>,
                                  &Names<Relation, AccumulationTraits<Func, T, std::true_type>>};
  });
}

// Must keep the row order of kRunTable, or a code would report the names of another function's
// visitor.
template <class Relation>
constexpr std::array<std::array<std::array<NamesFn, 2>, type_code::kNumCodes>, agg_type::kNumFunctions>
    kNamesTable = {NamesRow<Relation, Sum>(),   NamesRow<Relation, Count>(), NamesRow<Relation, Max>(),
                   NamesRow<Relation, Min>(),   NamesRow<Relation, First>(), NamesRow<Relation, Sumsq>(),
                   NamesRow<Relation, Mode>(),  NamesRow<Relation, PercentileCont>(),
                   NamesRow<Relation, PercentileDisc>()};

}  // namespace

template <class Relation>
std::array<const char*, 2> AccumulateVisitorNames(std::uint8_t agg_type, std::int32_t value_type, bool null_free) {
  // agg_type is unsigned and needs only the upper bound; value_type is signed, so a negative code
  // has to be refused as well.
  if (agg_type >= agg_type::kNumFunctions || value_type < 0 || value_type >= type_code::kNumCodes) {
    return {nullptr, nullptr};
  }
  return kNamesTable<Relation>[agg_type][value_type][null_free ? 1 : 0]();
}

template std::array<const char*, 2> AccumulateVisitorNames<NormalRelation>(std::uint8_t, std::int32_t, bool);
template std::array<const char*, 2> AccumulateVisitorNames<NestedRelation>(std::uint8_t, std::int32_t, bool);
template std::array<const char*, 2> AccumulateVisitorNames<ExprRelationAccess>(std::uint8_t, std::int32_t, bool);
template std::array<const char*, 2> AccumulateVisitorNames<JoinedRelation>(std::uint8_t, std::int32_t, bool);

template <class Relation>
void DispatchAccumulate(const AccumulateRecord<Relation>& record, std::uint8_t agg_type, std::int32_t value_type,
                        bool null_free) {
  if (agg_type >= agg_type::kNumFunctions || value_type < 0 || value_type >= type_code::kNumCodes) {
    // The throw is what keeps a bad selector from reaching the table lookup below.
    ThrowInvalidOperator("qor::zo::engine::agg::DispatchAccumulate");
  }
  kRunTable<Relation>[agg_type][value_type][null_free ? 1 : 0](record);
}

template void DispatchAccumulate<NormalRelation>(const AccumulateRecord<NormalRelation>&, std::uint8_t, std::int32_t,
                                                 bool);
template void DispatchAccumulate<NestedRelation>(const AccumulateRecord<NestedRelation>&, std::uint8_t, std::int32_t,
                                                 bool);
template void DispatchAccumulate<ExprRelationAccess>(const AccumulateRecord<ExprRelationAccess>&, std::uint8_t,
                                                     std::int32_t, bool);
template void DispatchAccumulate<JoinedRelation>(const AccumulateRecord<JoinedRelation>&, std::uint8_t, std::int32_t,
                                                 bool);

}  // namespace qor::zo::engine::agg
