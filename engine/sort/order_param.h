#pragma once
// One ORDER BY item: the input column and the direction (0 ascending "Asc",
// 1 descending "Desc"). Its 8-byte image (column, 2 padding bytes, order
// type) is the stored form of an item wherever items are persisted; the
// padding is kept as it lies and never compared.
#include <cstdint>

#include "engine/base/containers.h"

namespace qor::zo::engine {

struct OrderParam {
  std::uint16_t column = 0;
  std::uint16_t padding = 0;
  std::int32_t order_type = 0;

  bool operator==(const OrderParam& other) const noexcept {
    return column == other.column && order_type == other.order_type;
  }
};
static_assert(sizeof(OrderParam) == 8, "an item is stored as its 8-byte image");

using OrderParams = qor::vector<OrderParam>;

// Raises 0x9020FFFF unless every item's order type is 0 or 1.
void CheckOrderTypes(const OrderParams& items);

}  // namespace qor::zo::engine
