#pragma once
// A window's numbers without the whole order, when only the first rows of
// each partition are read.
//
// WindowOrder over an order made on demand (an ORDER BY whose order is not
// made yet) by exactly each descriptor's partition columns followed by its
// ORDER BY items, with the same directions, where every descriptor is
// RowNumber, Rank or DenseRank, gives a NumberedRelation: the rows and
// columns WindowOrder gives, whose order and numbers are made, once, on
// the first read (by WindowOrder's own way) — unless a Selection over it
// bounds a numbering column (SelectFirstNumbers). It then asks the order
// for the positions whose number can pass (OrderedRelation::
// PreparePartitionFirsts) and numbers those alone; the Selection evaluates
// its own predicate over them and shows the rows that pass, under the
// positions, row ids and numbers the whole order gives them.
//
// A predicate bounds a numbering column with `<= N`, `< N`, `= N`,
// `BETWEEN .. AND N` or an IN list of integers against it, or an AND with
// such a conjunct, built of comparisons, BETWEEN, IS NULL and IN lists of
// arguments and literals alone (so that evaluating it over fewer rows
// raises no fewer errors), and with every argument column readable without
// failing. Anything else, and an order that cannot give the first rows for
// less (large bounds), reads the whole result as before.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/exec/context.h"
#include "engine/expr/subquery_expr.h"
#include "engine/storage/nested_relation.h"
#include "engine/storage/ordered_relation.h"
#include "engine/window/window_agg_param.h"

namespace qor::zo::engine {

// Whether WindowOrder may give a NumberedRelation (on unless a test turned
// it off to compare with the whole order).
bool FirstNumbersEnabled() noexcept;
void EnableFirstNumbers(bool enabled) noexcept;

class NumberedRelation final : public NestedRelation {
 public:
  // How the whole result is made (WindowOrder's own way).
  using WholeResult = std::shared_ptr<const Relation> (*)(const Context&, const std::shared_ptr<const Relation>&,
                                                          const qor::vector<WindowAggParam>&);
  // The result for input when it qualifies, else null.
  static std::shared_ptr<const NumberedRelation> Make(const Context& context,
                                                      const std::shared_ptr<const OrderedRelation>& input,
                                                      const qor::vector<WindowAggParam>& params, WholeResult whole);

  std::uint64_t GetNumAllocatedRows() const override;
  std::uint16_t GetNumColumns() const override;
  std::unique_ptr<NestedRelation> MakeReferenceImpl() const override;
  bool KeepsRows() const override { return true; }
  // Any read makes the whole result and reads it.
  std::pair<const std::uint64_t*, ScanType> Translate(std::uint16_t column, std::uint64_t count,
                                                      const std::uint64_t* rows, ScanType scan,
                                                      std::shared_ptr<const Relation>* out_relation,
                                                      std::uint16_t* out_column, std::uint64_t* buffer) const override;
  void Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                 std::uint16_t* out_column, std::uint64_t* out_row) const override;

  // The relation of the same rows and columns in which the positions whose
  // number in column (a numbering column) is at most bound are readable;
  // null when the whole result is made already or the order cannot give
  // them for less. positions receives those positions, ascending.
  // The numbers are made under context.
  std::shared_ptr<const Relation> FirstRows(const Context& context, std::uint16_t column, std::int64_t bound,
                                            qor::vector<std::uint64_t>* positions) const;
  // The relation the order was made from, whose columns are the input's.
  const std::shared_ptr<const Relation>& Base() const;
  std::uint16_t InputColumns() const;

  struct State;
  explicit NumberedRelation(std::shared_ptr<State> state);

 private:
  // The whole result, made on the first call.
  const std::shared_ptr<const Relation>& Whole() const;

  std::shared_ptr<State> state_;
};

// The Selection of input by predicate through the first rows of a
// NumberedRelation, or null where that path does not serve.
std::shared_ptr<const Relation> SelectFirstNumbers(const Context& context, const std::shared_ptr<const Relation>& input,
                                                   const RelationList& subqueries, const Expression& predicate,
                                                   const qor::vector<std::uint16_t>& args);

}  // namespace qor::zo::engine
