// Group states: initial values of every (function, type, flag), the growth
// of a record per agg_kind and its null-bit rules, the reservation, and the
// ownership of the Decimal accumulators.
#include "engine/agg/group_states.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/agg/aggregation_param.h"
#include "engine/agg/group_states_dispatch.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace {

using qor::zo::Decimal;
using qor::zo::engine::agg::AppendAggResult;
using qor::zo::engine::agg::DecimalHolder;
using qor::zo::engine::agg::DispatchGetInitValue;
using qor::zo::engine::agg::GroupStates;

// Walks all 180 combinations of nine functions, ten type codes and two flags. The rule pinned here
// is that code 3 under function 0 or 5 yields a pointer word; the remaining combinations yield
// plain zero, whatever the flag.
TEST(GroupStatesTest, InitialValueIsZeroExceptDecimalSums) {
  for (int f = 0; f < 9; ++f) {
    for (int code = 0; code < 10; ++code) {
      for (bool null_free : {false, true}) {
        // A fresh holder per combination: a Decimal kept from an earlier call would break the null
        // check in the else branch.
        DecimalHolder holder;
        const std::uint64_t word = DispatchGetInitValue(f, code, null_free, nullptr, &holder);
        const bool decimal_sum = code == 3 && (f == 0 || f == 5);
        SCOPED_TRACE(testing::Message() << "function " << f << " code " << code << " B " << null_free);
        if (decimal_sum) {
          ASSERT_NE(holder.get(), nullptr);
          // The word is the address of the Decimal that the holder owns, so it may be used only
          // while the holder keeps that Decimal.
          EXPECT_EQ(word, reinterpret_cast<std::uintptr_t>(holder.get()));
          EXPECT_TRUE(holder.get()->IsZero());
        } else {
          EXPECT_EQ(word, 0u);
          EXPECT_EQ(holder.get(), nullptr);
        }
      }
    }
  }
}

TEST(GroupStatesTest, OutOfRangeSelectorsProduceNoWord) {
  DecimalHolder holder;
  // The first function and the first code past the tested ranges, a negative code, and a bad
  // function paired with the Decimal code.
  for (auto [f, code] : {std::pair{9, 0}, std::pair{0, 10}, std::pair{0, -1}, std::pair{255, 3}}) {
    try {
      DispatchGetInitValue(static_cast<std::uint8_t>(f), code, false, nullptr, &holder);
      ADD_FAILURE() << f << " " << code;
    } catch (const qor::zo::Exception& e) {
      EXPECT_EQ(static_cast<unsigned>(e.GetErrorCode()), 0x9005FFFFu);
    }
  }
  // The same holder went through the four failing calls, so a Decimal created before any of the
  // throws would show here.
  EXPECT_EQ(holder.get(), nullptr);
}

// Functions 0 and 5 start as null unless the flag is set, function 1 starts as not null either
// way, and the others start as null in the cases listed, even with the flag.
TEST(GroupStatesTest, NewGroupNullBitsFollowFunctionAndFlag) {
  // {agg_type, null_free, bit of a new group}
  const struct {
    std::uint8_t type;
    bool null_free;
    bool null;
  } cases[] = {{0, false, true}, {0, true, false}, {1, false, false}, {1, true, false}, {2, true, true},
               {3, false, true}, {4, true, true},  {5, false, true},  {5, true, false}, {6, true, true},
               {7, false, true}, {8, true, true}};
  for (const auto& c : cases) {
    GroupStates states;
    AppendAggResult(c.type, 1, c.null_free, 0, 70, states);
    // Growing from 70 to 130 starts inside the second 64-bit word: bits 70 to 127 must be filled
    // there, then bits 128 and 129 in a third word, without disturbing the first 70.
    AppendAggResult(c.type, 1, c.null_free, 0, 130, states);
    SCOPED_TRACE(testing::Message() << "type " << int{c.type} << " B " << c.null_free);
    ASSERT_EQ(states.values_.size(), 130u);
    ASSERT_EQ(states.nulls_.size(), 130u);
    ASSERT_EQ(states.nulls_.word_count(), 3u);
    for (std::uint64_t g = 0; g < 130; ++g) ASSERT_EQ(states.nulls_.test(g), c.null) << g;
    EXPECT_EQ(states.nulls_.data()[2] >> 2, 0u) << "bits beyond the count stay clear";
    EXPECT_TRUE(states.distinct_sets_.empty());
    EXPECT_TRUE(states.within_group_maps_.empty());
    EXPECT_TRUE(states.decimals_.empty());
  }
}

TEST(GroupStatesTest, EachKindGrowsOnlyItsContainers) {
  for (std::uint8_t kind : {0, 1, 2, 3, 4, 255}) {
    GroupStates states;
    AppendAggResult(2, 0, false, kind, 5, states);
    AppendAggResult(2, 0, false, kind, 3, states);  // a smaller count changes nothing
    // Kinds 0 and 1 share the value words and null bits; 4 and 255 match no container, so nothing
    // may grow for them.
    const bool plain = kind <= 1;
    EXPECT_EQ(states.values_.size(), plain ? 5u : 0u) << int{kind};
    EXPECT_EQ(states.nulls_.size(), plain ? 5u : 0u) << int{kind};
    EXPECT_EQ(states.distinct_sets_.size(), kind == 2 ? 5u : 0u) << int{kind};
    EXPECT_EQ(states.within_group_maps_.size(), kind == 3 ? 5u : 0u) << int{kind};
    for (const auto& set : states.distinct_sets_) EXPECT_TRUE(set.empty());
    for (const auto& map : states.within_group_maps_) EXPECT_TRUE(map.empty());
  }
}

TEST(GroupStatesTest, DecimalSumsOwnOneZeroPerGroupFreedOnce) {
  void* heap = qor::heap::Create(0, 0, 0);
  {
    // The inner scope destroys both states before the heap's byte count is read and the heap
    // destroyed.
    GroupStates states(heap);
    AppendAggResult(0, 3, true, 0, 3, states);
    AppendAggResult(5, 3, false, 0, 5, states);  // Sumsq over Decimal grows the same way
    ASSERT_EQ(states.decimals_.size(), 5u);
    for (std::uint64_t g = 0; g < 5; ++g) {
      ASSERT_NE(states.decimals_[g].get(), nullptr);
      EXPECT_EQ(states.values_[g], reinterpret_cast<std::uintptr_t>(states.decimals_[g].get()));
      EXPECT_TRUE(states.decimals_[g].get()->IsZero());
      EXPECT_EQ(states.decimals_[g].heap(), heap);
      // Two groups sharing one Decimal would mix their totals and free it twice, so the addresses
      // are compared pairwise.
      for (std::uint64_t h = 0; h < g; ++h) EXPECT_NE(states.values_[h], states.values_[g]);
    }
    // Sum over int64 and Max over Decimal own nothing.
    GroupStates other(heap);
    AppendAggResult(0, 1, false, 0, 4, other);
    AppendAggResult(2, 3, false, 0, 4, other);
    EXPECT_TRUE(other.decimals_.empty());
    EXPECT_GT(qor::heap::AllocatedBytes(heap), 5 * sizeof(Decimal));
  }
  EXPECT_EQ(qor::heap::AllocatedBytes(heap), 0u) << "every Decimal and container went back to its heap";
  qor::heap::Destroy(heap);
}

TEST(GroupStatesTest, HolderMovesAndResets) {
  DecimalHolder a;
  DispatchGetInitValue(0, 3, false, nullptr, &a);
  Decimal* first = a.get();
  DecimalHolder b(std::move(a));
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(b.get(), first);
  DispatchGetInitValue(0, 3, false, nullptr, &b);  // the earlier Decimal is freed
  // Checks just for non-null, since the allocator may hand out the freed address again and a
  // comparison with the first pointer would prove nothing.
  EXPECT_NE(b.get(), nullptr);
  a = std::move(b);
  EXPECT_EQ(b.get(), nullptr);
}

// ReserveGroupStates takes function, kind, then type code, whereas AppendAggResult takes the type
// code second and the kind fourth. The bitmap's 256 words are the 16384 groups divided by 64 bits.
TEST(GroupStatesTest, ReservationFollowsKindAndDecimalSums) {
  using qor::zo::engine::agg::ReserveGroupStates;
  GroupStates plain;
  ReserveGroupStates(plain, 0, 0, 3);
  EXPECT_GE(plain.values_.capacity(), 16384u);
  EXPECT_GE(plain.nulls_.words().capacity(), 256u);
  EXPECT_GE(plain.decimals_.capacity(), 16384u);
  EXPECT_EQ(plain.distinct_sets_.capacity(), 0u);
  GroupStates distinct;
  ReserveGroupStates(distinct, 2, 2, 3);
  EXPECT_GE(distinct.distinct_sets_.capacity(), 16384u);
  EXPECT_EQ(distinct.values_.capacity(), 0u);
  EXPECT_EQ(distinct.decimals_.capacity(), 0u);
  GroupStates within;
  ReserveGroupStates(within, 6, 3, 1);
  EXPECT_GE(within.within_group_maps_.capacity(), 16384u);
  EXPECT_EQ(within.values_.capacity(), 0u);
}

}  // namespace
