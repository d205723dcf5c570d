/*
 * Turns the key counts and nullability of key columns into a packed bit layout, then picks a
 * key-map kind from its total size. The relation overload of GetCompressParams supplies widths and
 * null flags to the general one, which fills three parallel vectors and returns the bit count.
 * That count goes to GetGroupingType, which weighs it against a size boundary and a configured
 * floor.
 */
#include "engine/keys/key_layout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/base/function_util.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/base/settings.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine::keys {

const char* GetGroupingTypeName(int kind) noexcept {
  static const char* const kNames[kNumGroupingTypes] = {"array",    "fixed64",  "fixed128", "fixed192",
                                                        "fixed256", "fixed320", "massive"};
  return kNames[kind];
}

std::uint64_t BitWidthOfKeys(std::uint64_t key_count) noexcept {
  // __builtin_clzll is undefined for 0, so a count of 1 must return here. Five keys give clz(4) =
  // 61 and so 3 bits.
  if (key_count <= 1) return 1;
  return 64 - static_cast<std::uint64_t>(__builtin_clzll(key_count - 1));
}

std::uint64_t GetBitWidth(const Relation& relation, const qor::vector<std::uint16_t>& columns, std::size_t index) {
  try {
    return BitWidthOfKeys(relation.GetNumKeys(columns[index]));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::GetBitWidth");
  }
}

std::uint64_t GetCompressParams(std::size_t n, Layout& bit_widths, Layout& bit_offsets, Layout& null_bits,
                                const std::function<std::uint64_t(std::size_t)>& width,
                                const std::function<bool(std::size_t)>& nullable) {
  try {
    bit_widths.assign(n, 0);
    bit_offsets.assign(n, 0);
    // All ones marks a column without a null bit.
    null_bits.assign(n, ~std::uint64_t{0});
    for (std::size_t i = 0; i < n; ++i) {
      bit_widths[i] = width(i);
      if (i == 0) continue;
      std::uint64_t offset = bit_offsets[i - 1] + bit_widths[i - 1];
      // Widths 40 and 30 would end at bit 70, so the second field moves to offset 64. Ending
      // exactly on bit 64 also moves it.
      if (offset / 64 != (offset + bit_widths[i]) / 64) offset = offset / 64 * 64 + 64;
      bit_offsets[i] = offset;
    }
    std::uint64_t end = n == 0 ? 0 : bit_offsets[n - 1] + bit_widths[n - 1];
    for (std::size_t i = 0; i < n; ++i) {
      // Runs after all fields are placed: with those widths, two nullable columns get bits 94 and
      // 95, and the total is 96.
      if (nullable(i)) null_bits[i] = end++;
    }
    return end;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::GetCompressParams");
  }
}

std::uint64_t GetCompressParams(const Relation& relation, const qor::vector<std::uint16_t>& columns,
                                Layout& bit_widths, Layout& bit_offsets, Layout& null_bits) {
  try {
    return GetCompressParams(
        columns.size(), bit_widths, bit_offsets, null_bits,
        [&](std::size_t i) { return GetBitWidth(relation, columns, i); },
        [&](std::size_t i) { return relation.HasNullValue(columns[i]); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::GetCompressParams");
  }
}

int GetIntendAggMap() {
  char buffer[64];
  std::memset(buffer, 0, sizeof(buffer));
  system::GetProperty("In-MemoryIntendAggMap", sizeof(buffer), buffer);
  buffer[sizeof(buffer) - 1] = '\0';
  // "300" keeps 44 and clamps to 6; "200" becomes -56 and clamps to 0, as does text without
  // digits.
  const auto low = static_cast<std::int8_t>(static_cast<std::uint8_t>(std::strtoll(buffer, nullptr, 10) & 0xFF));
  return std::clamp<int>(low, 0, kMassive);
}

GroupingType GetGroupingType(const Context& context, std::uint64_t bits, const std::string& operation, bool log) {
  const std::uint64_t boundary = GetAggKeyBitsBoundary();
  // Above the boundary, 130 bits need three words, hence "fixed192". The cap applies before the
  // narrowing to int.
  const std::uint64_t by_size = bits <= boundary ? 0 : std::min<std::uint64_t>(kMassive, (bits + 63) / 64);
  // The floor can only raise the kind: 2 turns "array" into "fixed128" but leaves "fixed192"
  // alone.
  const int kind = std::min<int>(kMassive, std::max<int>(static_cast<int>(by_size), GetIntendAggMap()));
  const SessionInfo& session = context.GetSessionInfo();
  if (log && !session.connection_id.empty()) {
    qor::basic_string<char> entry("{\"");
    entry.append(operation.data(), operation.size());
    entry.append("\":{\"grouping_type\":\"");
    entry.append(GetGroupingTypeName(kind));
    entry.append("\",\"num_key_bits\":");
    entry.append(std::to_string(bits).c_str());
    entry.append("}}");
    FunctionUtil::LogAnalysis(session, entry);
  }
  return static_cast<GroupingType>(kind);
}

}  // namespace qor::zo::engine::keys
