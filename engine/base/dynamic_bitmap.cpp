/*
 * Holds a bitmap as 64-bit words with a size in bits, and fills, counts, searches, lists, combines
 * and stores it. One invariant carries the rest: bits of the last word at or beyond the size are
 * 0, so whole words can be summed, find_first needs no end check and append can OR into the last
 * word. Hence resize, append and or_ mask that word before they finish, and Load refuses words
 * that break the rule. Filling, counting and combining can split the words over threads. CPU
 * features are tested at run time, with plain code as the fallback.
 */
#include "engine/base/dynamic_bitmap.h"

#include <immintrin.h>
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <stdexcept>

#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo {
namespace detail {

// The target attribute lets the compiler emit popcnt here whatever the build's baseline is, so a
// caller must ask HasPopCount first; a CPU without the instruction faults on it.
__attribute__((target("popcnt"))) std::uint64_t PopCountBits::operator()(std::uint64_t word) const noexcept {
  return static_cast<std::uint64_t>(__builtin_popcountll(word));
}

__attribute__((target("popcnt"))) std::uint64_t PopCountBits::Sum(const std::uint64_t* words, std::uint64_t first,
                                                                   std::uint64_t last) const noexcept {
  // Four sums, so that the additions do not wait on one another.
  std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::uint64_t i = first;
  for (; i + 4 <= last; i += 4) {
    s0 += static_cast<std::uint64_t>(__builtin_popcountll(words[i]));
    s1 += static_cast<std::uint64_t>(__builtin_popcountll(words[i + 1]));
    s2 += static_cast<std::uint64_t>(__builtin_popcountll(words[i + 2]));
    s3 += static_cast<std::uint64_t>(__builtin_popcountll(words[i + 3]));
  }
  for (; i < last; ++i) s0 += static_cast<std::uint64_t>(__builtin_popcountll(words[i]));
  return s0 + s1 + s2 + s3;
}

// Adds neighbouring fields of 1, 2, 4, 8, 16 and then 32 bits until one sum is left; each doubled
// field has room for its sum. The byte 0xFF goes to 0xAA (four pairs of 2), to 0x44 and to 0x08.
std::uint64_t NormalCountBits::operator()(std::uint64_t word) const noexcept {
  word = (word & 0x5555555555555555ULL) + ((word >> 1) & 0x5555555555555555ULL);
  word = (word & 0x3333333333333333ULL) + ((word >> 2) & 0x3333333333333333ULL);
  word = (word & 0x0F0F0F0F0F0F0F0FULL) + ((word >> 4) & 0x0F0F0F0F0F0F0F0FULL);
  word = (word & 0x00FF00FF00FF00FFULL) + ((word >> 8) & 0x00FF00FF00FF00FFULL);
  word = (word & 0x0000FFFF0000FFFFULL) + ((word >> 16) & 0x0000FFFF0000FFFFULL);
  return (word & 0x00000000FFFFFFFFULL) + (word >> 32);
}

std::uint64_t NormalCountBits::Sum(const std::uint64_t* words, std::uint64_t first,
                                   std::uint64_t last) const noexcept {
  std::uint64_t sum = 0;
  for (std::uint64_t i = first; i < last; ++i) sum += (*this)(words[i]);
  return sum;
}

// Rounds up, so 10 words for 4 threads give 3; dividing first avoids the overflow that words + t -
// 1 could have. The floor of 1 serves zero words, as a blocked_range needs a positive grain.
std::uint64_t WordGrain(std::uint64_t words, std::int32_t threads) noexcept {
  const std::uint64_t t = threads < 1 ? 1 : static_cast<std::uint64_t>(threads);
  return std::max<std::uint64_t>(1, words / t + (words % t != 0 ? 1 : 0));
}

bool HasPopCount() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt");
  }();
  return has;
}

bool HasAvx2() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// This one feature covers the gather below, whose masked loads and compressions of 4-byte and
// 8-byte lanes belong to the AVX-512 foundation set.
bool HasAvx512() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return has;
}

}  // namespace detail

namespace {

constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

using detail::kParallelFillWords;
using detail::WordsFor;

}  // namespace

BaseDynamicBitmap::BaseDynamicBitmap(std::uint64_t size, bool fill, const qor::allocator<void>& alloc,
                                     std::int32_t threads)
    : size_(0), words_(qor::allocator<std::uint64_t>(alloc)) {
  const std::uint64_t words = WordsFor(size);
  if (threads <= 1 || words < kParallelFillWords) {
    resize(size, fill);
    return;
  }
  if (words > words_.max_size()) throw std::length_error("vector<T> too long");
  words_.resize(static_cast<std::size_t>(words));  // left for the threads to fill
  std::uint64_t* data = words_.data();
  const std::uint64_t fill_word = fill ? kAllOnes : 0;
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, words, detail::WordGrain(words, threads)),
                    [data, fill_word](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      std::fill(data + range.begin(), data + range.end(), fill_word);
                    });
  size_ = size;
  // For size 70 this keeps bits 0 to 5 of word 1. A multiple of 64 must skip it, because
  // words_[size / 64] would lie past the end.
  if (size % 64 != 0) words_[size / 64] &= ~(kAllOnes << (size % 64));
}

// Takes both arguments as they are: words must hold WordsFor(size) words with no bit set at or
// beyond size. Load checks both before it comes here.
BaseDynamicBitmap::BaseDynamicBitmap(std::uint64_t size, word_vector&& words) noexcept
    : size_(size), words_(std::move(words)) {}

BaseDynamicBitmap::BaseDynamicBitmap(const BaseDynamicBitmap& other) : size_(other.size_), words_(other.words_) {}

BaseDynamicBitmap::BaseDynamicBitmap(BaseDynamicBitmap&& other) noexcept
    : size_(other.size_), words_(std::move(other.words_)) {
  // Size and words are reset together, so the source is left as an empty bitmap whose size still
  // matches its words.
  other.size_ = 0;
  other.words_.clear();
}

BaseDynamicBitmap& BaseDynamicBitmap::operator=(const BaseDynamicBitmap& other) {
  if (this != &other) {
    // The words go first: if their allocation throws, size_ has not changed yet.
    words_ = other.words_;
    size_ = other.size_;
  }
  return *this;
}

BaseDynamicBitmap& BaseDynamicBitmap::operator=(BaseDynamicBitmap&& other) noexcept {
  if (this != &other) {
    words_ = std::move(other.words_);
    size_ = other.size_;
    other.size_ = 0;
    other.words_.clear();
  }
  return *this;
}

BaseDynamicBitmap::~BaseDynamicBitmap() = default;

void BaseDynamicBitmap::resize(std::uint64_t n, bool fill) {
  const std::uint64_t fill_word = fill ? kAllOnes : 0;
  const std::uint64_t old_size = size_;
  const std::uint64_t new_words = WordsFor(n);
  if (new_words > words_.max_size()) throw std::length_error("vector<T> too long");
  if (new_words != words_.size()) words_.resize(static_cast<std::size_t>(new_words), fill_word);
  // The vector fills only new words, so the old last word needs its own step. Going from 70 to 130
  // with fill, word 2 is new and all ones, bits 6 to 63 of word 1 are set here, and the mask below
  // leaves bits 0 and 1 of word 2. If n ends in the same word, that mask takes back the bits set
  // too far.
  if (fill && n > old_size && old_size % 64 != 0) words_[old_size / 64] |= kAllOnes << (old_size % 64);
  size_ = n;
  if (n % 64 != 0) words_[n / 64] &= ~(kAllOnes << (n % 64));
}

template <class Bits>
std::uint64_t BaseDynamicBitmap::count(const std::uint64_t* words, std::uint64_t n, Bits bits, std::int32_t threads) {
  if (n == 0) return 0;
  // Whole words are summed, the last one included, so the caller's array must have no bits set at
  // or beyond n.
  const std::uint64_t w = WordsFor(n);
  const std::uint64_t grain = detail::WordGrain(w, threads);
  auto leaf = [words, bits](const oneapi::tbb::blocked_range<std::uint64_t>& range, std::uint64_t sum) {
    return sum + bits.Sum(words, range.begin(), range.end());
  };
  // With one thread the grain equals w and the sum runs in the calling thread; 10 words for 4
  // threads have grain 3 and can be split. The parts are joined by addition, so the way they are
  // split does not change the result.
  if (w > grain && w > 1) {
    return qor::parallel_reduce(oneapi::tbb::blocked_range<std::uint64_t>(0, w, grain), std::uint64_t{0}, leaf,
                                [](std::uint64_t a, std::uint64_t b) { return a + b; });
  }
  // The calling thread already runs under its own heap and stack context.
  return leaf(oneapi::tbb::blocked_range<std::uint64_t>(0, w, grain), 0);
}

// The template body stands in this source file, so each counter that callers elsewhere use has to
// be instantiated here, or linking fails.
template std::uint64_t BaseDynamicBitmap::count<detail::PopCountBits>(const std::uint64_t*, std::uint64_t,
                                                                      detail::PopCountBits, std::int32_t);
template std::uint64_t BaseDynamicBitmap::count<detail::NormalCountBits>(const std::uint64_t*, std::uint64_t,
                                                                         detail::NormalCountBits, std::int32_t);

std::uint64_t BaseDynamicBitmap::count(const std::uint64_t* words, std::uint64_t n, std::int32_t threads) {
  if (detail::HasPopCount()) return count(words, n, detail::PopCountBits{}, threads);
  return count(words, n, detail::NormalCountBits{}, threads);
}

namespace {

template <class Bits>
std::uint64_t CountRange(const std::uint64_t* words, std::uint64_t a, std::uint64_t limit, Bits bits) noexcept {
  const std::uint64_t first = a / 64;
  // The range must not be empty, which CountSet ensures; a limit of 0 would wrap. For a = 10 and
  // limit = 130, word 0 loses its low 10 bits, word 1 is summed whole and word 2 keeps 130 - 128 =
  // 2 bits. With limit = 128 the last word is word 1 and keeps all 64.
  const std::uint64_t last = (limit - 1) / 64;
  const std::uint64_t head = words[first] & (kAllOnes << (a % 64));
  const std::uint64_t tail = LowBits(limit - 64 * last);
  if (first == last) return bits(head & tail);
  return bits(head) + bits.Sum(words, first + 1, last) + bits(words[last] & tail);
}

}  // namespace

std::uint64_t BaseDynamicBitmap::CountSet(std::uint64_t a, std::uint64_t b) const noexcept {
  const std::uint64_t limit = std::min(b, size_);
  if (a >= limit) return 0;
  if (detail::HasPopCount()) return CountRange(words_.data(), a, limit, detail::PopCountBits{});
  return CountRange(words_.data(), a, limit, detail::NormalCountBits{});
}

std::uint64_t BaseDynamicBitmap::find_first() const noexcept {
  for (std::size_t i = 0; i < words_.size(); ++i) {
    // The test for zero also guards the builtin, whose result is undefined for 0.
    if (words_[i] != 0) return 64 * i + static_cast<std::uint64_t>(__builtin_ctzll(words_[i]));
  }
  return npos;
}

std::uint64_t BaseDynamicBitmap::find_next(std::uint64_t p, std::uint64_t m) const noexcept {
  const std::uint64_t limit = std::min(m, size_);
  // Testing for 0 first keeps limit - 1 from wrapping. The second test keeps p + 1 from wrapping
  // even for the largest p, and puts start inside the words.
  if (limit == 0 || p >= limit - 1) return npos;
  const std::uint64_t start = p + 1;
  std::uint64_t answer = npos;
  const std::uint64_t first = words_[start / 64] >> (start % 64);
  if (first != 0) {
    answer = start + static_cast<std::uint64_t>(__builtin_ctzll(first));
  } else {
    // When limit is the size and a multiple of 64, limit / 64 + 1 is one word too many: 128 bits
    // give 3 for 2 words, hence the minimum.
    const std::uint64_t stop = std::min<std::uint64_t>(limit / 64 + 1, words_.size());
    for (std::uint64_t i = start / 64 + 1; i < stop; ++i) {
      if (words_[i] != 0) {
        answer = 64 * i + static_cast<std::uint64_t>(__builtin_ctzll(words_[i]));
        break;
      }
    }
  }
  // The last word is searched whole, so a hit may lie past the limit: with bits 10 and 20 set, p =
  // 10 and m = 15, the search finds 20 and the answer is npos.
  return answer < limit ? answer : npos;
}

namespace {

template <bool kAhead>
std::uint64_t ListRows(const BaseDynamicBitmap& bits, std::uint64_t a, std::uint64_t b, std::uint64_t* out,
                       const RowReadAhead* ahead) noexcept {
  std::uint64_t written = 0;
  bits.ForEachSetWord(a, b, [&](std::uint64_t base, std::uint64_t word) {
    if constexpr (kAhead) AskAhead(*ahead, base);
    // A full word is 64 consecutive rows and needs no bit search. Otherwise the loop below clears
    // the lowest set bit each turn, 0b1100 becoming 0b1000, and so runs once per set bit. The
    // caller's array needs room for each set row of the range.
    if (word == ~std::uint64_t{0}) {
      for (std::uint64_t i = 0; i < 64; ++i) out[written + i] = base + i;
      written += 64;
      return;
    }
    while (word != 0) {
      out[written++] = base + static_cast<std::uint64_t>(__builtin_ctzll(word));
      word &= word - 1;
    }
  });
  return written;
}

}  // namespace

namespace {

// Asks for the lines of the 64 ids from row (past the array's end too: a
// prefetch does not fault). Always inlined, as AskAhead is.
template <class W>
struct AskIds {
  const W* ids;
  [[gnu::always_inline]] void operator()(std::uint64_t row) const noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(ids + row);
    // 64 ids fill sizeof(W) lines of 64 bytes, so 4-byte ids take four prefetches and 8-byte ids
    // eight.
    for (std::uint64_t line = 0; line < 64 * sizeof(W); line += 64) __builtin_prefetch(p + line);
  }
};

template <class W>
std::uint64_t GatherOneByOne(const BaseDynamicBitmap& bits, std::uint64_t a, std::uint64_t b, const W* ids, W* out,
                             const std::uint64_t* cleared) noexcept {
  std::uint64_t n = 0;
  bits.ForEachSetWordAhead(
      a, b, AskIds<W>{ids},
      [&](std::uint64_t base, std::uint64_t word) {
        while (word != 0) {
          out[n++] = ids[base + static_cast<std::uint64_t>(__builtin_ctzll(word))];
          word &= word - 1;
        }
      },
      cleared);
  return n;
}

// kLanes ids a vector (16 of 4 bytes, 8 of 8): per word 64 / kLanes masked
// loads of the set rows, each compressed and stored whole (the slack takes
// the lanes past the set ones). A class, not a lambda, so that its call
// carries the target.
template <class W>
struct CompressWord {
  static constexpr unsigned kLanes = 64 / sizeof(W);
  static constexpr std::uint64_t kLaneMask = (std::uint64_t{1} << kLanes) - 1;
  const W* ids;
  W* out;
  // Points to the counter of GatherAvx512, so the const call can advance it and a copy of this
  // object still counts into the same place.
  std::uint64_t* n;

  __attribute__((target("avx512f,popcnt"))) void operator()(std::uint64_t base, std::uint64_t word) const noexcept {
    const W* row = ids + base;
    for (unsigned k = 0; k < 64; k += kLanes) {
      const std::uint64_t m = (word >> k) & kLaneMask;
      if (m == 0) continue;
      if constexpr (sizeof(W) == 4) {
        const auto mask = static_cast<__mmask16>(m);
        // The masked load reads only the set rows, so lanes past the end of ids are not touched,
        // but the store always writes 64 bytes. With *n = 10 and m = 0b0101, the ids of lanes 0
        // and 2 go to out[10] and out[11], out[12] to out[25] become 0, and *n moves to 12, where
        // the next store overwrites those zeros. So out needs room for a whole vector from the
        // last store's position.
        _mm512_storeu_si512(out + *n, _mm512_maskz_compress_epi32(mask, _mm512_maskz_loadu_epi32(mask, row + k)));
      } else {
        const auto mask = static_cast<__mmask8>(m);
        _mm512_storeu_si512(out + *n, _mm512_maskz_compress_epi64(mask, _mm512_maskz_loadu_epi64(mask, row + k)));
      }
      *n += static_cast<std::uint64_t>(__builtin_popcountll(m));
    }
  }
};

template <class W>
__attribute__((target("avx512f,popcnt"))) std::uint64_t GatherAvx512(const BaseDynamicBitmap& bits, std::uint64_t a,
                                                                      std::uint64_t b, const W* ids, W* out,
                                                                      const std::uint64_t* cleared) noexcept {
  std::uint64_t n = 0;
  bits.ForEachSetWordAhead(a, b, AskIds<W>{ids}, CompressWord<W>{ids, out, &n}, cleared);
  return n;
}

}  // namespace

template <class W>
std::uint64_t BaseDynamicBitmap::GatherSet(std::uint64_t a, std::uint64_t b, const W* ids, W* out,
                                           const std::uint64_t* cleared) const noexcept {
  // Compressing 1-byte and 2-byte lanes takes a further extension (VBMI2) that HasAvx512 does not
  // test, so those widths go one by one. Wider ids may take either path, depending on the CPU, so
  // their callers must always provide the slack.
  if constexpr (sizeof(W) >= 4) {
    if (detail::HasAvx512()) return GatherAvx512(*this, a, b, ids, out, cleared);
  }
  return GatherOneByOne(*this, a, b, ids, out, cleared);
}

template std::uint64_t BaseDynamicBitmap::GatherSet(std::uint64_t, std::uint64_t, const std::uint8_t*, std::uint8_t*,
                                                    const std::uint64_t*) const noexcept;
template std::uint64_t BaseDynamicBitmap::GatherSet(std::uint64_t, std::uint64_t, const std::uint16_t*,
                                                    std::uint16_t*, const std::uint64_t*) const noexcept;
template std::uint64_t BaseDynamicBitmap::GatherSet(std::uint64_t, std::uint64_t, const std::uint32_t*,
                                                    std::uint32_t*, const std::uint64_t*) const noexcept;
template std::uint64_t BaseDynamicBitmap::GatherSet(std::uint64_t, std::uint64_t, const std::uint64_t*,
                                                    std::uint64_t*, const std::uint64_t*) const noexcept;

std::uint64_t BaseDynamicBitmap::BlockReadRowID(std::uint64_t a, std::uint64_t b, std::uint64_t* out,
                                                const RowReadAhead& ahead) const noexcept {
  // The null pointer is never followed, since the false version compiles the read-ahead call out.
  if (ahead.count == 0) return ListRows<false>(*this, a, b, out, nullptr);
  return ListRows<true>(*this, a, b, out, &ahead);
}

namespace {

template <class Op>
void CombineWords(std::uint64_t* mine, const std::uint64_t* theirs, std::uint64_t words, std::int32_t threads, Op op) {
  if (words == 0) return;
  // Each piece changes only its own words of mine, so the threads need no lock. Both arrays must
  // hold at least the given number of words.
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, words, detail::WordGrain(words, threads)),
                    [mine, theirs, op](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      for (std::uint64_t i = range.begin(); i != range.end(); ++i) mine[i] = op(mine[i], theirs[i]);
                    });
}

}  // namespace

// Only the words both bitmaps hold are combined, so a size mismatch never
// reads or writes out of bounds. Bits at or beyond a shorter other's size
// read as 0: in other's last word they are 0 already, the words past it are
// cleared.
BaseDynamicBitmap& BaseDynamicBitmap::and_(const BaseDynamicBitmap& other, std::int32_t threads) {
  const std::uint64_t shared = std::min(words_.size(), other.words_.size());
  // AND cannot set a bit, so the last word keeps its zeros beyond the size without a mask.
  CombineWords(words_.data(), other.words_.data(), shared, threads,
               [](std::uint64_t a, std::uint64_t b) { return a & b; });
  std::fill(words_.begin() + static_cast<std::ptrdiff_t>(shared), words_.end(), std::uint64_t{0});
  return *this;
}

BaseDynamicBitmap& BaseDynamicBitmap::append(const BaseDynamicBitmap& other) {
  const std::uint64_t old_size = size_;
  const std::uint64_t added = other.size_;
  if (added == 0) return *this;
  // Tested before the addition, as a wrapped sum would pass for a small size.
  if (added > ~std::uint64_t{0} - old_size) throw std::length_error("vector<T> too long");
  const std::uint64_t n = old_size + added;
  const std::uint64_t new_words = WordsFor(n);
  if (new_words > words_.max_size()) throw std::length_error("vector<T> too long");
  words_.resize(static_cast<std::size_t>(new_words), 0);
  const std::uint64_t* src = other.words_.data();
  const std::uint64_t src_words = other.words_.size();
  const std::uint64_t first = old_size / 64;
  const unsigned shift = static_cast<unsigned>(old_size % 64);
  // Whole-word appends need their own path: with shift 0 the other branch would shift right by 64,
  // which is undefined.
  if (shift == 0) {
    std::copy(src, src + src_words, words_.data() + first);
  } else {
    // Other's word j lands in the high bits of word first + j and the low
    // bits of the next one; the bits of this bitmap's last word above
    // old_size are 0 (the invariant), so OR keeps them right.
    for (std::uint64_t j = 0; j < src_words; ++j) {
      words_[first + j] |= src[j] << shift;
      // The spill word may not exist. Appending 50 bits to 70 gives 120 bits in 2 words with shift
      // 6; the 50 bits end at bit 55 of word 1, so nothing spills. Plain assignment is enough,
      // since the next turn ORs its low part on top.
      if (first + j + 1 < new_words) words_[first + j + 1] = src[j] >> (64 - shift);
    }
  }
  size_ = n;
  if (n % 64 != 0) words_[n / 64] &= ~(kAllOnes << (n % 64));
  return *this;
}

BaseDynamicBitmap& BaseDynamicBitmap::or_(const BaseDynamicBitmap& other, std::int32_t threads) {
  CombineWords(words_.data(), other.words_.data(), std::min(words_.size(), other.words_.size()), threads,
               [](std::uint64_t a, std::uint64_t b) { return a | b; });
  // A larger other can bring in bits beyond this size: with 70 bits here and 100 there, bits 70 to
  // 99 share word 1 and are cleared again. The size does not grow, and words past a shorter other
  // stay as they are.
  if (size_ % 64 != 0 && !words_.empty()) words_.back() &= ~(kAllOnes << (size_ % 64));
  return *this;
}

namespace serialization {

void Save(const BaseDynamicBitmap& bitmap, Stream* stream) {
  try {
    detail::CheckStream(stream);
    // The size goes before the words, and Load reads them back in that order.
    Save(bitmap.size(), stream);
    Save(bitmap.words(), stream);
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}

template <>
BaseDynamicBitmap Load<BaseDynamicBitmap>(Stream* stream) {
  try {
    detail::CheckStream(stream);
    const auto bits = Load<std::uint64_t>(stream);
    auto words = Load<BaseDynamicBitmap::word_vector>(stream);
    // This check must come first: it ensures that words.back() exists when bits is not a multiple
    // of 64. Together the two checks establish what the constructor takes for granted; stray bits
    // are refused here, not masked away.
    if (words.size() != WordsFor(bits)) detail::ThrowBadStream("bitmap word count does not match its size.");
    if (bits % 64 != 0 && (words.back() & (kAllOnes << (bits % 64))) != 0) {
      detail::ThrowBadStream("bitmap has bits set beyond its size.");
    }
    return BaseDynamicBitmap(bits, std::move(words));
  } catch (...) {
    RethrowWithTrail(detail::kLoadName);
  }
}

}  // namespace serialization
}  // namespace qor::zo
