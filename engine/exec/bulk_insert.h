#pragma once
// Fills an empty stored table with every row of a result set, one column
// per thread step: the column's distinct values go into a fresh dictionary
// (in order of first appearance), that dictionary merges into the table
// column's once, and the node ids of all rows are written as one batch.
//
// Refused with 0x9020FFFF, before any column changes: a table that already
// holds rows ("table is not empty."), a column count that differs ("Invalid
// column count.") or a column whose value type differs from the result's
// ("Invalid column type."). A null table is no error.
#include "engine/exec/context.h"
#include "engine/exec/fetch_result.h"

namespace qor::zo::engine {

class NormalRelation;

void BulkInsert(const Context& context, const FetchResult& result, NormalRelation* table);

}  // namespace qor::zo::engine
