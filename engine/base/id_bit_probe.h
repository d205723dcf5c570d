#pragma once
// Probing a bitmap indexed by node id with blocks of node ids: bit r of
// Bits(ids, count) is set when ids[r] is below the bitmap's size and its
// bit is set. Up to 64 ids of 1, 2, 4 or 8 bytes a call.
//
// A bitmap whose set bits are one run [lo, end) (none set included; a
// predicate's node ids are often a run, as the dictionary keeps its values
// in order) is probed by comparing the ids with the run's ends, with AVX2
// where the processor has it. In other bitmaps, ids of up to 4 bytes are
// probed by vector instructions where the processor has them: with AVX-512
// and few set bits (at most kMaxFoldedIds) or a bitmap of at most
// kFoldedBits ids, sixteen at a time against the bitmap folded into 1,024
// bits held in two registers (bit id mod 1,024); with AVX2 alone, a bitmap
// of at most kFoldedBits ids eight at a time against its bits held in four
// registers; else with AVX2, a bitmap longer than kWideFoldedBits with at most
// kMaxWideFoldedIds set bits eight at a time by gathers from the bitmap
// folded into kWideFoldedBits (which stays in the first-level cache), a
// bitmap of other kinds eight at a time by gathers from its own words; else
// one by one. A bitmap of at most kFoldedBits ids is its own fold, so the
// registers answer exactly whatever its bit count; a row that passes the
// fold of a longer bitmap is then tested exactly, so every way gives the
// same bits.
#include <array>
#include <cstdint>

namespace qor::zo {

class IdBitProbe {
 public:
  static constexpr std::uint64_t kMaxFoldedIds = 64;
  static constexpr std::uint64_t kFoldedBits = 1024;
  static constexpr std::uint64_t kWideFoldedBits = 0x8000;
  static constexpr std::uint64_t kMaxWideFoldedIds = 0x1000;

  // words: ceil(size / 64) words, kept by address (they must outlive the
  // probe and not change); size 0 probes as an empty bitmap.
  IdBitProbe(const std::uint64_t* words, std::uint64_t size) noexcept;
  // The set bits known to be the run [lo, end) (lo <= end): no bitmap is
  // read.
  struct RunOf {
    std::uint64_t lo;
    std::uint64_t end;
  };
  explicit IdBitProbe(RunOf run) noexcept;

  // True when the set bits are one run (or none): Bits is then two
  // compares an id, cheaper than any table.
  bool IsRun() const noexcept { return way_ == kRun; }

  template <class W>
  std::uint64_t Bits(const W* ids, std::uint64_t count) const noexcept;
  // Bits of count ids 64 at a time: out[k] = Bits(ids + 64 k, the ids left,
  // at most 64), for ceil(count / 64) words.
  template <class W>
  void Words(const W* ids, std::uint64_t count, std::uint64_t* out) const noexcept;

 private:
  enum Way : int { kOneByOne, kGathered, kFolded, kFoldedEight, kWideFolded, kRun };

  // kRun: the run's first id and last offset in W; false when no id of W
  // lies in it.
  template <class W>
  bool RunBounds(W* lo, W* span) const noexcept;

  // Calls f(id) for every set bit.
  template <class F>
  void ForEachSet(const F& f) const;

  const std::uint64_t* words_;
  std::uint64_t size_;
  Way way_ = kOneByOne;
  std::uint64_t run_lo_ = 0;   // kRun: the set bits are [run_lo_, run_end_)
  std::uint64_t run_end_ = 0;
  alignas(64) std::uint32_t folded_[kFoldedBits / 32] = {};
  std::array<std::uint64_t, kWideFoldedBits / 64> wide_folded_;  // filled for kWideFolded only
};

#define TV_ID_BIT_PROBE_DECLARATION(W)                                                   \
  extern template std::uint64_t IdBitProbe::Bits<W>(const W*, std::uint64_t) const noexcept; \
  extern template void IdBitProbe::Words<W>(const W*, std::uint64_t, std::uint64_t*) const noexcept;
TV_ID_BIT_PROBE_DECLARATION(std::uint8_t)
TV_ID_BIT_PROBE_DECLARATION(std::uint16_t)
TV_ID_BIT_PROBE_DECLARATION(std::uint32_t)
TV_ID_BIT_PROBE_DECLARATION(std::uint64_t)
#undef TV_ID_BIT_PROBE_DECLARATION

}  // namespace qor::zo
