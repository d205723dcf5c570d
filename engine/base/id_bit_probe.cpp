#include "engine/base/id_bit_probe.h"

#include <immintrin.h>

#include <algorithm>
#include <type_traits>

#include "engine/base/dynamic_bitmap.h"

namespace qor::zo {
namespace {

constexpr std::uint64_t kNoWords[1] = {0};

// Ids [first, count) one by one; an id past the end reads the last bit and
// is then masked out, so the loop has no branch.
template <class W>
std::uint64_t OneByOne(const W* ids, std::uint64_t first, std::uint64_t count, const std::uint64_t* words,
                       std::uint64_t size) noexcept {
  const std::uint64_t last = size - 1;
  std::uint64_t bits = 0;
  for (std::uint64_t r = first; r < count; ++r) {
    const std::uint64_t id = ids[r];
    const std::uint64_t at = std::min(id, last);
    bits |= ((words[at >> 6] >> (at & 63)) & static_cast<std::uint64_t>(id <= last)) << r;
  }
  return bits;
}

// The bits of the ids below first that passed a fold (maybe) and pass
// the exact test, with the ids [first, count) tested one by one.
template <class W>
std::uint64_t Confirmed(const W* ids, std::uint64_t first, std::uint64_t count, std::uint64_t maybe,
                        const std::uint64_t* words, std::uint64_t size) noexcept {
  std::uint64_t bits = first < count ? OneByOne(ids, first, count, words, size) : 0;
  for (; maybe != 0; maybe &= maybe - 1) {
    const auto i = static_cast<std::uint64_t>(__builtin_ctzll(maybe));
    const std::uint64_t id = ids[i];
    if (id < size && ((words[id >> 6] >> (id & 63)) & 1) != 0) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

template <class W>
__attribute__((target("avx2"))) __m256i LoadEight(const W* ids) noexcept {
  if constexpr (std::is_same_v<W, std::uint8_t>) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ids)));
  } else if constexpr (std::is_same_v<W, std::uint16_t>) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids)));
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids));
  }
}

// Eight ids a step: each id clamped to the last bit, the 32-bit word that
// holds its bit gathered, the bit shifted to the sign and kept only for
// ids that were not clamped.
template <class W>
__attribute__((target("avx2"))) std::uint64_t Gathered(const W* ids, std::uint64_t count, const std::uint64_t* words,
                                                       std::uint64_t size) noexcept {
  const auto* base = reinterpret_cast<const int*>(words);
  const __m256i last = _mm256_set1_epi32(static_cast<int>(std::min<std::uint64_t>(size - 1, 0xFFFFFFFFu)));
  const __m256i low5 = _mm256_set1_epi32(31);
  std::uint64_t bits = 0;
  std::uint64_t r = 0;
  for (; r + 8 <= count; r += 8) {
    const __m256i id = LoadEight(ids + r);
    const __m256i at = _mm256_min_epu32(id, last);
    const __m256i inside = _mm256_cmpeq_epi32(at, id);
    const __m256i word = _mm256_i32gather_epi32(base, _mm256_srli_epi32(at, 5), 4);
    const __m256i bit = _mm256_sllv_epi32(word, _mm256_sub_epi32(low5, _mm256_and_si256(at, low5)));
    const int lanes = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(bit, inside)));
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(lanes)) << r;
  }
  return r < count ? bits | OneByOne(ids, r, count, words, size) : bits;
}

// The AVX-512 steps use the zero-masked forms with every lane kept: the
// plain forms start from an undefined register, which GCC warns about.
constexpr __mmask16 kAll = 0xFFFF;

template <class W>
__attribute__((target("avx512f"))) __m512i LoadSixteen(const W* ids) noexcept {
  if constexpr (std::is_same_v<W, std::uint8_t>) {
    return _mm512_maskz_cvtepu8_epi32(kAll, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids)));
  } else if constexpr (std::is_same_v<W, std::uint16_t>) {
    return _mm512_maskz_cvtepu16_epi32(kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids)));
  } else {
    return _mm512_loadu_si512(ids);
  }
}

// Sixteen ids a step against the folded bits (word id / 32 mod 32 picked
// from two registers, bit id mod 32); a tail of fewer than sixteen ids goes
// one by one. A bitmap of at most 1,024 bits is its own fold, so an id
// below its size that passes is set and the rest are not (exact); in a
// longer one each row that passed is then tested exactly.
template <class W>
__attribute__((target("avx512f"))) std::uint64_t Folded(const W* ids, std::uint64_t count,
                                                        const std::uint32_t* folded, const std::uint64_t* words,
                                                        std::uint64_t size) noexcept {
  const bool exact = size <= IdBitProbe::kFoldedBits;
  const __m512i low = _mm512_load_si512(folded);
  const __m512i high = _mm512_load_si512(folded + 16);
  const __m512i low5 = _mm512_set1_epi32(31);
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i end = _mm512_set1_epi32(static_cast<int>(std::min<std::uint64_t>(size, 0xFFFFFFFFu)));
  std::uint64_t maybe = 0;
  std::uint64_t r = 0;
  for (; r + 16 <= count; r += 16) {
    const __m512i id = LoadSixteen(ids + r);
    const __m512i word = _mm512_permutex2var_epi32(low, _mm512_maskz_srli_epi32(kAll, id, 5), high);
    const __mmask16 hit = _mm512_mask_test_epi32_mask(
        exact ? _mm512_cmplt_epu32_mask(id, end) : kAll,
        _mm512_maskz_srlv_epi32(kAll, word, _mm512_and_si512(id, low5)), one);
    maybe |= static_cast<std::uint64_t>(hit) << r;
  }
  if (exact) return r < count ? maybe | OneByOne(ids, r, count, words, size) : maybe;
  return Confirmed(ids, r, count, maybe, words, size);
}

// Lane by lane b where sign's top bit is set, else a.
__attribute__((target("avx2"))) inline __m256i Pick(__m256i a, __m256i b, __m256i sign) noexcept {
  return _mm256_castps_si256(
      _mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _mm256_castsi256_ps(sign)));
}

// The AVX2 form for a bitmap of at most 1,024 bits, exact as it is its own
// fold: eight ids a step, the 32-bit word id / 32 picked from four
// registers of eight words (by its low three bits within each, then by
// bits 3 and 4 between them), bit id mod 32 shifted to the sign and kept
// for ids below the size; a tail of fewer than eight ids goes one by one.
template <class W>
__attribute__((target("avx2"))) std::uint64_t FoldedEight(const W* ids, std::uint64_t count,
                                                           const std::uint32_t* folded, const std::uint64_t* words,
                                                           std::uint64_t size) noexcept {
  const auto* at = reinterpret_cast<const __m256i*>(folded);
  const __m256i q0 = _mm256_load_si256(at);
  const __m256i q1 = _mm256_load_si256(at + 1);
  const __m256i q2 = _mm256_load_si256(at + 2);
  const __m256i q3 = _mm256_load_si256(at + 3);
  const __m256i last = _mm256_set1_epi32(static_cast<int>(size - 1));
  const __m256i low5 = _mm256_set1_epi32(31);
  std::uint64_t bits = 0;
  std::uint64_t r = 0;
  for (; r + 8 <= count; r += 8) {
    const __m256i id = LoadEight(ids + r);
    const __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(id, last), id);
    const __m256i w = _mm256_srli_epi32(id, 5);
    const __m256i bit3 = _mm256_slli_epi32(w, 28);
    const __m256i low = Pick(_mm256_permutevar8x32_epi32(q0, w), _mm256_permutevar8x32_epi32(q1, w), bit3);
    const __m256i high = Pick(_mm256_permutevar8x32_epi32(q2, w), _mm256_permutevar8x32_epi32(q3, w), bit3);
    const __m256i word = Pick(low, high, _mm256_slli_epi32(w, 27));
    const __m256i bit = _mm256_sllv_epi32(word, _mm256_sub_epi32(low5, _mm256_and_si256(id, low5)));
    const int lanes = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(bit, inside)));
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(lanes)) << r;
  }
  return r < count ? bits | OneByOne(ids, r, count, words, size) : bits;
}

// Eight ids a step against the bitmap folded into kWideFoldedBits (bit id
// mod that), by gathers from the folded words, which stay in the first
// level cache; each row that passes the fold is then tested exactly.
template <class W>
__attribute__((target("avx2"))) std::uint64_t WideFolded(const W* ids, std::uint64_t count,
                                                         const std::uint64_t* folded, const std::uint64_t* words,
                                                         std::uint64_t size) noexcept {
  const auto* base = reinterpret_cast<const int*>(folded);
  const __m256i fold = _mm256_set1_epi32(static_cast<int>(IdBitProbe::kWideFoldedBits - 1));
  const __m256i low5 = _mm256_set1_epi32(31);
  std::uint64_t maybe = 0;
  std::uint64_t r = 0;
  for (; r + 8 <= count; r += 8) {
    const __m256i at = _mm256_and_si256(LoadEight(ids + r), fold);
    const __m256i word = _mm256_i32gather_epi32(base, _mm256_srli_epi32(at, 5), 4);
    const __m256i bit = _mm256_sllv_epi32(word, _mm256_sub_epi32(low5, _mm256_and_si256(at, low5)));
    maybe |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(bit)))) << r;
  }
  return Confirmed(ids, r, count, maybe, words, size);
}

// Ids in [lo, end): id - lo, wrapped in W, at most the run's last offset.
// An end past W's largest value is cut there; a run wholly above it keeps
// no id.
template <class W>
std::uint64_t InRunOneByOne(const W* ids, std::uint64_t first, std::uint64_t count, W lo, W span) noexcept {
  std::uint64_t bits = 0;
  for (std::uint64_t r = first; r < count; ++r) {
    bits |= static_cast<std::uint64_t>(static_cast<W>(ids[r] - lo) <= span) << r;
  }
  return bits;
}

// Unsigned x <= span lane by lane is min(x, span) == x; 32 bytes a step.
template <class W>
__attribute__((target("avx2"))) std::uint64_t InRunAvx2(const W* ids, std::uint64_t count, W lo,
                                                         W span) noexcept {
  std::uint64_t bits = 0;
  constexpr std::uint64_t kStep = 32 / sizeof(W);
  std::uint64_t r = 0;
  for (; r + kStep <= count; r += kStep) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids + r));
    std::uint64_t lanes;
    if constexpr (sizeof(W) == 1) {
      const __m256i d = _mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>(lo)));
      const __m256i in = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(static_cast<char>(span))), d);
      lanes = static_cast<std::uint32_t>(_mm256_movemask_epi8(in));
    } else if constexpr (sizeof(W) == 2) {
      const __m256i d = _mm256_sub_epi16(x, _mm256_set1_epi16(static_cast<short>(lo)));
      const __m256i in = _mm256_cmpeq_epi16(_mm256_min_epu16(d, _mm256_set1_epi16(static_cast<short>(span))), d);
      // One byte per lane (packed within each 128-bit half), then the two
      // halves' eight bits side by side: AVX2 alone, no BMI2.
      const __m256i bytes = _mm256_packs_epi16(in, _mm256_setzero_si256());
      const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
      lanes = (mask & 0xFFu) | ((mask >> 8) & 0xFF00u);
    } else {
      const __m256i d = _mm256_sub_epi32(x, _mm256_set1_epi32(static_cast<int>(lo)));
      const __m256i in = _mm256_cmpeq_epi32(_mm256_min_epu32(d, _mm256_set1_epi32(static_cast<int>(span))), d);
      lanes = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(in)));
    }
    bits |= lanes << r;
  }
  return r < count ? bits | InRunOneByOne(ids, r, count, lo, span) : bits;
}

template <class W>
__attribute__((target("avx2"))) void InRunWordsAvx2(const W* ids, std::uint64_t count, W lo, W span,
                                                    std::uint64_t* out) noexcept {
  for (std::uint64_t r = 0; r < count; r += 64) {
    *out++ = InRunAvx2(ids + r, std::min<std::uint64_t>(64, count - r), lo, span);
  }
}

}  // namespace

IdBitProbe::IdBitProbe(RunOf run) noexcept
    : words_(kNoWords), size_(run.end == 0 ? 1 : run.end), way_(kRun), run_lo_(run.lo), run_end_(run.end) {}

IdBitProbe::IdBitProbe(const std::uint64_t* words, std::uint64_t size) noexcept
    : words_(size == 0 ? kNoWords : words), size_(size == 0 ? 1 : size) {
  std::uint64_t set = 0;
  const std::uint64_t word_count = (size_ + 63) / 64;
  std::uint64_t first_word = word_count;
  std::uint64_t last_word = 0;
  // Bits past size in the last word are no ids.
  const auto word = [&](std::uint64_t w) {
    return w + 1 == word_count && (size_ & 63) != 0 ? words_[w] & ((std::uint64_t{1} << (size_ & 63)) - 1)
                                                    : words_[w];
  };
  for (std::uint64_t w = 0; w < word_count; ++w) {
    if (word(w) == 0) continue;
    set += static_cast<std::uint64_t>(__builtin_popcountll(word(w)));
    first_word = std::min(first_word, w);
    last_word = w;
  }
  if (set == 0) {
    way_ = kRun;
    return;
  }
  const std::uint64_t lo = first_word * 64 + static_cast<std::uint64_t>(__builtin_ctzll(word(first_word)));
  const std::uint64_t end = last_word * 64 + 64 - static_cast<std::uint64_t>(__builtin_clzll(word(last_word)));
  if (end - lo == set) {
    way_ = kRun;
    run_lo_ = lo;
    run_end_ = end;
    return;
  }
  if (!detail::HasAvx2()) return;
  way_ = kGathered;
  const bool small = size_ <= kFoldedBits;
  if ((detail::HasAvx512() && set <= kMaxFoldedIds) || small) {
    ForEachSet([this](std::uint64_t id) { folded_[(id >> 5) & 31] |= std::uint32_t{1} << (id & 31); });
    way_ = detail::HasAvx512() ? kFolded : kFoldedEight;
  } else if (size_ > kWideFoldedBits && set <= kMaxWideFoldedIds) {
    wide_folded_.fill(0);
    ForEachSet([this](std::uint64_t id) {
      const std::uint64_t at = id & (kWideFoldedBits - 1);
      wide_folded_[at >> 6] |= std::uint64_t{1} << (at & 63);
    });
    way_ = kWideFolded;
  }
}

template <class F>
void IdBitProbe::ForEachSet(const F& f) const {
  const std::uint64_t word_count = (size_ + 63) / 64;
  for (std::uint64_t w = 0; w < word_count; ++w) {
    for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
      f(w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits)));
    }
  }
}

template <class W>
bool IdBitProbe::RunBounds(W* lo, W* span) const noexcept {
  constexpr std::uint64_t kTop = static_cast<W>(~W{0});
  if (run_end_ == run_lo_ || run_lo_ > kTop) return false;
  *lo = static_cast<W>(run_lo_);
  *span = static_cast<W>(std::min(run_end_ - 1, kTop) - run_lo_);
  return true;
}

template <class W>
std::uint64_t IdBitProbe::Bits(const W* ids, std::uint64_t count) const noexcept {
  if (way_ == kRun) {
    W lo;
    W span;
    if (!RunBounds(&lo, &span)) return 0;
    if constexpr (sizeof(W) <= 4) {
      if (detail::HasAvx2()) return InRunAvx2(ids, count, lo, span);
    }
    return InRunOneByOne(ids, 0, count, lo, span);
  }
  if constexpr (sizeof(W) <= 4) {
    switch (way_) {
      case kFolded:
        return Folded(ids, count, folded_, words_, size_);
      case kFoldedEight:
        return FoldedEight(ids, count, folded_, words_, size_);
      case kWideFolded:
        return WideFolded(ids, count, wide_folded_.data(), words_, size_);
      case kGathered:
        return Gathered(ids, count, words_, size_);
      default:
        break;
    }
  }
  return OneByOne(ids, 0, count, words_, size_);
}

template <class W>
void IdBitProbe::Words(const W* ids, std::uint64_t count, std::uint64_t* out) const noexcept {
  if constexpr (sizeof(W) <= 4) {
    W lo;
    W span;
    if (way_ == kRun && RunBounds(&lo, &span) && detail::HasAvx2()) {
      InRunWordsAvx2(ids, count, lo, span, out);
      return;
    }
  }
  for (std::uint64_t r = 0; r < count; r += 64) *out++ = Bits(ids + r, std::min<std::uint64_t>(64, count - r));
}

#define TV_ID_BIT_PROBE_INSTANCE(W)                                                  \
  template std::uint64_t IdBitProbe::Bits<W>(const W*, std::uint64_t) const noexcept; \
  template void IdBitProbe::Words<W>(const W*, std::uint64_t, std::uint64_t*) const noexcept;
TV_ID_BIT_PROBE_INSTANCE(std::uint8_t)
TV_ID_BIT_PROBE_INSTANCE(std::uint16_t)
TV_ID_BIT_PROBE_INSTANCE(std::uint32_t)
TV_ID_BIT_PROBE_INSTANCE(std::uint64_t)
#undef TV_ID_BIT_PROBE_INSTANCE

}  // namespace qor::zo
