#pragma once
// ORDER BY: the visible rows of a relation in the order of its items, as an
// OrderedRelation that shares the input's columns and keeps it alive.
//
// Where every item's node ids can be ranked once (rank_sort.h), the ranks
// of a row's items and its position are packed into one word and the
// words radix sorted; otherwise rows are never compared with each other:
// the node ids of a row's sort columns are packed into one sort key (the
// layout of GetCompressParams, the key-map kind of GetGroupingType under
// the name "OrderBy"), the rows
// are grouped by key in parallel, only the distinct keys are sorted by the
// values they stand for, and each key's rows are written out in one pass.
// Rows with equal keys keep their input order, so the result is the stable
// order of the items. Nulls come last ascending and first descending with
// the context's sort mode non-zero (the default), the other way round with
// sort mode 0.
//
// Every call first writes {"qor::zo::engine::OrderBy":{"max_sort_tuple":L,
// "num_rows":R}} to the analysis log; more visible rows than "MaxSortTuple"
// then fail with 0x80003504 "maximum sort count overflowed.". An item whose
// column the input lacks or whose order type is not 0 or 1 raises
// 0x9020FFFF.
//
// When no sort column can fail a read, the order is made on the first read
// that needs it (a TOP's first rows alone, when they cost less); otherwise
// (a computed column whose expression failed for some key) it is made
// before the call returns, which raises the error. Either way it is made under the
// context's cancellation, which it keeps following, with its memory on the
// calling thread's heap of the request (kept alive by the result), and it
// checks the cancellation every 16,384 rows.
#include <memory>

#include "engine/sort/order_param.h"
#include "engine/storage/ordered_relation.h"

namespace qor::zo::engine {

class Context;
class Relation;

std::shared_ptr<const Relation> OrderBy(const Context& context, std::shared_ptr<const Relation> input,
                                        const OrderParams& items);

}  // namespace qor::zo::engine
