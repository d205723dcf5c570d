/*
 * Turns an engine result object into a Cell, whose type flags pick the field that operator==
 * compares with the model's cell.
 */
#include "tests/engine/agg/sum_differential_util.h"

#include "engine/storage/object_detail.h"

namespace sum_diff {

Cell CellOf(const Object& o) {
  Cell c;
  if (o.IsNull()) return c;
  c.null = false;
  if (o.GetIndex() == 2) {
    c.is_double = true;
    c.d = o.GetDouble();
  } else if (o.GetIndex() == 3) {
    c.is_decimal = true;
    c.dec = o.GetDecimal();
  } else if (o.GetIndex() == 7) {
    c.i = static_cast<std::int64_t>(detail::ObjectAccess::Word(o));
  } else {
    // Like index 7, this sets no type flag, so the cells compare by i.
    c.i = o.GetInt64();
  }
  return c;
}

}  // namespace sum_diff
