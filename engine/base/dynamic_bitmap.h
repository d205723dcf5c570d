#pragma once
// The engine's growable bitmap: one bit per row, packed into 64-bit words
// on an engine heap. Bit i is bit (i mod 64) of word i / 64, least
// significant first. Invariants: the word count is ceil(size / 64), and the
// bits of the last word at or above size are 0 (count and the searches rely
// on it and never mask the last word).
//
// Stream form: u64 bit count, u64 word count, the words. A loaded stream
// must hold exactly ceil(bit count / 64) words with no bit set at or above
// the bit count; anything else is refused (0x9020FFFF).
//
// The allocator is the engine's heap allocator; this is the one instance of
// the bitmap the engine uses, so it is a plain class over qor::allocator.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/base/serialization.h"

namespace qor::zo {

// Bit i of a packed word array, in the bitmap's bit order.
inline bool TestBit(const std::uint64_t* words, std::uint64_t i) noexcept {
  return ((words[i >> 6] >> (i & 63)) & 1) != 0;
}
inline void SetBit(std::uint64_t* words, std::uint64_t i) noexcept { words[i >> 6] |= std::uint64_t{1} << (i & 63); }
// The rows of a block: the engine reads and decides rows a bitmap word at a
// time.
inline constexpr std::uint64_t kBlockRows = 64;

// The mask of a word's first n bits (every bit for n of 64 or more).
inline std::uint64_t LowBits(std::uint64_t n) noexcept {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Per-row arrays whose lines a row listing asks for as it goes: while a
// word of the bitmap with a set bit is listed, the lines that hold its 64
// rows in each span (below the span's rows) are prefetched. A reader that
// lists a stretch of rows and then gathers them from these arrays finds
// the lines arriving, or there, instead of waiting for each in turn.
struct RowReadAhead {
  struct Span {
    const unsigned char* base = nullptr;  // the array's row 0
    std::uint64_t rows = 0;
    std::uint32_t bytes = 0;  // per row, 1 to 8
  };
  static constexpr std::uint32_t kMaxSpans = 8;
  Span spans[kMaxSpans];
  std::uint32_t count = 0;
};
// No array to ask for: the listing alone.
inline constexpr RowReadAhead kNoReadAhead{};

// Prefetches the lines of the 64 rows from row of every span of ahead.
// Always inlined: GCC would otherwise find a function of prefetches alone
// free of effects and drop its calls.
[[gnu::always_inline]] inline void AskAhead(const RowReadAhead& ahead, std::uint64_t row) noexcept {
  for (std::uint32_t s = 0; s < ahead.count; ++s) {
    const RowReadAhead::Span& span = ahead.spans[s];
    if (row >= span.rows) continue;
    const std::uint64_t end = row + 64 < span.rows ? row + 64 : span.rows;
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(span.base) + row * span.bytes;
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(span.base) + end * span.bytes;
    for (std::uintptr_t line = from & ~std::uintptr_t{63}; line < to; line += 64) {
      __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
  }
}

namespace detail {
// Word counters for BaseDynamicBitmap::count.
// Each counts one word, and words[first, last) in one loop (for popcnt a
// loop compiled for the instruction, not a call per word).
struct PopCountBits {
  std::uint64_t operator()(std::uint64_t word) const noexcept;  // the popcnt instruction
  std::uint64_t Sum(const std::uint64_t* words, std::uint64_t first, std::uint64_t last) const noexcept;
};
struct NormalCountBits {
  std::uint64_t operator()(std::uint64_t word) const noexcept;  // shifts, masks and additions
  std::uint64_t Sum(const std::uint64_t* words, std::uint64_t first, std::uint64_t last) const noexcept;
};
// True when the processor has SSE4.2 and POPCNT, AVX2, AVX-512F; each
// tested once per process.
bool HasPopCount() noexcept;
bool HasAvx2() noexcept;
bool HasAvx512() noexcept;

// ceil(n / 64) without overflow for n near 2^64.
constexpr std::uint64_t WordsFor(std::uint64_t n) noexcept { return n / 64 + (n % 64 != 0 ? 1 : 0); }
// Bitmaps of fewer words are filled by the constructing thread.
inline constexpr std::uint64_t kParallelFillWords = std::uint64_t{1} << 15;
// The words of each piece of a pass over words words on up to threads
// threads.
std::uint64_t WordGrain(std::uint64_t words, std::int32_t threads) noexcept;
}  // namespace detail

class BaseDynamicBitmap {
 public:
  // Words are left uninitialised where the bitmap fills them itself.
  using word_vector = std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>>;
  static constexpr std::uint64_t npos = ~std::uint64_t{0};

  // size bits, every one equal to fill, on the allocator's heap; a large
  // bitmap is filled on up to threads threads (a new block's first touch
  // is costly, and one thread would do it all).
  explicit BaseDynamicBitmap(std::uint64_t size = 0, bool fill = false,
                             const qor::allocator<void>& alloc = qor::allocator<void>(), std::int32_t threads = 1);
  // Takes over words as they are; words.size() must be ceil(size / 64) with
  // no bit set at or above size.
  BaseDynamicBitmap(std::uint64_t size, word_vector&& words) noexcept;
  // A copy on the source's heap.
  BaseDynamicBitmap(const BaseDynamicBitmap& other);
  BaseDynamicBitmap(BaseDynamicBitmap&& other) noexcept;
  BaseDynamicBitmap& operator=(const BaseDynamicBitmap& other);
  BaseDynamicBitmap& operator=(BaseDynamicBitmap&& other) noexcept;
  virtual ~BaseDynamicBitmap();

  std::uint64_t size() const noexcept { return size_; }
  std::uint64_t* data() noexcept { return words_.data(); }
  const std::uint64_t* data() const noexcept { return words_.data(); }
  std::uint64_t word_count() const noexcept { return words_.size(); }
  const word_vector& words() const noexcept { return words_; }
  void* heap() const noexcept { return words_.get_allocator().heap(); }

  // New bits take fill; bits beyond n are dropped.
  void resize(std::uint64_t n, bool fill = false);

  // No bounds check: i must be below size().
  bool test(std::uint64_t i) const noexcept { return (words_[i >> 6] >> (i & 63)) & 1; }
  void set(std::uint64_t i) noexcept { words_[i >> 6] |= std::uint64_t{1} << (i & 63); }
  void reset(std::uint64_t i) noexcept { words_[i >> 6] &= ~(std::uint64_t{1} << (i & 63)); }

  // Set bits among the first n bits of words, counted on up to threads
  // threads (below 1: one). The counter is chosen once per process.
  static std::uint64_t count(const std::uint64_t* words, std::uint64_t n, std::int32_t threads);
  template <class Bits>
  static std::uint64_t count(const std::uint64_t* words, std::uint64_t n, Bits bits, std::int32_t threads);
  // Set bits of [a, min(b, size())), on this thread, with the counter
  // count chooses.
  std::uint64_t CountSet(std::uint64_t a, std::uint64_t b) const noexcept;

  // The lowest set bit, or npos.
  std::uint64_t find_first() const noexcept;
  // The lowest set bit above p and below min(m, size()), or npos.
  std::uint64_t find_next(std::uint64_t p, std::uint64_t m) const noexcept;
  // Writes the set bits of [a, min(b, size())) in ascending order into out
  // (room for b - a entries) and returns how many it wrote, asking for the
  // lines of ahead's spans as it goes.
  std::uint64_t BlockReadRowID(std::uint64_t a, std::uint64_t b, std::uint64_t* out,
                               const RowReadAhead& ahead = kNoReadAhead) const noexcept;
  // Calls f(base, word) for each word of the bits of [a, min(b, size()))
  // that has a set bit, lowest first: bit i of word is row base + i, the
  // bits outside the range cleared.
  template <class F>
  void ForEachSetWord(std::uint64_t a, std::uint64_t b, const F& f) const {
    const std::uint64_t limit = b < size_ ? b : size_;
    if (a >= limit) return;
    const std::uint64_t first = a / 64;
    const std::uint64_t last = (limit - 1) / 64;
    const std::uint64_t* const words = words_.data();
    for (std::uint64_t w = first; w <= last; ++w) {
      std::uint64_t word = words[w];
      if (w == first) word &= ~std::uint64_t{0} << (a % 64);
      if (w == last) word &= LowBits(limit - 64 * last);
      if (word != 0) f(64 * w, word);
    }
  }

  // How far ahead of its rows ForEachSetWordAhead asks for lines, in
  // words.
  static constexpr std::uint64_t kWordsAhead = 16;

  // ForEachSetWord, but the bits set in cleared (null: none; else words
  // covering the range) cleared too, and ask(row) called for the 64 rows
  // from row of each word that has a set bit kWordsAhead words (of 64
  // rows) before the walk reaches it, to ask for their lines: the rows of
  // a sparse bitmap are too far apart for the hardware to foresee. A loop
  // of its own, inlined, so that a caller compiled for other instructions
  // inlines f into it. ask must be always inlined itself: a function of
  // prefetches alone is free of effects to GCC, which drops its calls.
  template <class Ask, class F>
  [[gnu::always_inline]] void ForEachSetWordAhead(std::uint64_t a, std::uint64_t b, const Ask& ask, const F& f,
                                                  const std::uint64_t* cleared = nullptr) const {
    const std::uint64_t limit = b < size_ ? b : size_;
    if (a >= limit) return;
    const std::uint64_t first = a / 64;
    const std::uint64_t last = (limit - 1) / 64;
    const std::uint64_t word_end = last + 1;
    const std::uint64_t* const words = words_.data();
    std::uint64_t asked = first;  // the next word whose lines to ask for
    for (std::uint64_t w = first; w <= last; ++w) {
      std::uint64_t word = words[w];
      if (w == first) word &= ~std::uint64_t{0} << (a % 64);
      if (w == last) word &= LowBits(limit - 64 * last);
      if (word == 0) continue;
      for (const std::uint64_t stop = std::min(w + kWordsAhead, word_end); asked < stop; ++asked) {
        if (words[asked] != 0) ask(64 * asked);
      }
      if (cleared != nullptr) word &= ~cleared[w];
      if (word != 0) f(64 * w, word);
    }
  }

  // Calls f(row) for each set bit of [a, min(b, size())), lowest first,
  // but those set in cleared, asking for the lines of ahead's spans as
  // ForEachSetWordAhead asks (the asking inlined, as AskAhead's own
  // comment says why).
  template <class F>
  void ForEachSetBit(std::uint64_t a, std::uint64_t b, const RowReadAhead& ahead, const F& f,
                     const std::uint64_t* cleared = nullptr) const {
    ForEachSetWordAhead(
        a, b, [&ahead](std::uint64_t row) __attribute__((always_inline)) { AskAhead(ahead, row); },
        [&](std::uint64_t base, std::uint64_t word) {
          while (word != 0) {
            f(base + static_cast<std::uint64_t>(__builtin_ctzll(word)));
            word &= word - 1;
          }
        },
        cleared);
  }

  // Room GatherSet needs in out past the range's rows.
  static constexpr std::uint64_t kGatherSlack = 16;

  // Writes ids[r] for each set bit r of [a, min(b, size())), lowest first,
  // but those set in cleared (as ForEachSetBit), into out, which has room
  // for b - a entries and kGatherSlack more; returns how many it wrote.
  // Only the set rows of ids are read; its lines are asked for kWordsAhead
  // words ahead. With AVX-512 ids of 4 and 8 bytes are taken 16 or 8 rows
  // at a time by masked loads and compressed, without a step per row.
  template <class W>
  std::uint64_t GatherSet(std::uint64_t a, std::uint64_t b, const W* ids, W* out,
                          const std::uint64_t* cleared = nullptr) const noexcept;

  // Word by word with other, in place; the size stays. Other's bits at or
  // beyond its size read as 0 (a visible-row bitmap shorter than the rows
  // hides the rows past its end), so and_ clears them here and or_ leaves
  // them; other's bits beyond this size are dropped.
  BaseDynamicBitmap& and_(const BaseDynamicBitmap& other, std::int32_t threads);
  BaseDynamicBitmap& or_(const BaseDynamicBitmap& other, std::int32_t threads);
  // Appends other's bits after the last bit: other's bit j becomes bit
  // size() + j. Whole words are copied (shifted when size() is not a
  // multiple of 64).
  BaseDynamicBitmap& append(const BaseDynamicBitmap& other);

 private:
  std::uint64_t size_;
  word_vector words_;
};

extern template std::uint64_t BaseDynamicBitmap::count<detail::PopCountBits>(const std::uint64_t*, std::uint64_t,
                                                                             detail::PopCountBits, std::int32_t);
extern template std::uint64_t BaseDynamicBitmap::count<detail::NormalCountBits>(const std::uint64_t*, std::uint64_t,
                                                                                detail::NormalCountBits, std::int32_t);

namespace serialization {
void Save(const BaseDynamicBitmap& bitmap, Stream* stream);
template <>
BaseDynamicBitmap Load<BaseDynamicBitmap>(Stream* stream);
}  // namespace serialization

}  // namespace qor::zo
