#pragma once
// Window ordering: the input extended by one result column per window
// descriptor, in descriptor order.
//
// WindowOrder computes no order of its own: the input's visible rows must
// stand ordered by each descriptor's partition columns and then its ORDER
// BY items. Only the visible rows take part: an input with a visible-row
// bitmap is first seen through an OrderedRelation of its visible rows, in
// their order, and the result shows those rows alone. WindowOrder finds,
// once for all descriptors and before any of them runs, where the
// partitions and peer groups of each begin (peer groups only for the
// functions that read them, ReadsPeerGroups; a column the input lacks
// raises 0x9020FFFF "invalid column id."): an ORDER BY made from ranks
// tells it from its ranks when the columns are its first items; otherwise
// the node ids of every row in those columns are read (kNullNodeID for a
// null cell; an ORDER BY whose order holds its sort columns' node ids
// hands them over instead of a read of its rows; one made from ranks gives
// every descriptor's starts in one pass over them). It then has each
// descriptor's window function (window_agg.h) run over what the
// descriptors share (window_inputs.h: none gets a copy), and chains the
// result relations onto the rows with ExtendedRelation
// (engine/storage/extended_relation.h): the first extends the rows, each
// further one the previous link. No descriptor gives an empty pointer and
// reads nothing. A cancel until what the descriptors share is released
// ends the call with the cancel's error.
//
// Over an order not made yet, by exactly the descriptors' own items, with
// RowNumber, Rank and DenseRank alone, the result is a NumberedRelation
// (window_first_numbers.h): the same rows, made on the first read, or only
// the first rows of each partition for a Selection that reads no others.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/storage/extended_relation.h"
#include "engine/window/window_agg.h"
#include "engine/window/window_agg_param.h"

namespace qor::zo::engine {

class Context;

std::shared_ptr<const Relation> WindowOrder(const Context& context, const std::shared_ptr<const Relation>& input,
                                            const qor::vector<WindowAggParam>& params);

namespace detail {
// WindowOrder's whole result, made now.
std::shared_ptr<const Relation> WholeWindowOrder(const Context& context, const std::shared_ptr<const Relation>& input,
                                                 const qor::vector<WindowAggParam>& params);
}  // namespace detail

}  // namespace qor::zo::engine
