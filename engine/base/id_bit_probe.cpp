#include "engine/base/id_bit_probe.h"

#include <immintrin.h>

#include <algorithm>
#include <type_traits>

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
// from two registers, bit id mod 32), then each row that passed tested
// exactly; a tail of fewer than sixteen ids goes one by one.
template <class W>
__attribute__((target("avx512f"))) std::uint64_t Folded(const W* ids, std::uint64_t count,
                                                        const std::uint32_t* folded, const std::uint64_t* words,
                                                        std::uint64_t size) noexcept {
  const __m512i low = _mm512_load_si512(folded);
  const __m512i high = _mm512_load_si512(folded + 16);
  const __m512i low5 = _mm512_set1_epi32(31);
  const __m512i one = _mm512_set1_epi32(1);
  std::uint64_t maybe = 0;
  std::uint64_t r = 0;
  for (; r + 16 <= count; r += 16) {
    const __m512i id = LoadSixteen(ids + r);
    const __m512i word = _mm512_permutex2var_epi32(low, _mm512_maskz_srli_epi32(kAll, id, 5), high);
    const __mmask16 hit =
        _mm512_test_epi32_mask(_mm512_maskz_srlv_epi32(kAll, word, _mm512_and_si512(id, low5)), one);
    maybe |= static_cast<std::uint64_t>(hit) << r;
  }
  return Confirmed(ids, r, count, maybe, words, size);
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

bool HasAvx2() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

bool HasAvx512() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return has;
}

}  // namespace

IdBitProbe::IdBitProbe(const std::uint64_t* words, std::uint64_t size) noexcept
    : words_(size == 0 ? kNoWords : words), size_(size == 0 ? 1 : size) {
  if (!HasAvx2()) return;
  way_ = kGathered;
  std::uint64_t set = 0;
  const std::uint64_t word_count = (size_ + 63) / 64;
  for (std::uint64_t w = 0; w < word_count; ++w) set += static_cast<std::uint64_t>(__builtin_popcountll(words_[w]));
  if (HasAvx512() && set <= kMaxFoldedIds) {
    ForEachSet([this](std::uint64_t id) { folded_[(id >> 5) & 31] |= std::uint32_t{1} << (id & 31); });
    way_ = kFolded;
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
std::uint64_t IdBitProbe::Bits(const W* ids, std::uint64_t count) const noexcept {
  if constexpr (sizeof(W) <= 4) {
    switch (way_) {
      case kFolded:
        return Folded(ids, count, folded_, words_, size_);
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

#define TV_ID_BIT_PROBE_INSTANCE(W) template std::uint64_t IdBitProbe::Bits<W>(const W*, std::uint64_t) const noexcept;
TV_ID_BIT_PROBE_INSTANCE(std::uint8_t)
TV_ID_BIT_PROBE_INSTANCE(std::uint16_t)
TV_ID_BIT_PROBE_INSTANCE(std::uint32_t)
TV_ID_BIT_PROBE_INSTANCE(std::uint64_t)
#undef TV_ID_BIT_PROBE_INSTANCE

}  // namespace qor::zo
