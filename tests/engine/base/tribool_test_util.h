#pragma once
// Three-valued row bitmaps written and read as text: 'T', 'F' and '?' per row.
#include <string>

#include "engine/base/tribool_bitmap.h"

namespace tribool_test {

inline qor::zo::TriboolBitmap Make(const std::string& rows) {
  using qor::zo::TriboolBitmap;
  TriboolBitmap b(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    b.Set(r, rows[r] == 'T' ? TriboolBitmap::kTrue : rows[r] == '?' ? TriboolBitmap::kUnknown : TriboolBitmap::kFalse);
  }
  return b;
}

inline std::string Show(const qor::zo::TriboolBitmap& b) {
  std::string s;
  for (std::uint64_t r = 0; r < b.size(); ++r) s += "F?T"[b.Get(r)];
  return s;
}

}  // namespace tribool_test
